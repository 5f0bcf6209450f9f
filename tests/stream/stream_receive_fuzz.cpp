// The stream worker's receive path on arbitrary bytes: the first byte picks the
// command, the next one the read sizes; the rest arrives through the image store
// as blocks of that size, and the worker steps until the store is empty.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fake_player_link.h"
#include "media/jpeg_stream_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kCommands[] = {1, 3, 5, 8, 9, 10, 13, 14, 16, 20, 21};
  if (size < 2) return 0;
  media_test::FakePlayerLink player;
  player.rate_estimate_mode = data[0] & 0x80 ? 1 : 0;
  player.max_view_rate = data[0] & 0x40 ? 150 : 0;
  player.camera_live_rate = 30.0f;
  player.buffering_a = 1;
  player.rate.SetReceiveWaitTime(data[0] & 0x20 ? 500 : 0);
  player.urls[media::JpegUrl::kPush] = "http://cam/live?CAM=1";
  const int cmd = kCommands[(data[0] & 0x1F) % (sizeof kCommands / sizeof kCommands[0])];
  const std::size_t chunk = 1 + data[1] * 64u;
  data += 2;
  size -= 2;
  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    std::uint8_t* block = media::CImageManage::AllocStoreBlock(n);
    std::memcpy(block, data + at, n);
    if (player.store.Push(block, n) != 0) media::CImageManage::FreeStoreBlock(block);
  }
  media::CJpegStreamThread worker(player);
  worker.parser().set_picture_pause_ms(0);
  if (!worker.BeginThread()) return 0;
  bool keep = false;
  worker.TakeCommand(cmd, &keep);
  // Each pass takes at most one block; without blocks the next connect would go
  // to the network.
  for (int pass = 0; pass < 4096 && player.store.GetCount() > 0; ++pass) {
    if (worker.state() == media::CJpegStreamThread::kStateIdle) worker.TakeCommand(cmd, &keep);
    worker.WaitRanOut(&keep);
    worker.Step();
  }
  worker.EndThread();
  player.Reset();
  return 0;
}
