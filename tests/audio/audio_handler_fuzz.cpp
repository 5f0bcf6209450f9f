// The audio packet handler's input path and the parsers behind it: the first
// byte picks the voice kind (payload type 0, 97 or 99), the bit rate and
// whether the second part is a session description; then datagrams (each
// after a 2-byte length) go in as the receiver hands them, on a clock that
// steps with every datagram so the jitter queue both holds and drops. The
// input's length picks the AV-sync mode and the sender-report interval.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio_handler.h"
#include "quenlark/formats/audio.h"

namespace {
uint64_t fake_ms = 0;
uint64_t FakeClock() { return fake_ms; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlark::filters;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  static const LONG kTypes[] = {0, 97, 99, 99};
  static const LONG kRates[] = {16, 32, 64, 32};
  auto* handler = new plat::ComObject<AudioPacketHandler>();
  auto* filter = static_cast<plat::IBaseFilter*>(handler);
  filter->AddRef();
  handler->set_clock(&FakeClock);
  handler->put_PayloadType(kTypes[mode & 3]);
  handler->put_BitRate(kRates[(mode >> 2) & 3]);
  handler->put_MinQueuingCount((mode >> 4) & 3);
  handler->put_MaxQueuingCount(1 + ((mode >> 6) & 3) * 4);
  handler->put_AVSyncMode(static_cast<LONG>(size & 1));  // RTCP sender reports then give the times
  handler->put_SyncReportInterval(static_cast<LONG>(size & 2));
  size_t at = 1;
  if (mode & 0x80) {
    const size_t length = data[1] < size - 2 ? data[1] : size - 2;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), length);
    handler->Describe(text);
    quenlark::formats::ParseAacConfigHex(text);
    at = 2 + length;
  }
  while (at + 2 <= size) {
    const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    handler->HandlePacket(data + at, take);
    quenlark::formats::ParseAacConfig({data + at, take});
    fake_ms += 7;
    at += take;
  }
  handler->TakeUnsent();
  filter->Release();
  return 0;
}
