// Seeking and reading through a recorded file with the reader, against plain pread
// of the same picture bytes (page-cached) in the same run.
//
// Prints `ratio <name> = <ours / reference>` lines, each followed by the raw figures.
// Usage: r3i_bench [pictures (default 10000)] [seeks (default 1000)]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/jpeg_read_thread.h"
#include "quenlark/formats/r3i/r3i.h"
#include "r3i_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time on a monotonic clock, so the waits on the reader's own thread count too.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Lends the reader a queue that the bench empties itself. List edges and receive rates are dropped
// and each notification is reported as posted, so the figures hold little beyond the reader's own
// work.
class Link : public media::IJpegReaderLink {
 public:
  ~Link() override { queue.Clear(); }
  media::CJpegBuffer& FrameQueue() override { return queue; }
  // The array is a member, so the returned pointer stays valid as long as the Link does. Its four
  // bytes are just the JPEG start and end markers.
  const std::uint8_t* BlankPicture(std::size_t* size) override {
    *size = sizeof blank;
    return blank;
  }
  void SetListEdge(int, int) override {}
  void UpdateReceiveRate(std::uint32_t) override {}
  bool PostNotify(plat::WPARAM, plat::LPARAM) override { return true; }
  media::CJpegBuffer queue;
  std::uint8_t blank[4] = {0xFF, 0xD8, 0xFF, 0xD9};
};

// Picture n of the recording: 25 a second, in lists of 1000.
struct Where {
  std::uint64_t offset;
  std::uint32_t bytes;
};

// Takes a copy, so the sort leaves the caller's figures in round order. The input must not be
// empty; with five rounds it returns v[2].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seeks = argc > 2 ? std::atoi(argv[2]) : 1000;
  // A grey-ish JPEG-sized payload (the reader never decodes); sizes vary 1..3 sectors.
  std::vector<r3iw::List> lists((pictures + 999) / 1000);
  // The fixed seed gives the same picture sizes and seek times on each run with the same
  // arguments.
  std::mt19937 rng(7);
  for (int i = 0; i < pictures; ++i) {
    r3iw::Picture p;
    p.jpeg.assign(1000 + rng() % 4000, static_cast<std::uint8_t>(i));
    p.jpeg[0] = 0xFF, p.jpeg[1] = 0xD8;
    // Pictures lie 40 ms apart: i = 30 gives second 1'000'001 and 20 hundredths.
    p.seconds = 1'000'000 + i / 25;
    p.hundredths = (i % 25) * 4;
    lists[i / 1000].pictures.push_back(std::move(p));
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!r3iw::Write(lists, {}, &bytes, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  char path[] = "/tmp/r3i-bench-XXXXXX";
  // mkstemp fills in the name in place, so the reader can open the file by path while fd stays
  // open for the pread reference.
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;

  // Where each picture lies, for the reference (read untimed with the format library).
  std::vector<Where> where;
  std::vector<std::int64_t> times;
  {
    auto file = quenlark::r3i::CPosixR3File::Open(path);
    quenlark::r3i::CR3Block block;
    quenlark::r3i::CListBlockMng table;
    quenlark::r3i::CR3Tables loader;
    if (!file || !loader.Load(*file, block, table)) return 1;
    for (std::size_t l = 0; l < table.Count(); ++l)
      for (std::size_t e = 0; e < table.Get(l)->EntryCount(); ++e) {
        // where and times grow together, so one index names the same picture in both.
        auto* entry = table.Get(l)->Entry(e);
        where.push_back({entry->data_offset + std::uint64_t{quenlark::r3i::kDataSkipBytes}, entry->GetDataSize()});
        times.push_back(entry->TimeMs());
      }
  }
  // Random times inside the range, and the picture each one lands on.
  std::vector<std::int64_t> seek_ms(seeks);
  std::vector<std::size_t> seek_pic(seeks);
  for (int i = 0; i < seeks; ++i) {
    // The + 1 lets the last picture's own time be drawn as well.
    seek_ms[i] = times.front() + static_cast<std::int64_t>(rng() % (times.back() - times.front() + 1));
    // The last picture at or before the time: with pictures at 0, 40 and 80 ms, a seek to 50 finds
    // index 2 and steps back to 1. No time drawn lies before times.front(), so the index cannot go
    // below 0.
    seek_pic[i] = std::upper_bound(times.begin(), times.end(), seek_ms[i]) - times.begin() - 1;
  }

  // Declared before the reader, so it is destroyed after it and the reader's pointer to it stays
  // good.
  Link link;
  media::CJpegReadThread reader(&link);
  if (!reader.OpenFile(path)) return std::fprintf(stderr, "open failed\n"), 1;
  reader.SetRecordGapTime(60000);
  // Room for the largest payload, 4999 bytes.
  std::vector<std::uint8_t> buffer(3 * 2048);
  // Both sides add each picture's middle byte, and the sum is printed, so the data read is really
  // used.
  std::uint64_t sink = 0;
  // A popped record belongs to the caller, so each one is freed here.
  auto drain = [&] {
    media::JpegFrameRecord r;
    while (link.queue.Pop(&r) == 0) {
      sink += r.jpeg_data[r.jpeg_size_bytes / 2];
      link.queue.FreeRecord(r);
    }
  };

  std::vector<double> seek_ours, seek_ref, read_ours, read_ref, run_ours;
  for (int round = 0; round < 5; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < seeks; ++i) {
      if (!reader.SeekTimeMs(seek_ms[i]) || !reader.Read(1, 1, 0, true)) return 1;
      drain();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < seeks; ++i) {
      const Where& w = where[seek_pic[i]];
      if (pread(fd, buffer.data(), w.bytes, static_cast<off_t>(w.offset)) != w.bytes) return 1;
      sink += buffer[w.bytes / 2];
    }
    auto t2 = Clock::now();
    reader.SeekTimeMs(0);
    int n = 0;
    // The seek already stands on a picture, so reading comes before stepping.
    do {
      reader.Read(1, 1, 0, true);
      // Emptying in batches bounds the queue; the drain after the loop takes what is left of the
      // last batch.
      if (++n % 64 == 0) drain();
    } while (reader.Step(1));
    drain();
    auto t3 = Clock::now();
    for (const Where& w : where) {
      if (pread(fd, buffer.data(), w.bytes, static_cast<off_t>(w.offset)) != w.bytes) return 1;
      sink += buffer[w.bytes / 2];
    }
    auto t4 = Clock::now();
    // The reader's own thread, with this thread emptying the queue.
    reader.SeekTimeMs(0);
    reader.Start();
    int got = 0;
    // Polls without sleeping. An empty queue ends the loop only once the reader is no longer busy,
    // and the count check below then fails the run.
    while (got < n) {
      media::JpegFrameRecord r;
      if (link.queue.Pop(&r) == 0) {
        sink += r.jpeg_data[r.jpeg_size_bytes / 2];
        link.queue.FreeRecord(r);
        ++got;
      } else if (!reader.IsBusy()) {
        break;
      }
    }
    auto t5 = Clock::now();
    // Checked after t5, so it costs no measured time. A pass that skipped pictures would look
    // fast, so it ends the bench.
    if (got != n || n != pictures) return std::fprintf(stderr, "read %d of %d\n", got, pictures), 1;
    seek_ours.push_back(Seconds(t0, t1));
    seek_ref.push_back(Seconds(t1, t2));
    read_ours.push_back(Seconds(t2, t3));
    read_ref.push_back(Seconds(t3, t4));
    run_ours.push_back(Seconds(t4, t5));
  }
  close(fd);
  unlink(path);
  const double so = Median(seek_ours), sr = Median(seek_ref), ro = Median(read_ours), rr = Median(read_ref),
               uo = Median(run_ours);
  std::printf("pictures %d, seeks %d, file %zu bytes, median of 5 rounds\n", pictures, seeks, bytes.size());
  // Both sides make the same number of seeks per round, so whole-round times can be divided
  // directly.
  std::printf("ratio r3i_seek_vs_pread = %.3f\n", so / sr);
  std::printf("  seek+read %.1f us each, pread %.1f us each\n", so / seeks * 1e6, sr / seeks * 1e6);
  std::printf("ratio r3i_read_through_vs_pread = %.3f\n", ro / rr);
  std::printf("  read+step %.2f us/picture, pread %.2f us/picture\n", ro / pictures * 1e6, rr / pictures * 1e6);
  // Shares the plain pread pass with the stepped figure, so the two ratios compare directly.
  std::printf("ratio r3i_thread_read_through_vs_pread = %.3f\n", uo / rr);
  std::printf("  running reader %.2f us/picture (%.0f pictures/s)\n", uo / pictures * 1e6, pictures / uo);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
