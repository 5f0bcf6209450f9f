// The R3I file receiver on any file bytes: open, play, step, jump and reverse,
// and every packet it sends into the MPEG-4 packet handler joined (in a
// running graph, as in the file graph) to the H.264 decoder, which makes the
// handler take H.264, or by the last byte to the MPEG-4 decoder; the
// decoder's pictures go to a null renderer.
#include <cstddef>
#include <cstdint>

#include "decoder.h"
#include "packet_handler.h"
#include "plat/com_create.h"
#include "plat/graph.h"
#include "r3i_receiver.h"

namespace {

using namespace quenlark::filters;

plat::IPin* PinOf(plat::IBaseFilter* f, plat::PIN_DIRECTION dir) {
  plat::IPin* pin = nullptr;
  for (plat::ULONG i = 0; f->GetPin(i, &pin) == plat::S_OK; ++i) {
    plat::PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir) return pin;
    pin->Release();
  }
  return nullptr;
}

bool Join(plat::IGraphBuilder* graph, plat::IBaseFilter* from, plat::IBaseFilter* to) {
  plat::IPin* out = PinOf(from, plat::PINDIR_OUTPUT);
  plat::IPin* in = PinOf(to, plat::PINDIR_INPUT);
  const bool ok = out && in && graph->ConnectDirect(out, in, nullptr) == plat::S_OK;
  if (out) out->Release();
  if (in) in->Release();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* receiver = new plat::ComObject<R3iFileReceiverFilter>();
  auto* handler = new plat::ComObject<Mpeg4PacketHandler>();
  const bool h264 = size == 0 || (data[size - 1] & 1) == 0;
  plat::IBaseFilter* decoder = h264 ? static_cast<plat::IBaseFilter*>(new plat::ComObject<H264DecoderFilter>())
                                    : static_cast<plat::IBaseFilter*>(new plat::ComObject<Mpeg4DecoderFilter>());
  static_cast<plat::IBaseFilter*>(receiver)->AddRef();
  static_cast<plat::IBaseFilter*>(handler)->AddRef();
  decoder->AddRef();
  plat::IGraphBuilder* graph = nullptr;
  plat::IBaseFilter* renderer = nullptr;
  plat::IMediaControl* control = nullptr;
  if (plat::CoCreateInstance(plat::CLSID_FilterGraph, nullptr, plat::CLSCTX_INPROC_SERVER, plat::IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)) != plat::S_OK ||
      plat::CoCreateInstance(plat::CLSID_NullRenderer, nullptr, plat::CLSCTX_INPROC_SERVER, plat::IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)) != plat::S_OK)
    __builtin_trap();
  graph->AddFilter(handler, "RTP RPH");
  graph->AddFilter(decoder, "Decoder");
  graph->AddFilter(renderer, "Null");
  if (!Join(graph, handler, decoder) || !Join(graph, decoder, renderer)) __builtin_trap();
  graph->QueryInterface(plat::IID_IMediaControl, reinterpret_cast<void**>(&control));
  if (!control || control->Run() != plat::S_OK) __builtin_trap();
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
  control->Stop();
  control->Release();
  graph->Release();
  renderer->Release();
  decoder->Release();
  static_cast<plat::IBaseFilter*>(handler)->Release();
  static_cast<plat::IBaseFilter*>(receiver)->Release();
  return 0;
}
