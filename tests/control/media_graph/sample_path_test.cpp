// Decoded pictures from the graph's streaming thread through the real Sample
// Grabber and CSampleGrabberCB into DrawImage, and the stop that ends them.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media_graph_fixture.h"
#include "sample_grabber_cb.h"

namespace quenlark {
namespace {

using namespace std::chrono_literals;

class SamplePathTest : public MediaGraphTest {
 protected:
  LONG PictureWidth() { return api().GetGeometry().picture_width; }
  LONG PictureHeight() { return api().GetGeometry().picture_height; }
  CSampleGrabberCB& cb() { return *api().SampleGrabberCB(); }
};

TEST_F(SamplePathTest, NoPictureIsDrawnOnceFilterStopReturns) {
  Configure(0, 1);
  ASSERT_EQ(c().put_MPEG4DecWidth(64), S_OK);  // the decoded size the callback falls back on
  ASSERT_EQ(c().put_MPEG4DecHeight(48), S_OK);
  fakes::StartStream(64, 48, 5);  // 200 pictures a second
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const long before = cb().Drawn();
    ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
    ASSERT_EQ(c().FilterRun(2), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (cb().Drawn() < before + 5 + round && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(cb().Drawn(), before + 5 + round);
    // Mid-stream.
    ASSERT_EQ(c().FilterStop(2), S_OK);
    const long drawn = cb().Drawn(), delivered = fakes::Delivered();
    EXPECT_FALSE(cb().Busy());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(cb().Drawn(), drawn);
    EXPECT_EQ(fakes::Delivered(), delivered);
    ExpectNothingHeld();
  }
  EXPECT_EQ(PictureWidth(), 64);
  EXPECT_EQ(PictureHeight(), 48);
}

// A sample of length bytes, with an attached type when given.
ComPtr<IMediaSample> Sample(LONG length, const MediaType* type = nullptr) {
  ComPtr<IMediaSample> s;
  // An empty sample still gets a 16-byte buffer; only its reported length is 0. EXPECT is used
  // because a fatal assertion cannot stand in a function that returns a value.
  EXPECT_EQ(CreateMediaSample(length > 0 ? length : 16, s.Put()), S_OK);
  s->SetActualDataLength(length);
  if (type) s->SetMediaType(&type->get());
  return s;
}

TEST_F(SamplePathTest, CallbackDrawsWholePicturesOfTheAnnouncedSizeOnly) {
  api().SetDecodedSize(40, 30);
  MediaType rgb24 = MediaType::VideoRgb32(32, 16);
  reinterpret_cast<VIDEOINFOHEADER*>(rgb24->pbFormat)->bmiHeader.biBitCount = 24;
  MediaType no_block = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  const MediaType size_32x16 = MediaType::VideoRgb32(32, 16);
  struct Case {
    const char* name;
    ComPtr<IMediaSample> sample;
    bool drawn;
    LONG width;  // of the frame bitmap afterwards
  } cases[] = {
      {"decoded size", Sample(40 * 30 * 4), true, 40},
      {"empty", Sample(0), false, 40},
      {"shorter than the decoded size", Sample(40 * 30 * 4 - 1), false, 40},
      {"24-bit format block", Sample(32 * 16 * 4, &rgb24), false, 40},
      {"no format block", Sample(32 * 16 * 4, &no_block), false, 40},
      {"format change: its size", Sample(32 * 16 * 4, &size_32x16), true, 32},
      {"shorter than the new size", Sample(32 * 16 * 4 - 4, &size_32x16), false, 32},
      {"after the change: the size drawn last", Sample(32 * 16 * 4), true, 32},
  };
  for (Case& t : cases) {
    SCOPED_TRACE(t.name);
    const long before = cb().Drawn();
    EXPECT_EQ(cb().SampleCB(0.0, t.sample.get()), S_OK);
    EXPECT_EQ(cb().Drawn(), before + (t.drawn ? 1 : 0));
    EXPECT_EQ(PictureWidth(), t.width);
    EXPECT_FALSE(cb().Busy());
  }
  EXPECT_EQ(cb().SampleCB(0.0, nullptr), S_OK);
  // With the stop flag set nothing is drawn.
  api().SetGrabberStop(1);
  const long before = cb().Drawn();
  EXPECT_EQ(cb().SampleCB(0.0, Sample(32 * 16 * 4).get()), S_OK);
  EXPECT_EQ(cb().Drawn(), before);
  EXPECT_FALSE(cb().Busy());
  api().SetGrabberStop(0);
  // The object answers only its two interfaces and is not counted.
  void* p = nullptr;
  EXPECT_EQ(cb().QueryInterface(IID_ISampleGrabberCB, &p), S_OK);
  EXPECT_EQ(p, static_cast<ISampleGrabberCB*>(&cb()));
  EXPECT_EQ(cb().QueryInterface(IID_IMediaSample, &p), E_NOINTERFACE);
  EXPECT_EQ(cb().AddRef(), 2u);
  EXPECT_EQ(cb().Release(), 1u);
}

// Voluntary context switches of the calling thread so far.
long ThreadSwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// While another thread holds the frame lock the callback sleeps (no polling:
// a handful of context switches in 300 ms), draws as soon as the lock is
// released, and gives its picture up as soon as the stop flag is set.
TEST_F(SamplePathTest, CallbackSleepsOnTheFrameLockUntilItIsFreeOrAStopBegins) {
  api().SetDecodedSize(8, 8);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "release");
    const long before = cb().Drawn();
    std::atomic<long> switches{-1};
    api().FrameLock().Lock();
    std::thread streaming([&] {
      const long start = ThreadSwitches();
      cb().SampleCB(0.0, Sample(8 * 8 * 4).get());
      switches = ThreadSwitches() - start;
    });
    while (!cb().Busy()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cb().Drawn(), before);
    const auto woken = std::chrono::steady_clock::now();
    // The stop comes from the thread that holds the lock.
    if (stop)
      api().SetGrabberStop(1);
    else
      api().FrameLock().Unlock();
    streaming.join();
    EXPECT_LT(std::chrono::steady_clock::now() - woken, 1s);
    if (stop) api().FrameLock().Unlock();
    EXPECT_LE(switches.load(), 10);
    EXPECT_EQ(cb().Drawn(), before + (stop ? 0 : 1));
    api().SetGrabberStop(0);
  }
}

TEST_F(SamplePathTest, WindowDestructionStopsARunningGraph) {
  Configure(0, 1);
  ASSERT_EQ(c().put_MPEG4DecWidth(64), S_OK);
  ASSERT_EQ(c().put_MPEG4DecHeight(48), S_OK);
  fakes::StartStream(64, 48, 5);
  ASSERT_EQ(c().CreateFilterGraph(2), S_OK);
  ASSERT_EQ(c().FilterRun(2), S_OK);
  std::this_thread::sleep_for(30ms);
  site_->Close();  // destroys the control window
  site_.Reset();
  EXPECT_EQ(c().RunningGraphKind(), 0);
  EXPECT_EQ(api().SampleGrabberCB(), nullptr);
  ExpectNothingHeld();
}

}  // namespace
}  // namespace quenlark
