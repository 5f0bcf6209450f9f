// Opens arbitrary bytes as a recorded file with the reader (through a memory
// file), then seeks, steps and reads a few pictures.
#include <cstddef>
#include <cstdint>

#include "media/jpeg_read_thread.h"

namespace {

class Link : public media::IJpegReaderLink {
 public:
  ~Link() override { queue.Clear(); }
  media::CJpegBuffer& FrameQueue() override { return queue; }
  const std::uint8_t* BlankPicture(std::size_t* size) override {
    *size = sizeof blank;
    return blank;
  }
  void SetListEdge(int, int) override {}
  void UpdateReceiveRate(std::uint32_t) override {}
  bool PostNotify(plat::WPARAM, plat::LPARAM) override { return true; }
  media::CJpegBuffer queue;
  std::uint8_t blank[16] = {0xFF, 0xD8, 0xFF, 0xD9};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Link link;
  media::CJpegReadThread reader(&link);
  if (!reader.OpenFile(std::make_unique<quenlark::r3i::CMemoryR3File>(data, size))) return 0;
  std::int64_t first = 0, last = 0;
  reader.GetRange(&first, &last);
  for (std::int64_t t : {std::int64_t{0}, first + 1, (first + last) / 2, last}) {
    reader.SeekTimeMs(t);
    for (int i = 0; i < 4; ++i) {
      reader.Read(1, 1, 0, true);
      reader.Step(i & 1 ? -3 : 2);
    }
    link.queue.Clear();
  }
  return 0;
}
