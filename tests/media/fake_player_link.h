// A player link that records what the parser asks of the player.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/jpeg_player_link.h"

namespace media_test {

// Setters and getters share the public fields, so the parser reads back what it stored and a test
// can set or inspect the same values. The mutex covers the posts.
class FakePlayerLink : public media::IJpegStreamPlayer {
 public:
  ~FakePlayerLink() override { queue.Clear(); }
  media::CJpegBuffer& FrameQueue() override { return queue; }
  media::CImageManage& ImageStore() override { return store; }
  void SetStorePending(int v) override { store_pending = v; }
  int GetStorePending() override { return store_pending; }
  void SetStreamActive(int v) override { stream_active = v; }
  int GetStreamActive() override { return stream_active; }
  // Holds the last value only. The field starts at -1, which lets a test see that no result was
  // set.
  void SetOneShotResult(int bytes) override { one_shot_result = bytes; }
  std::uint64_t GetShownRecordNo() override { return shown_record_no; }
  int GetRateEstimateMode() override { return rate_estimate_mode; }
  int GetMaxViewRate() override { return max_view_rate; }
  // Adds one entry per call, so the list shows both how many frames were reported and how large
  // each was.
  void UpdateReceiveRate(std::uint32_t frame_bytes) override { received.push_back(frame_bytes); }
  void LiveFrameQueued(const media::JpegFrameRecord&) override { ++live_frames; }
  // Frees the side blocks in place of a real consumer and empties each entry, so that releasing
  // the record later does not meet the same pointers again.
  void ForwardSideData(media::JpegFrameRecord& record) override {
    for (auto& b : record.blocks) {
      media::FreeSideBlock(b.data);
      b = {};
    }
  }
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> hold(posts_lock);
    posts.emplace_back(code, value);
    return true;
  }

  media::JpegStreamSettings GetStreamSettings() override { return settings; }
  media::JpegPacing GetPacing() override { return pacing; }
  // Looking up a URL that the test did not set creates an empty entry and returns an empty string;
  // it does not fail.
  std::string GetUrl(media::JpegUrl which) override { return urls[which]; }
  media::JpegStartTime GetStartTime() override { return start; }
  // Drops only the flag; the time itself stays in the structure and can still be read.
  void ClearStartTimeGiven() override { start.given = 0; }
  // The counter tells a header set twice with equal contents from one set once, which the stored
  // copy alone cannot show.
  void SetNextFrameHeader(const media::JpegFrameHeader& h) override {
    next_header = h;
    ++next_header_sets;
  }
  void SetCameraNo(int camera) override { camera_no = camera; }
  void SetCameraLiveRate(float fps) override { camera_live_rate = fps; }
  float GetCameraLiveRate() override { return camera_live_rate; }
  void SetThinningLevel(int level) override { thinning_level = level; }
  int GetThinningLevel() override { return thinning_level; }
  void SetThinningInEffect(int level) override { thinning_in_effect = level; }
  void SetLiveDisplayRate(int fps, int interval_ms) override {
    live_display_rate = fps;
    live_display_interval_ms = interval_ms;
  }
  void SetAllPlayInterval(int interval_ms) override { all_play_interval_ms = interval_ms; }
  void SetSyncStepResult(int result) override { sync_step_result = result; }
  void SignalResult() override { ++results_signalled; }
  plat::LPARAM GetFileCounter() override { return file_counter; }
  void GetBufferingFlags(int* a, int* b) override {
    *a = buffering_a;
    *b = buffering_b;
  }
  quenlark::CRateManage& RateManager() override { return rate; }

  // Errors posted with code 10, in order.
  std::vector<plat::LPARAM> Errors() const {
    // The method is const, so the mutex has to be mutable to be locked here.
    std::lock_guard<std::mutex> hold(posts_lock);
    std::vector<plat::LPARAM> out;
    for (const auto& [code, value] : posts)
      if (code == media::kNotifyError) out.push_back(value);
    return out;
  }

  // Back to the state of a new fake.
  void Reset() {
    // Drain hands over the records together with their buffers, so each must be given back to the
    // queue or it would leak.
    for (auto& r : Drain()) queue.FreeRecord(r);
    store.Clear();
    store_pending = 0;
    // These values repeat the initialisers of the fields below; a default changed there must be
    // changed here too.
    stream_active = 1;
    one_shot_result = -1;
    shown_record_no = 0;
    rate_estimate_mode = max_view_rate = 0;
    received.clear();
    live_frames = 0;
    posts.clear();
  }

  // Pops every queued record; the caller frees them with queue.FreeRecord.
  std::vector<media::JpegFrameRecord> Drain() {
    // Pop returns 0 as long as it delivers a record. The copies still point to the picture
    // buffers, so they stay valid only until the caller frees them.
    std::vector<media::JpegFrameRecord> out;
    media::JpegFrameRecord r;
    while (queue.Pop(&r) == 0) out.push_back(r);
    return out;
  }

  media::CJpegBuffer queue;
  media::CImageManage store;
  int store_pending = 0;
  int stream_active = 1;
  int one_shot_result = -1;
  std::uint64_t shown_record_no = 0;
  int rate_estimate_mode = 0;
  int max_view_rate = 0;
  std::vector<std::uint32_t> received;
  int live_frames = 0;
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
  mutable std::mutex posts_lock;
  // The stream worker's part (not touched by Reset).
  media::JpegStreamSettings settings;
  media::JpegPacing pacing;
  std::map<media::JpegUrl, std::string> urls;
  media::JpegStartTime start;
  media::JpegFrameHeader next_header;
  int next_header_sets = 0;
  // As with the other fields that start at -1, this value means that the setter has not been
  // called, which 0 could not express.
  int camera_no = -1;
  float camera_live_rate = 0;
  int thinning_level = 1;
  int thinning_in_effect = 0;
  int live_display_rate = -1;
  int live_display_interval_ms = -1;
  int all_play_interval_ms = -1;
  int sync_step_result = -1;
  int results_signalled = 0;
  plat::LPARAM file_counter = 7;
  int buffering_a = 0;
  int buffering_b = 0;
  quenlark::CRateManage rate;
};

}  // namespace media_test
