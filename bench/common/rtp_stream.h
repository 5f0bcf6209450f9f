// Shared by the H.264 over RTP benchmarks: the filters module registered in a
// registry of the bench's own, a free even loopback port, the ffmpeg sender of
// a prepared stream (in real time, copied into RTP), and ffmpeg receiving it
// from an SDP with the caller's decoding options.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "harness.h"
#include "plat/com_object.h"
#include "plat/com_ptr.h"
#include "plat/graph.h"
#include "plat/types.h"
#include "plat/settings.h"

namespace bench {

// ffmpeg's own payload type for H.264 (dynamic), which the sender is left at.
constexpr int kH264PayloadType = 96;

// Points the process's registry at `registry` and registers the module there;
// false (with a message) when it cannot be loaded or registered.
inline bool RegisterModule(const std::filesystem::path& registry, const char* module_path) {
  plat::OverrideSetting(plat::Setting::Registry, registry.string());
  void* module = ::dlopen(module_path, RTLD_NOW);
  using ExportFn = plat::HRESULT (*)();
  auto* reg = module ? reinterpret_cast<ExportFn>(::dlsym(module, "DllRegisterServer")) : nullptr;
  if (reg && reg() == plat::S_OK) return true;
  std::fprintf(stderr, "cannot register %s\n", module_path);
  return false;
}

// The first pin of the filter in that direction.
inline plat::ComPtr<plat::IPin> PinOf(plat::IBaseFilter* f, plat::PIN_DIRECTION dir) {
  plat::ComPtr<plat::IPin> p;
  for (plat::ULONG i = 0; f->GetPin(i, p.Put()) == plat::S_OK; ++i) {
    plat::PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return p;
  }
  return {};
}

// A grabber callback of the bench's own that counts the pictures reaching it.
class CountingSink final : public plat::ISampleGrabberCB {
 public:
  plat::HRESULT QueryInterface(plat::REFIID riid, void** ppv) override {
    return plat::ComAnswer(riid == plat::IID_IUnknown || riid == plat::IID_ISampleGrabberCB ? this : nullptr, ppv);
  }
  plat::ULONG AddRef() override { return 2; }
  plat::ULONG Release() override { return 1; }
  plat::HRESULT SampleCB(double, plat::IMediaSample*) override {
    ++pictures;
    return plat::S_OK;
  }
  plat::HRESULT BufferCB(double, plat::BYTE*, plat::LONG) override { return plat::S_OK; }
  std::atomic<long> pictures{0};
};

inline int FreeEvenUdpPort() {
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    const int port = ntohs(a.sin_port);
    if (port % 2 == 0 && port < 65000) return port;
  }
}

inline std::string RtpSendCommand(const std::filesystem::path& stream, int port) {
  return "ffmpeg -nostdin -loglevel error -re -i " + stream.string() + " -c copy -f rtp rtp://127.0.0.1:" +
         std::to_string(port) + " >/dev/null";
}

// ffmpeg receiving one run of the stream with `decode_options` before its
// input and `output_options` after it: (CPU seconds, pictures it reports).
inline std::pair<double, long> FfmpegReceive(const std::filesystem::path& dir, const std::filesystem::path& stream,
                                             const std::string& decode_options, const std::string& output_options) {
  const int port = FreeEvenUdpPort();
  const std::filesystem::path sdp = dir / "stream.sdp", log = dir / "reference.log";
  std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=bench\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port
                     << " RTP/AVP " << kH264PayloadType << "\na=rtpmap:" << kH264PayloadType
                     << " H264/90000\na=fmtp:" << kH264PayloadType << " packetization-mode=1\n";
  const pid_t receiver = SpawnShell("ffmpeg -nostdin -loglevel error -stats " + decode_options +
                                    " -protocol_whitelist file,udp,rtp -buffer_size 4194304 -i " + sdp.string() + " " +
                                    output_options + " -f null - 2>" + log.string());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // listening before the sender starts
  WaitChildCpuSeconds(SpawnShell(RtpSendCommand(stream, port)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(receiver, SIGINT);
  const double cpu = WaitChildCpuSeconds(receiver);
  // The last "frame=" of the progress lines.
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  const std::string s = text.str();
  long pictures = 0;
  for (std::size_t at = s.find("frame="); at != std::string::npos; at = s.find("frame=", at + 6))
    pictures = std::strtol(s.c_str() + at + 6, nullptr, 10);
  return {cpu, pictures};
}

// CPU seconds per picture from a short and a long run (start-up off); -1 when
// the long one saw no more pictures.
inline double PerPicture(const std::pair<double, long>& short_run, const std::pair<double, long>& long_run) {
  return long_run.second > short_run.second
             ? (long_run.first - short_run.first) / static_cast<double>(long_run.second - short_run.second)
             : -1.0;
}

}  // namespace bench
