// The R3I file receiver in a real chain: file receiver -> MPEG-4 packet
// handler (passing H.264 when its output joins the H.264 decoder) ->
// decoder -> Play Back -> Sample Grabber, on recordings that r3i-writer
// makes from ffmpeg's elementary streams. Each picture shown is matched
// against ffmpeg's own decode of the same stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#include "common.h"
#include "decoder.h"
#include "live_graph.h"
#include "packet_handler.h"
#include "quenlark/filters/counters.h"
#include "quenlark/filters/kept_pictures.h"
#include "../common/video_recording.h"

namespace {

using namespace filtertest;
using namespace videorec;

int Frame(const Recording& r, const std::vector<uint8_t>& shown) { return FrameOf(r, RgbOfBottomUp(shown)); }
std::string TimeText(int frame) { return videorec::TimeText(FrameMs(frame)); }

struct FileChain {
  explicit FileChain(bool h264) : g(CLSID_Mp4RtpRph, h264 ? CLSID_H264Decoder : CLSID_Mpeg4Decoder,
                                    CLSID_R3iFileReceiver) {
    reader = Query<IR3IFileReader>(g.chain[0].get(), IID_IR3IFileReader);
    control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
  }
  ~FileChain() {
    if (control) control->Stop();
  }
  // The frame of the picture last shown, waiting for a new one.
  int NextShown(const Recording& r, size_t after) {
    if (!WaitFor([&] { return g.sink.count() > after; }, 10000)) return -2;
    std::lock_guard<std::mutex> lock(g.sink.lock);
    return Frame(r, g.sink.pictures.back());
  }
  std::vector<int> ShownFrames(const Recording& r, size_t from) {
    std::lock_guard<std::mutex> lock(g.sink.lock);
    std::vector<int> frames;
    for (size_t i = from; i < g.sink.pictures.size(); ++i) frames.push_back(Frame(r, g.sink.pictures[i]));
    return frames;
  }
  // Connects the chain, opens the recording and runs it: true once its first picture is shown.
  bool OpenAndRun(const Recording& r) {
    return g.Connect() == S_OK && reader->OpenFile(r.file.string().c_str(), 0) == S_OK && control->Run() == S_OK &&
           NextShown(r, 0) == 0;
  }
  LONG State() {
    LONG s = -1;
    reader->get_PlayState(&s);
    return s;
  }
  LiveGraph g;
  ComPtr<IR3IFileReader> reader;
  ComPtr<IMediaControl> control;
};

class FileReceiver : public ::testing::TestWithParam<bool> {};

TEST_P(FileReceiver, PlaysStepsJumpsAndReversesTheRecordedFrames) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const bool h264 = GetParam();
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, h264, &rec));
  FileChain c(h264);
  ASSERT_EQ(c.g.Connect(), S_OK);
  ASSERT_EQ(c.reader->OpenFile(rec.file.string().c_str(), 0), S_OK);
  ASSERT_EQ(c.control->Run(), S_OK);
  // The first picture is shown at once, and the status describes it.
  EXPECT_EQ(c.NextShown(rec, 0), 0);
  char date[32] = {};
  ASSERT_TRUE(WaitFor([&] { return c.reader->get_FrameDate(date, sizeof date) == S_OK && date[0]; }, 2000));
  EXPECT_EQ(std::string(date), TimeText(0).substr(0, 19));
  LONG compression = 0;
  EXPECT_EQ(c.reader->get_Compression(&compression), S_OK);
  EXPECT_EQ(compression, h264 ? 2 : 1);
  EXPECT_EQ(c.State(), 1);

  // Forward at speed 4: every frame in order, paced (20 frames at 10 a second / 4).
  size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->put_FastPlay(4.0), S_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.4);
  std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), kFrames - 1);
  // In order; a run stalled by a loaded machine for over half a second may go
  // on at a later key picture, so frames can be missing, never repeated.
  EXPECT_GE(frames.size(), static_cast<size_t>(kFrames) / 2);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;

  // Jump and steps show the frames asked for, decoded from their key pictures.
  struct Step {
    const char* what;
    int frame;
  } steps[] = {{"jump", 13}, {"prev", 12}, {"prev", 11}, {"next", 12}, {"jump", 3}, {"next", 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " " + std::to_string(s.frame));
    before = c.g.sink.count();
    const HRESULT hr = std::strcmp(s.what, "jump") == 0 ? c.reader->Jump(TimeText(s.frame).c_str())
                       : std::strcmp(s.what, "next") == 0 ? c.reader->NextImage()
                                                          : c.reader->PrevImage();
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(c.NextShown(rec, before), s.frame);
    // Only the frame asked for is shown: the ones before it went as preroll.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.g.sink.count(), before + 1);
  }

  // Reverse from a jump: decreasing frames down to the first, then the top.
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(TimeText(13).c_str()), S_OK);
  ASSERT_EQ(c.NextShown(rec, before), 13);
  ASSERT_EQ(c.reader->put_ShowMode(2), S_OK);
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  frames = c.ShownFrames(rec, before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), 0);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i - 1] - 1) << i;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FileReceiver, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "H264" : "Mpeg4"; });

// Backward, each group of pictures is decoded once and shown from the
// decoder's kept pictures; with a limit of a few pictures the decoder keeps no
// more than that and decodes again what it let go.
struct ReverseCase {
  bool h264;
  int64_t limit;  // 0: the default
};

class FileReceiverReverse : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(FileReceiverReverse, ShowsEachFrameNewestFirstFromTheKeptGroup) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const ReverseCase param = GetParam();
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, param.h264, &rec));
  FileChain c(param.h264);
  ASSERT_EQ(c.g.Connect(), S_OK);
  auto kept = Query<IKeptPictures>(c.g.chain[2].get(), IID_IKeptPictures);
  ASSERT_TRUE(kept);
  if (param.limit) {
    ASSERT_EQ(kept->SetKeptLimit(param.limit), S_OK);
  }
  const int64_t limit = param.limit ? param.limit : kDefaultKeptBytes;
  auto decoded = [&] {
    VideoFilterCounters counters;
    Query<IVideoFilterCounters>(c.g.chain[2].get(), IID_IVideoFilterCounters)->GetCounters(&counters);
    return counters.received;
  };
  auto kept_bytes = [&] {
    int64_t now = -1, peak = -1;
    kept->GetKeptBytes(&now, &peak);
    return std::make_pair(now, peak);
  };
  ASSERT_EQ(c.reader->OpenFile(rec.file.string().c_str(), 0), S_OK);
  ASSERT_EQ(c.control->Run(), S_OK);
  ASSERT_EQ(c.NextShown(rec, 0), 0);

  // Steps back from the last frame: the frame asked for, the status its time.
  size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(TimeText(kFrames - 1).c_str()), S_OK);
  ASSERT_EQ(c.NextShown(rec, before), kFrames - 1);
  for (int f = kFrames - 2; f >= kFrames - 6; --f) {
    SCOPED_TRACE(f);
    before = c.g.sink.count();
    ASSERT_EQ(c.reader->PrevImage(), S_OK);
    EXPECT_EQ(c.NextShown(rec, before), f);
    char date[32] = {};
    LONG msec = -1;
    EXPECT_TRUE(WaitFor([&] { return c.reader->get_FrameMsec(&msec) == S_OK && msec == f * 100 % 1000; }, 2000));
    c.reader->get_FrameDate(date, sizeof date);
    EXPECT_EQ(std::string(date), TimeText(f).substr(0, 19));
  }
  EXPECT_GT(kept_bytes().first, 0);

  // Playing backward from the last frame down to the first.
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(TimeText(kFrames - 1).c_str()), S_OK);
  ASSERT_EQ(c.NextShown(rec, before), kFrames - 1);
  EXPECT_EQ(kept_bytes().first, 0);  // a jump frees them
  ASSERT_EQ(c.reader->put_ShowMode(2), S_OK);
  ASSERT_EQ(c.reader->put_FastPlay(8.0), S_OK);
  const uint64_t decoded_before = decoded();
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  const std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames - 1));
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], kFrames - 2 - static_cast<int>(i)) << i;
  const uint64_t units = decoded() - decoded_before;
  const auto [now, peak] = kept_bytes();
  EXPECT_LE(peak, limit);
  if (param.limit) {
    // Decoded again where the limit let pictures go, still far from a group per picture (100).
    EXPECT_GT(units, static_cast<uint64_t>(kFrames - 1));
    EXPECT_LT(units, 60u);
  } else {
    EXPECT_EQ(units, static_cast<uint64_t>(kFrames - 1));  // one decode per picture
  }
  EXPECT_EQ(now, 0);  // freed at the top of the file
}

INSTANTIATE_TEST_SUITE_P(Codecs, FileReceiverReverse,
                         ::testing::Values(ReverseCase{true, 0}, ReverseCase{false, 0},
                                           ReverseCase{true, 3 * 320 * 240 * 3 / 2 + 4096},
                                           ReverseCase{false, 3 * 320 * 240 * 3 / 2 + 4096}),
                         [](const auto& info) {
                           return std::string(info.param.h264 ? "H264" : "Mpeg4") +
                                  (info.param.limit ? "ThreePictures" : "DefaultLimit");
                         });

// A unit whose length lies past its sectors, or above 4 MB inside them.
class FileReceiverDamagedUnit : public ::testing::TestWithParam<UnitDamage> {};

TEST_P(FileReceiverDamagedUnit, IsSkippedCountedAndPlaybackGoesOn) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec, 1, 0, 15, GetParam()));
  FileChain c(true);
  ASSERT_TRUE(c.OpenAndRun(rec));
  ASSERT_EQ(c.reader->put_FastPlay(8.0), S_OK);
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  const std::vector<int> frames = c.ShownFrames(rec, 0);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 14), 1);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), 15), 0);  // skipped
  VideoFilterCounters counters;
  Query<IVideoFilterCounters>(c.g.chain[0].get(), IID_IVideoFilterCounters)->GetCounters(&counters);
  EXPECT_GE(counters.malformed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Damages, FileReceiverDamagedUnit,
                         ::testing::Values(UnitDamage::kPastItsSectors, UnitDamage::kOver4MbInItsSectors),
                         [](const auto& info) {
                           return info.param == UnitDamage::kPastItsSectors ? "PastItsSectors" : "Over4MbInItsSectors";
                         });

// A file cut short while it plays: the pictures it still holds, those past
// its new end skipped and counted, then it stops at the end.
TEST(FileReceiverBadInput, AFileCutShortPlaysWhatItHoldsThenStops) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec));
  FileChain c(true);
  ASSERT_TRUE(c.OpenAndRun(rec));
  fs::resize_file(rec.file, rec.offsets[12]);
  const size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->put_FastPlay(8.0), S_OK);
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  // In order up to the last picture held (a loaded run may go on at a later key picture).
  const std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), 11);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;
  VideoFilterCounters counters;
  Query<IVideoFilterCounters>(c.g.chain[0].get(), IID_IVideoFilterCounters)->GetCounters(&counters);
  EXPECT_GE(counters.malformed, static_cast<uint64_t>(kFrames - 12));
}

TEST(FileReceiverBadInput, ADamagedUnitInAGroupPlayedBackwardIsSkipped) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec, 1, 0, 15));
  FileChain c(true);
  ASSERT_TRUE(c.OpenAndRun(rec));
  size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(TimeText(kFrames - 1).c_str()), S_OK);
  ASSERT_NE(c.NextShown(rec, before), -2);
  ASSERT_EQ(c.reader->put_ShowMode(2), S_OK);
  ASSERT_EQ(c.reader->put_FastPlay(8.0), S_OK);
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  // 18, 17 and 16 follow the damaged 15 (their pictures may be off); 15 is
  // skipped, not shown as another; 14 down to 0 are exact.
  const std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames - 2));
  for (size_t i = 3; i < frames.size(); ++i) EXPECT_EQ(frames[i], 17 - static_cast<int>(i)) << i;
}

TEST(FileReceiverBadInput, FilesThatCannotPlayAreRefused) {
  TempDir tmp;
  FileChain c(true);
  EXPECT_EQ(c.reader->OpenFile((tmp.path / "missing.r3i").string().c_str(), 0), E_FAIL);
  // A recording without pictures, and a trailer that does not check.
  for (const char* damage : {"", "checksum"}) {
    r3iw::Options options;
    options.damage = damage;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(r3iw::Write({r3iw::List{}}, options, &bytes, &error)) << error;
    const fs::path f = tmp.path / "empty.r3i";
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(c.reader->OpenFile(f.string().c_str(), 0), E_FAIL) << damage;
    EXPECT_EQ(c.State(), 0);
    EXPECT_EQ(c.reader->StartFile(), E_FAIL);
  }
  // A video recording whose first unit has 0 sectors.
  if (!HaveProgram("ffmpeg")) return;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec, 1, 0, -1, UnitDamage::kPastItsSectors, "zero-sectors"));
  EXPECT_EQ(c.reader->OpenFile(rec.file.string().c_str(), 0), E_FAIL);
  EXPECT_EQ(c.State(), 0);
}

// Decode mode 1 plays the key pictures only: nothing else is decoded.
struct KeyOnlyCase {
  bool h264, reverse;
};

class FileReceiverKeyPicturesOnly : public ::testing::TestWithParam<KeyOnlyCase> {};

TEST_P(FileReceiverKeyPicturesOnly, DecodeMode1ShowsAndDecodesTheKeyPicturesAlone) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const KeyOnlyCase param = GetParam();
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, param.h264, &rec));
  FileChain c(param.h264);
  ASSERT_TRUE(c.OpenAndRun(rec));
  if (param.reverse) {
    const size_t before = c.g.sink.count();
    ASSERT_EQ(c.reader->Jump(TimeText(kFrames - 1).c_str()), S_OK);
    ASSERT_EQ(c.NextShown(rec, before), kFrames - 1);
    ASSERT_EQ(c.reader->put_ShowMode(2), S_OK);
  }
  ASSERT_EQ(c.reader->put_DecodeMode(1), S_OK);
  LONG mode = -1;
  ASSERT_EQ(c.reader->get_DecodeMode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  auto decoded = [&] { return CountersOf(c.g.chain[2].get()).received; };
  const uint64_t decoded_before = decoded();
  const size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->put_FastPlay(4.0), S_OK);
  ASSERT_EQ(c.reader->StartFile(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return c.State() == 1; }, 15000));
  const std::vector<int> keys = param.reverse ? std::vector<int>{10, 0} : std::vector<int>{10};
  EXPECT_EQ(c.ShownFrames(rec, before), keys);
  EXPECT_EQ(decoded() - decoded_before, param.reverse ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReceiverKeyPicturesOnly,
                         ::testing::Values(KeyOnlyCase{true, false}, KeyOnlyCase{false, false},
                                           KeyOnlyCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.h264 ? "H264" : "Mpeg4") +
                                  (info.param.reverse ? "Reverse" : "Forward");
                         });

// The milliseconds from StartFile until the receiver stopped at an edge.
double PlayToTheEdge(FileChain& c) {
  const auto start = std::chrono::steady_clock::now();
  if (c.reader->StartFile() != S_OK || !WaitFor([&] { return c.State() == 1; }, 15000)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The virtual bounds widen the file's range: a jump into the time before the
// first picture shows it, and the time out to a bound passes before the edge.
TEST(FileReceiverVirtualBounds, WidenTheRangeThatJumpsAndPlayingReach) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec));
  FileChain c(true);
  ASSERT_TRUE(c.OpenAndRun(rec));
  const std::string before_file = videorec::TimeText(FrameMs(0) - 1000);
  EXPECT_EQ(c.reader->Jump(before_file.c_str()), E_FAIL) << "outside the file";
  EXPECT_EQ(c.reader->put_VirtualFileTop("soon"), E_INVALIDARG);
  EXPECT_EQ(c.reader->put_VirtualFileTop(TimeText(1).c_str()), E_FAIL) << "after the first picture";
  EXPECT_EQ(c.reader->put_VirtualFileEnd(TimeText(kFrames - 2).c_str()), E_FAIL) << "before the last picture";
  const std::string top = videorec::TimeText(FrameMs(0) - 2000), end = videorec::TimeText(FrameMs(kFrames - 1) + 1500);
  ASSERT_EQ(c.reader->put_VirtualFileTop(top.c_str()), S_OK);
  ASSERT_EQ(c.reader->put_VirtualFileEnd(end.c_str()), S_OK);
  char text[IR3IFileReader::kPathBytes] = {};
  ASSERT_EQ(c.reader->get_VirtualFileTop(text, sizeof text), S_OK);
  EXPECT_EQ(std::string(text), top);
  ASSERT_EQ(c.reader->get_VirtualFileEnd(text, sizeof text), S_OK);
  EXPECT_EQ(std::string(text), end);

  size_t before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(before_file.c_str()), S_OK);
  EXPECT_EQ(c.NextShown(rec, before), 0);
  // Forward at speed 4: the pictures, then the 1.5 s out to the end.
  ASSERT_EQ(c.reader->put_FastPlay(4.0), S_OK);
  before = c.g.sink.count();
  EXPECT_GE(PlayToTheEdge(c), (1900 + 1500) / 4 * 0.9);
  const std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), kFrames - 1) << "no picture past the last";
  // Back from picture 3: its 0.3 s down to picture 0, then the 2 s before it.
  before = c.g.sink.count();
  ASSERT_EQ(c.reader->Jump(TimeText(3).c_str()), S_OK);
  ASSERT_EQ(c.NextShown(rec, before), 3);
  ASSERT_EQ(c.reader->put_ShowMode(2), S_OK);
  before = c.g.sink.count();
  EXPECT_GE(PlayToTheEdge(c), (300 + 2000) / 4 * 0.9);
  EXPECT_EQ(c.ShownFrames(rec, before), (std::vector<int>{2, 1, 0}));
}

// Each picture is due at its distance in file time over the speed, times the
// sync adjust.
TEST(FileReceiverPacing, SyncPlayAdjustStretchesThePlaying) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, true, &rec));
  FileChain c(true);
  ASSERT_TRUE(c.OpenAndRun(rec));
  ASSERT_EQ(c.reader->put_FastPlay(4.0), S_OK);
  ASSERT_EQ(c.reader->put_SyncPlayAdjust(3.0), S_OK);
  const size_t before = c.g.sink.count();
  EXPECT_GE(PlayToTheEdge(c), 1900 * 3.0 / 4 * 0.9);  // 475 ms without the adjust
  const std::vector<int> frames = c.ShownFrames(rec, before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), kFrames - 1);
}

// The decoder keeps each preroll picture under the number its unit carries
// from the receiver (the media time the packet handler passes on), not by
// arrival: a unit dropped on the way (here before the handler, as its own
// drops do) leaves a gap, and from it on nothing is kept, so the receiver
// decodes those again instead of being shown another picture.
struct KeptDropCase {
  bool h264;
  int dropped;  // the unit of the run not delivered, -1 none
};

class KeptPicturesByNumber : public ::testing::TestWithParam<KeptDropCase> {};

TEST_P(KeptPicturesByNumber, EachPictureUnderItsOwnNumberNoneAfterAGap) {
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const KeptDropCase param = GetParam();
  TempDir tmp;
  Recording rec;
  ASSERT_TRUE(MakeRecording(tmp.path, param.h264, &rec));
  const std::vector<uint8_t> es = ReadBytes(tmp.path / (param.h264 ? "s.264" : "s.m4v"));
  const auto units = param.h264 ? r3iw::SplitH264(es) : r3iw::SplitMpeg4(es);
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  ASSERT_TRUE(units[0].key);
  PictureSink sink;  // outlives the grabber that calls it
  auto* handler = new ComObject<Mpeg4PacketHandler>();
  IBaseFilter* decoder_filter = param.h264 ? static_cast<IBaseFilter*>(new ComObject<H264DecoderFilter>())
                                           : static_cast<IBaseFilter*>(new ComObject<Mpeg4DecoderFilter>());
  std::vector<ComPtr<IBaseFilter>> chain = {ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(handler)),
                                            ComPtr<IBaseFilter>(decoder_filter), Make(CLSID_SampleGrabber),
                                            Make(CLSID_NullRenderer)};
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            S_OK);
  for (auto& f : chain) graph->AddFilter(f.get(), nullptr);
  auto grabber = Query<ISampleGrabber>(chain[2].get(), IID_ISampleGrabber);
  const MediaType want = MediaType::Partial(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  grabber->SetMediaType(&want.get());
  grabber->SetBufferSamples(FALSE);
  grabber->SetCallback(&sink, 0);
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    ASSERT_EQ(graph->ConnectDirect(PinOf(chain[i].get(), PINDIR_OUTPUT).get(),
                                   PinOf(chain[i + 1].get(), PINDIR_INPUT).get(), nullptr),
              S_OK);
  auto control = Query<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  auto kept = Query<IKeptPictures>(decoder_filter, IID_IKeptPictures);

  // As a receiver steps back to picture 6: 0..5 as numbered preroll, then 6.
  constexpr int kShown = 6;
  PlaybackPacketizer packetizer(0x1234);
  auto send = [&](int unit, bool preroll, int64_t number) {
    for (const auto& packet : packetizer.Packetize(units[static_cast<size_t>(unit)].bytes, param.h264 ? 2 : 1))
      ASSERT_EQ(handler->HandlePacket(packet.data(), packet.size(), preroll, number), S_OK);
  };
  ASSERT_EQ(kept->KeepRun(1), S_OK);
  for (int u = 0; u < kShown; ++u)
    if (u != param.dropped) send(u, true, u);
  send(kShown, false, -1);  // decoded on this thread, as the receiver's would be
  const int last_kept = param.dropped < 0 ? kShown - 1 : param.dropped - 1;
  for (int u = 0; u < kShown; ++u)
    EXPECT_EQ(kept->IsKept(1, u), u <= last_kept ? S_OK : S_FALSE) << u;
  for (int u = last_kept + 1; u < kShown; ++u) EXPECT_EQ(kept->ShowKept(1, u), S_FALSE) << u;
  // Newest first, each the picture of its own unit.
  for (int u = last_kept; u >= 0; --u) {
    SCOPED_TRACE(u);
    const size_t before = sink.count();
    ASSERT_EQ(kept->ShowKept(1, u), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.count() > before; }, 5000));
    std::lock_guard<std::mutex> lock(sink.lock);
    EXPECT_EQ(Frame(rec, sink.pictures.back()), u);
  }
  control->Stop();
}

INSTANTIATE_TEST_SUITE_P(Drops, KeptPicturesByNumber,
                         ::testing::Values(KeptDropCase{true, -1}, KeptDropCase{true, 0}, KeptDropCase{true, 3},
                                           KeptDropCase{false, -1}, KeptDropCase{false, 3}),
                         [](const auto& info) {
                           std::string name(info.param.h264 ? "H264" : "Mpeg4");
                           if (info.param.dropped < 0) return name.append("NoneDropped");
                           return name.append("Unit").append(std::to_string(info.param.dropped)).append("Dropped");
                         });

}  // namespace
