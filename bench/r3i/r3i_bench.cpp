// Seeking and reading through a recorded file with the reader, against plain pread
// of the same picture bytes (page-cached) in the same run, in interleaved rounds
// timed by CPU clocks. The running reader is paced (a few pictures per 1 ms
// tick), so its figure is the CPU per picture of the whole process (the reader's
// thread and this one, which sleeps while the queue is empty), not wall time.
//
// Prints `ratio <name> = <ours / reference>` lines, each followed by the raw figures.
// Usage: r3i_bench [pictures (default 10000)] [seeks (default 1000)]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../common/harness.h"
#include "media/jpeg_read_thread.h"
#include "quenlark/formats/r3i/r3i.h"
#include "r3i_writer.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seeks = argc > 2 ? std::atoi(argv[2]) : 1000;
  // A grey-ish JPEG-sized payload (the reader never decodes); sizes vary 1..3 sectors.
  std::vector<r3iw::List> lists((pictures + 999) / 1000);
  std::mt19937 rng(7);
  for (int i = 0; i < pictures; ++i) {
    r3iw::Picture p;
    p.jpeg.assign(1000 + rng() % 4000, static_cast<std::uint8_t>(i));
    p.jpeg[0] = 0xFF, p.jpeg[1] = 0xD8;
    p.seconds = 1'000'000 + i / 25;
    p.hundredths = (i % 25) * 4;
    lists[i / 1000].pictures.push_back(std::move(p));
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!r3iw::Write(lists, {}, &bytes, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  char path[] = "/tmp/r3i-bench-XXXXXX";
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
        auto* entry = table.Get(l)->Entry(e);
        where.push_back({entry->data_offset + std::uint64_t{quenlark::r3i::kDataSkipBytes}, entry->GetDataSize()});
        times.push_back(entry->TimeMs());
      }
  }
  // Random times inside the range, and the picture each one lands on.
  std::vector<std::int64_t> seek_ms(seeks);
  std::vector<std::size_t> seek_pic(seeks);
  for (int i = 0; i < seeks; ++i) {
    seek_ms[i] = times.front() + static_cast<std::int64_t>(rng() % (times.back() - times.front() + 1));
    seek_pic[i] = std::upper_bound(times.begin(), times.end(), seek_ms[i]) - times.begin() - 1;
  }

  Link link;
  media::CJpegReadThread reader(&link);
  if (!reader.OpenFile(path)) return std::fprintf(stderr, "open failed\n"), 1;
  reader.SetRecordGapTime(60000);
  std::vector<std::uint8_t> buffer(3 * 2048);
  std::uint64_t sink = 0;
  auto drain = [&] {
    media::JpegFrameRecord r;
    while (link.queue.Pop(&r) == 0) {
      sink += r.jpeg_data[r.jpeg_size_bytes / 2];
      link.queue.FreeRecord(r);
    }
  };

  using bench::ThreadCpuSeconds;
  auto seek_ours = [&] {
    const double t0 = ThreadCpuSeconds();
    for (int i = 0; i < seeks; ++i) {
      if (!reader.SeekTimeMs(seek_ms[i]) || !reader.Read(1, 1, 0, true)) return -1.0;
      drain();
    }
    return (ThreadCpuSeconds() - t0) / seeks;
  };
  auto seek_ref = [&] {
    const double t0 = ThreadCpuSeconds();
    for (int i = 0; i < seeks; ++i) {
      const Where& w = where[seek_pic[i]];
      if (pread(fd, buffer.data(), w.bytes, static_cast<off_t>(w.offset)) != w.bytes) return -1.0;
      sink += buffer[w.bytes / 2];
    }
    return (ThreadCpuSeconds() - t0) / seeks;
  };
  auto read_ours = [&] {
    const double t0 = ThreadCpuSeconds();
    reader.SeekTimeMs(0);
    int n = 0;
    do {
      reader.Read(1, 1, 0, true);
      if (++n % 64 == 0) drain();
    } while (reader.Step(1));
    drain();
    return n == pictures ? (ThreadCpuSeconds() - t0) / n : -1.0;
  };
  auto read_ref = [&] {
    const double t0 = ThreadCpuSeconds();
    for (const Where& w : where) {
      if (pread(fd, buffer.data(), w.bytes, static_cast<off_t>(w.offset)) != w.bytes) return -1.0;
      sink += buffer[w.bytes / 2];
    }
    return (ThreadCpuSeconds() - t0) / static_cast<double>(where.size());
  };
  // The reader's own thread, with this thread emptying the queue.
  auto run_ours = [&] {
    const double t0 = bench::ProcessCpuSeconds();
    reader.SeekTimeMs(0);
    reader.Start();
    int got = 0;
    while (got < pictures) {
      media::JpegFrameRecord r;
      if (link.queue.Pop(&r) == 0) {
        sink += r.jpeg_data[r.jpeg_size_bytes / 2];
        link.queue.FreeRecord(r);
        ++got;
      } else if (!reader.IsBusy()) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    if (got != pictures) std::fprintf(stderr, "read %d of %d\n", got, pictures);
    return got == pictures ? (bench::ProcessCpuSeconds() - t0) / got : -1.0;
  };
  std::printf("pictures %d, seeks %d, file %zu bytes\n", pictures, seeks, bytes.size());
  bench::Report({"r3i_seek_vs_pread", "us", "pread", 1e6, 0}, bench::Interleave(5, seek_ours, seek_ref));
  bench::Report({"r3i_read_through_vs_pread", "us/picture", "pread", 1e6, 0},
                bench::Interleave(5, read_ours, read_ref));
  bench::Report({"r3i_thread_read_through_vs_pread", "us CPU/picture", "pread", 1e6, 0},
                bench::Interleave(5, run_ours, read_ref));
  close(fd);
  unlink(path);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
