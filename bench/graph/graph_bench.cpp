// Measures what one 1920x1080 RGB32 sample costs on its way from a source's
// streaming thread through the Sample Grabber's callback into the Null
// Renderer, against a memcpy of the same 8,294,400 bytes:
//   graph_sample_overhead  the graph alone (the source fills nothing)
//   graph_sample_with_copy the source copies a picture into each sample
// Prints `ratio <name> = <ours / memcpy>` lines, each followed by the raw
// figures. Build without sanitizers for meaningful figures.
#include "bench_graph.h"

namespace {

using namespace graphbench;

// Touches what the control's callback reads, and counts the arrivals.
class BenchCallback : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_ISampleGrabberCB ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SampleCB(double, IMediaSample* s) override {
    AM_MEDIA_TYPE* mt = nullptr;
    if (s->GetMediaType(&mt) == S_OK) DeleteMediaType(mt);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    bytes += s->GetActualDataLength() + (p ? p[0] : 0);
    seen.fetch_add(1, std::memory_order_release);
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  std::atomic<int> seen{0};
  long long bytes = 0;
};

}  // namespace

int main() {
  const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  std::vector<BYTE> picture(bytes, 0x5A), target(bytes);
  constexpr int kSamples = 3000, kCopies = 300, kRounds = 7;
  BenchCallback cb;
  auto seen = [&] { return cb.seen.load(std::memory_order_acquire); };
  auto copy = [&] { return MemcpySeconds(kCopies, picture, target); };
  Report("graph_sample_overhead", bench::Interleave(kRounds, [&] {
           cb.seen = 0;
           return GraphSeconds(kSamples, nullptr, &cb, seen);
         }, copy));
  Report("graph_sample_with_copy", bench::Interleave(kRounds, [&] {
           cb.seen = 0;
           return GraphSeconds(kCopies, picture.data(), &cb, seen);
         }, copy));
  return 0;
}
