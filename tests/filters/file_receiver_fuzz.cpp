// The R3I file receiver on any file bytes: open, play, step, jump and reverse,
// and every packet it sends into the MPEG-4 packet handler taking H.264 (as
// behind the receiver when the H.264 decoder joins it), or MPEG-4 by the
// last byte.
#include <cstddef>
#include <cstdint>

#include "packet_handler.h"
#include "r3i_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::filters;
  auto* receiver = new plat::ComObject<R3iFileReceiverFilter>();
  auto* handler = new plat::ComObject<Mpeg4PacketHandler>();
  static_cast<plat::IBaseFilter*>(receiver)->AddRef();
  static_cast<plat::IBaseFilter*>(handler)->AddRef();
  handler->SelectOutputFormat(size == 0 || (data[size - 1] & 1) == 0);
  auto pump = [&] {
    for (const auto& packet : receiver->PumpForTesting()) handler->HandlePacket(packet.data(), packet.size());
  };
  if (receiver->OpenMemory(data, size) == plat::S_OK) {
    pump();  // the first picture
    receiver->put_FastPlay(200.0);
    receiver->StartFile();
    for (int i = 0; i < 8; ++i) pump();
    receiver->NextImage();
    pump();
    receiver->PrevImage();
    pump();
    receiver->Jump("2023/11/14 22:13:20:500");
    pump();
    receiver->put_ShowMode(2);
    receiver->StartFile();
    for (int i = 0; i < 8; ++i) pump();
    char text[32];
    receiver->get_FrameDate(text, sizeof text);
    receiver->get_NextFrameDate(text, sizeof text);
    receiver->get_NextListFrameDate(text, sizeof text);
  }
  static_cast<plat::IBaseFilter*>(handler)->Release();
  static_cast<plat::IBaseFilter*>(receiver)->Release();
  return 0;
}
