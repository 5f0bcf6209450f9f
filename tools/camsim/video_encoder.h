#pragma once
// The test pattern encoded with libavcodec: H.264 through libx264 when
// present (ultrafast, zerolatency), else the first other H.264 encoder that
// opens; MPEG-4 part 2 with "mpeg4". No B-pictures; a key picture every gop
// pictures with its parameter sets or VOL header in band.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

struct EncodedUnit {
  std::vector<uint8_t> bytes;  // one access unit (Annex B) or VOP with its headers
  bool key = false;
  int64_t pts = 0;  // the picture's index
};

class PatternEncoder {
 public:
  PatternEncoder();
  ~PatternEncoder();
  PatternEncoder(const PatternEncoder&) = delete;
  PatternEncoder& operator=(const PatternEncoder&) = delete;

  // False (with the reason in *error) when no encoder opens.
  bool Open(bool h264, int width, int height, int fps, int gop, std::string* error);
  // Encodes picture n (its pts) showing pattern number; the units the
  // encoder gives back go to out.
  void Encode(int64_t n, uint32_t pattern_number, std::vector<EncodedUnit>* out);

 private:
  struct Codec;
  std::unique_ptr<Codec> codec_;
};

}  // namespace camsim
