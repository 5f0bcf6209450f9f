// The packet handlers' input path: datagrams (each after a 2-byte length) into
// the H.264 or the MPEG-4 handler (by the first byte), as the receiver hands them.
#include <cstddef>
#include <cstdint>

#include "packet_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::filters;
  if (size < 1) return 0;
  PacketHandlerBase* handler;
  if (data[0] & 1)
    handler = new plat::ComObject<H264PacketHandler>();
  else
    handler = new plat::ComObject<Mpeg4PacketHandler>();
  auto* filter = static_cast<plat::IBaseFilter*>(handler);
  filter->AddRef();
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    handler->HandlePacket(data + at, take);
    at += take;
  }
  filter->Release();
  return 0;
}
