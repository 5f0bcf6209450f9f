// The filters module: its four exports and the registration of its classes.
#include <map>
#include <string>

#include "audio_decoder.h"
#include "audio_handler.h"
#include "common.h"
#include "decoder.h"
#include "http_receiver.h"
#include "packet_handler.h"
#include "play_back.h"
#include "r3i_receiver.h"
#include "plat/com_create.h"
#include "plat/com_registry.h"
#include "rtp_receiver.h"
#include "rtsp_receiver.h"

// C linkage keeps the names unmangled, and default visibility keeps them exported even when the
// library is built with hidden symbols, so a loader can look them up by name.
#define QUENLARK_EXPORT extern "C" __attribute__((visibility("default")))

namespace quenlark::filters {
namespace {

// One row per class serves both DllGetClassObject and the registration script, so a class added to
// the table becomes creatable and registered together.
struct ClassEntry {
  const plat::CLSID* clsid;
  const char* name;
  plat::GetClassObjectFunction get;
};

// Binds the class and its identifier at compile time, which gives every row a plain function of
// the same three-argument form for the table.
template <class T, const plat::CLSID& Id>
HRESULT GetFactory(plat::REFCLSID clsid, plat::REFIID riid, void** ppv) {
  return plat::ClassFactory<T>::Get(clsid, Id, riid, ppv);
}

// The classes this module serves.
const ClassEntry kClasses[] = {
    {&CLSID_RtpReceiver, "RTP Receiver", &GetFactory<RtpReceiverFilter, CLSID_RtpReceiver>},
    {&CLSID_RtspReceiver, "RTSP Receiver", &GetFactory<RtspReceiverFilter, CLSID_RtspReceiver>},
    {&CLSID_HttpReceiver, "HTTP Receiver", &GetFactory<HttpReceiverFilter, CLSID_HttpReceiver>},
    {&CLSID_R3iFileReceiver, "R3I FILE Receiver", &GetFactory<R3iFileReceiverFilter, CLSID_R3iFileReceiver>},
    {&CLSID_Mp4RtpRph, "MPEG4 RTP RPH", &GetFactory<Mpeg4PacketHandler, CLSID_Mp4RtpRph>},
    {&CLSID_H264RtpRph, "H264 RTP RPH", &GetFactory<H264PacketHandler, CLSID_H264RtpRph>},
    {&CLSID_Mpeg4Decoder, "MPEG4 Decoder", &GetFactory<Mpeg4DecoderFilter, CLSID_Mpeg4Decoder>},
    {&CLSID_Mpeg4DecoderAlt, "MPEG4 Decoder 2", &GetFactory<Mpeg4DecoderAltFilter, CLSID_Mpeg4DecoderAlt>},
    {&CLSID_H264Decoder, "H264 Decoder", &GetFactory<H264DecoderFilter, CLSID_H264Decoder>},
    {&CLSID_PlayBack, "PLAY BACK", &GetFactory<PlayBackFilter, CLSID_PlayBack>},
    {&CLSID_AudioRtpReceiver, "Audio RTP Receiver", &GetFactory<AudioRtpReceiverFilter, CLSID_AudioRtpReceiver>},
    {&CLSID_AudioRph, "Audio RTP RPH", &GetFactory<AudioPacketHandler, CLSID_AudioRph>},
    {&CLSID_AudioDecoder, "Audio Decoder", &GetFactory<G726DecoderFilter, CLSID_AudioDecoder>},
    {&CLSID_AudioDecoder2, "Audio Decoder 2", &GetFactory<AacDecoderFilter, CLSID_AudioDecoder2>},
};

// Registering and unregistering run the same script, and do_register selects the direction, so
// both cover the same keys.
HRESULT UpdateRegistration(bool do_register) {
  // The address of a function in this library identifies the library's own file, not that of the
  // program that loaded it.
  const std::string module = plat::ModulePathOf(reinterpret_cast<const void*>(&UpdateRegistration));
  if (module.empty()) return plat::E_UNEXPECTED;
  // NoRemove protects the CLSID key, which other modules share, while ForceRemove lets each class
  // key be replaced or deleted whole. %MODULE% is filled in from the replacements map when the
  // script runs.
  std::string script = "HKCR\n{\n\tNoRemove CLSID\n\t{\n";
  for (const ClassEntry& c : kClasses) {
    script += "\t\tForceRemove " + plat::GuidToString(*c.clsid) + " = s '" + c.name +
              "'\n\t\t{\n\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'Both'\n"
              "\t\t\t}\n\t\t}\n";
  }
  script += "\t}\n}\n";
  const std::map<std::string, std::string> replacements{{"MODULE", module}};
  return plat::UpdateRegistry(plat::RegistryPath(), [&](plat::RegistryStore& store) {
    return plat::RunRegistryScript(store, script, do_register, replacements);
  });
}

}  // namespace
}  // namespace quenlark::filters

QUENLARK_EXPORT plat::HRESULT DllCanUnloadNow() {
  // S_FALSE is also a success code, so a caller has to compare with S_OK before unloading.
  return quenlark::filters::FiltersModule().LockCount() == 0 ? plat::S_OK : plat::S_FALSE;
}

QUENLARK_EXPORT plat::HRESULT DllGetClassObject(plat::REFCLSID clsid, plat::REFIID riid, void** ppv) {
  if (!ppv) return plat::E_POINTER;
  *ppv = nullptr;
  // The output is already null at this point, so an unknown class identifier leaves no stale
  // pointer with the caller.
  for (const auto& c : quenlark::filters::kClasses)
    if (*c.clsid == clsid) return c.get(clsid, riid, ppv);
  return plat::CLASS_E_CLASSNOTAVAILABLE;
}

QUENLARK_EXPORT plat::HRESULT DllRegisterServer() { return quenlark::filters::UpdateRegistration(true); }

QUENLARK_EXPORT plat::HRESULT DllUnregisterServer() { return quenlark::filters::UpdateRegistration(false); }
