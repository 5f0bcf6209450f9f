// A player link that records what the parser asks of the player.
#pragma once

#include <utility>
#include <vector>

#include "media/jpeg_player_link.h"

namespace media_test {

class FakePlayerLink : public media::IJpegPlayerLink {
 public:
  ~FakePlayerLink() override { queue.Clear(); }
  media::CJpegBuffer& FrameQueue() override { return queue; }
  media::CImageManage& ImageStore() override { return store; }
  void SetStorePending(int v) override { store_pending = v; }
  int GetStorePending() override { return store_pending; }
  void SetStreamActive(int v) override { stream_active = v; }
  int GetStreamActive() override { return stream_active; }
  void SetOneShotResult(int bytes) override { one_shot_result = bytes; }
  std::uint64_t GetShownRecordNo() override { return shown_record_no; }
  int GetRateEstimateMode() override { return rate_estimate_mode; }
  int GetMaxViewRate() override { return max_view_rate; }
  void UpdateReceiveRate(std::uint32_t frame_bytes) override { received.push_back(frame_bytes); }
  void LiveFrameQueued(const media::JpegFrameRecord&) override { ++live_frames; }
  void ForwardSideData(media::JpegFrameRecord& record) override {
    for (auto& b : record.blocks) {
      media::FreeSideBlock(b.data);
      b = {};
    }
  }
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    posts.emplace_back(code, value);
    return true;
  }

  // Back to the state of a new fake.
  void Reset() {
    for (auto& r : Drain()) queue.FreeRecord(r);
    store.Clear();
    store_pending = 0;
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
};

}  // namespace media_test
