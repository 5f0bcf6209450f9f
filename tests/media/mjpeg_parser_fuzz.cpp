// Feeds arbitrary bytes to the Motion JPEG parser in live and pulled modes, split
// into reads of a size the input chooses.
#include <cstddef>
#include <cstdint>

#include "fake_player_link.h"
#include "media/jpeg_stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kModes[] = {1, 3, 10, 12};
  const int mode = kModes[data[0] & 3];
  const std::size_t chunk = 1 + (data[1] & 0x3F) * ((data[0] >> 3) + 1);
  const int stream_active = (data[0] >> 2) & 1;
  data += 2;
  size -= 2;
  media_test::FakePlayerLink player;
  player.stream_active = stream_active;
  media::CJpegStreamParser parser(player);
  parser.set_picture_pause_ms(0);
  if (!parser.AllocBuffers()) return 0;
  parser.BeginReply(mode);
  for (std::size_t at = 0; at < size;) {
    std::size_t n = size - at < chunk ? size - at : chunk;
    n = parser.Append(data + at, n);
    at += n;
    if (parser.AnalHttpSession() == 0 || n == 0) parser.BeginReply(mode);
  }
  for (auto& r : player.Drain()) player.queue.FreeRecord(r);
  if (player.queue.GetTotal() != 0) __builtin_trap();
  return 0;
}
