// Decoded pictures a video decoder keeps for the playback receivers, so that
// playing backward decodes each group of pictures once.
//
// A receiver showing picture p backward sends the pictures from its key
// picture k up to p as preroll after KeepRun(run), each numbered 0, 1, ...
// in its media time (passed on by the packet handler): the decoder keeps each
// preroll picture decoded after that call as the run's picture of that
// number, until a sample that is not preroll. A number missing (a unit
// dropped on the way) or out of turn ends the keeping: the pictures after it
// are not kept, and the receiver decodes them again from k. The
// pictures before p are then shown from the decoder with ShowKept, newest
// first, without decoding again. The pictures kept are bounded by a limit
// in bytes: past it the oldest of the run (the last to be shown backward)
// are let go, and IsKept tells the receiver to decode those again.
//
// KeepRun and ShowKept are the streaming thread's (the receiver's, which
// delivers into the decoder synchronously through the packet handler);
// IsKept, ClearKept and the limit may be called from any thread.
#pragma once

#include <cstdint>

#include "plat/com_base.h"

namespace quenlark::filters {

inline constexpr plat::IID IID_IKeptPictures{0x6C1F3A92, 0x4D27, 0x4B8E, {0x91, 0x3A, 0x0E, 0x5D, 0x7B, 0x24, 0xC6, 0x18}};

// The default limit: 128 MiB, some 40 pictures of 1920 x 1080.
inline constexpr int64_t kDefaultKeptBytes = 128ll << 20;

class IKeptPictures : public plat::IUnknown {
 public:
  // Frees the pictures kept and starts keeping those of run.
  virtual plat::HRESULT KeepRun(uint64_t run) = 0;
  // Delivers the run's picture index as decoded: S_OK, S_FALSE when it is not kept.
  virtual plat::HRESULT ShowKept(uint64_t run, int index) = 0;
  // S_OK when the run's picture index is kept, else S_FALSE.
  virtual plat::HRESULT IsKept(uint64_t run, int index) = 0;
  virtual plat::HRESULT ClearKept() = 0;
  // The limit in bytes (0: nothing is kept); E_INVALIDARG below 0.
  virtual plat::HRESULT SetKeptLimit(int64_t bytes) = 0;
  // The bytes kept now, and the most kept at once since the limit was set.
  virtual plat::HRESULT GetKeptBytes(int64_t* now, int64_t* peak) = 0;

 protected:
  ~IKeptPictures() = default;
};

}  // namespace quenlark::filters
