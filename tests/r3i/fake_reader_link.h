// A reader link that records what the reader asks of the player.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "media/jpeg_reader_link.h"
#include "r3i_test_util.h"

namespace r3i_test {

class FakeReaderLink : public media::IJpegReaderLink {
 public:
  ~FakeReaderLink() override { queue.Clear(); }
  media::CJpegBuffer& FrameQueue() override {
    if (stall_armed.exchange(false)) usleep(stall_us);
    return queue;
  }
  const std::uint8_t* BlankPicture(std::size_t* size) override {
    *size = blank.size();
    return blank.data();
  }
  void SetListEdge(int mark, int list) override {
    std::lock_guard<std::mutex> hold(mu);
    edges.emplace_back(mark, list);
    if (mark == 0 && stall_us) stall_armed = true;
  }
  void UpdateReceiveRate(std::uint32_t bytes) override {
    received_bytes += bytes;
  }
  bool PostNotify(plat::WPARAM code, plat::LPARAM value) override {
    std::lock_guard<std::mutex> hold(mu);
    posts.emplace_back(code, value);
    return true;
  }

  struct Frame {
    std::int64_t time_ms;
    Bytes data;
    media::JpegFrameRecord header;
  };
  // Pops every queued frame, copying its data, and frees it through the queue.
  std::vector<Frame> Drain() {
    std::vector<Frame> out;
    media::JpegFrameRecord r;
    while (queue.Pop(&r) == 0) {
      out.push_back({std::int64_t{r.seconds} * 1000 + r.hundredths * 10,
                     Bytes(r.jpeg_data, r.jpeg_data + r.jpeg_size_bytes), r});
      queue.FreeRecord(r);
    }
    return out;
  }

  Bytes blank = SampleJpeg(1);
  media::CJpegBuffer queue;
  std::mutex mu;
  std::vector<std::pair<int, int>> edges;
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> posts;
  std::atomic<std::uint64_t> received_bytes{0};
  // When set, the first FrameQueue call after the list-edge values are cleared (the
  // start of a running pass) sleeps this long.
  unsigned stall_us = 0;
  std::atomic<bool> stall_armed{false};
};

}  // namespace r3i_test
