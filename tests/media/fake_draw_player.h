// A draw-worker player that records what the worker shows and posts, with an
// injectable clock that advances by the decode time of every shown frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/blank_picture.h"
#include "media/jpeg_draw_link.h"
#include "plat/sync.h"

namespace media_test {

// Replaces timeGetTime for the lifetime of the object.
class FakeClock {
 public:
  // The time source holds a pointer to this object, which is why the class cannot be copied: a
  // copy's destructor would remove the source while the original still relied on it.
  FakeClock() {
    plat::SetTimeSourceForTesting([this] { return now.load(); });
  }
  // An empty function takes the source out again, so no later time query reaches the destroyed
  // clock.
  ~FakeClock() { plat::SetTimeSourceForTesting({}); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void Advance(plat::DWORD ms) { now += ms; }
  // Atomic, because the time can be read on one thread while another advances it.
  std::atomic<plat::DWORD> now{100000};
};

class FakeDrawPlayer : public media::IJpegDrawPlayer {
 public:
  explicit FakeDrawPlayer(FakeClock* clock = nullptr) : clock_(clock) {}
  ~FakeDrawPlayer() override { queue.Clear(); }

  media::CJpegBuffer& FrameQueue() override { return queue; }
  quenlark::CRateManage& RateManager() override { return rate; }
  plat::CriticalSection& HeaderLock() override { return header_lock; }
  media::JpegViewHeaders& Headers() override { return headers; }
  plat::CriticalSection& JpegCopyLock() override { return copy_lock; }
  const std::uint8_t* BlankPicture(std::size_t* size_bytes) override { return media::BlankPicture(size_bytes); }

  int OnJpegReceived(const std::uint8_t* data, int size_bytes, bool thinned = true) override {
    std::lock_guard<std::mutex> hold(lock);
    shown.push_back({data, size_bytes});
    if (!thinned) ++unthinned;
    if (clock_) clock_->Advance(decode_ms);
    return 1;
  }
  void ForwardSideData(media::JpegFrameRecord& record) override {
    for (auto& b : record.blocks) {
      media::FreeSideBlock(b.data);
      b = {};
    }
  }
  void UpdateViewRate() override { ++view_updates; }
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> hold(lock);
    posts.emplace_back(code, value);
    return true;
  }
  plat::LPARAM GetFileCounter() override { return file_counter; }
  void SignalResult() override { ++results_signalled; }

  media::JpegPacing GetPacing() override { return pacing; }
  void ClearABRepeat() override {
    pacing.ab_repeat = 0;
    pacing.point_a_ms = pacing.point_b_ms = 0;
  }
  int GetShowMode() override { return show_mode; }
  int GetPlayState() override { return play_state; }
  int GetAVSyncMode() override { return av_sync_mode; }
  void WriteAVSyncLog(const char* text) override {
    std::lock_guard<std::mutex> g(lock);
    av_sync_lines.emplace_back(text);
  }
  int GetRecordGapTime() override { return record_gap_ms; }
  int GetUseRecordGapEvent() override { return use_record_gap_event; }
  int GetAllPlayInterval() override { return all_play_interval_ms; }
  int IsFilePlayback() override { return file_playback; }
  int IsFileReaderIdle() override { return reader_idle; }
  media::JpegStartTime GetStartTime() override { return start; }
  int GetShowStartFrame() override { return show_start_frame; }
  void ClearShowStartFrame() override { show_start_frame = 0; }
  void ClearNewPlayRequest() override { new_play_request = 0; }
  int GetEndOfData() override { return end_of_data; }
  void ClearEndOfData() override { end_of_data = 0; }
  void GetBufferingFlags(int* a, int* b) override {
    *a = buffering_a;
    *b = buffering_b;
  }
  void SetBufferingFlags(int a, int b) override {
    buffering_a = a;
    buffering_b = b;
  }
  void RestartStream() override { ++restarts; }

  // Queues a frame of `bytes` JPEG bytes (allocated through the queue).
  void Queue(const media::JpegFrameHeader& header, int bytes = 16) {
    media::JpegFrameRecord r;
    // The cast assigns only the header part of the record; the picture pointer, size and side
    // blocks keep their defaults.
    static_cast<media::JpegFrameHeader&>(r) = header;
    if (bytes > 0) {
      // The buffer comes from the queue's own allocator and is marked as owned by the record. With
      // bytes at 0 the record goes in without a picture.
      r.jpeg_data = queue.Alloc(static_cast<std::size_t>(bytes));
      r.jpeg_size_bytes = bytes;
      r.owns_data = 1;
    }
    queue.Push(r);
  }
  // Codes posted, in order (errors as 10000 + Err code would hide the value, so
  // they stay pairs).
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> Posts() {
    std::lock_guard<std::mutex> hold(lock);
    return posts;
  }
  std::vector<plat::WPARAM> Codes() {
    // Works on the copy that Posts returns and must not take the lock itself: the mutex is not
    // recursive, so calling Posts with it held would deadlock.
    std::vector<plat::WPARAM> out;
    for (const auto& [code, value] : Posts()) out.push_back(code);
    return out;
  }
  std::vector<plat::LPARAM> Errors() {
    std::vector<plat::LPARAM> out;
    for (const auto& [code, value] : Posts())
      if (code == media::kNotifyError) out.push_back(value);
    return out;
  }
  // Forgets the notifications only; the shown frames and the counters carry on.
  void ClearPosts() {
    std::lock_guard<std::mutex> hold(lock);
    posts.clear();
  }
  std::size_t ShownCount() {
    std::lock_guard<std::mutex> hold(lock);
    return shown.size();
  }

  media::CJpegBuffer queue;
  quenlark::CRateManage rate;
  plat::CriticalSection header_lock;
  plat::CriticalSection copy_lock;
  media::JpegViewHeaders headers;
  std::mutex lock;
  std::vector<std::pair<const std::uint8_t*, int>> shown;  // what OnJpegReceived got
  int unthinned = 0;  // of those, asked with thinned false
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
  std::atomic<int> view_updates{0};
  std::atomic<int> results_signalled{0};
  std::atomic<int> restarts{0};
  plat::DWORD decode_ms = 0;
  plat::LPARAM file_counter = 7;
  media::JpegPacing pacing;
  int show_mode = 0;
  int play_state = 2;
  int av_sync_mode = 0;
  std::vector<std::string> av_sync_lines;  // under lock
  int record_gap_ms = 1000;
  int use_record_gap_event = 1;
  int all_play_interval_ms = 200;
  int file_playback = 0;
  int reader_idle = 1;
  media::JpegStartTime start;
  int show_start_frame = 0;
  int new_play_request = 0;
  int end_of_data = 0;
  int buffering_a = 0;
  int buffering_b = 0;

 private:
  // Not owned and may be null, in which case showing a frame takes no time. A clock that is given
  // must outlive the player.
  FakeClock* clock_;
};

// A header with the time seconds.hundredths, status 1 of 1 and an image.
inline media::JpegFrameHeader Frame(std::uint32_t seconds, std::uint16_t hundredths = 0, std::uint64_t record_no = 1) {
  media::JpegFrameHeader h;
  // Stays 1 unless the caller passes a number, so a test that needs distinct records has to count
  // it up.
  h.record_no = record_no;
  h.seconds = seconds;
  h.hundredths = hundredths;
  h.image_exist = 1;
  h.status1 = 1;
  h.frame_rate = 25;
  return h;
}

}  // namespace media_test
