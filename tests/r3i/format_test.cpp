#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "quenlark/formats/r3i/r3i.h"
#include "quenlark/formats/r3i/video.h"
#include "r3i_test_util.h"

namespace {

using namespace quenlark::r3i;
using r3i_test::Bytes;
using r3i_test::Make;
using r3i_test::Pic;
using r3i_test::Str;

// A memory file that counts its reads.
class CountingFile : public IR3File {
 public:
  explicit CountingFile(const Bytes& b) : mem_(b.data(), b.size()) {}
  std::uint64_t LengthBytes() const override { return mem_.LengthBytes(); }
  std::size_t ReadAt(std::uint64_t off, void* buf, std::size_t n) override {
    ++reads;
    return mem_.ReadAt(off, buf, n);
  }
  int reads = 0;

 private:
  CMemoryR3File mem_;
};

// Two lists (the second stop-marked, in another zone) with a gap between them.
std::vector<r3iw::List> TwoLists() {
  std::vector<r3iw::List> lists(2);
  lists[0].frame_rate = 15;
  lists[0].pictures = {Pic(100, 0, 0), Pic(100, 50, 1), Pic(101, 0, 0)};
  lists[1].stop_mark = true;
  lists[1].pictures = {Pic(110, 25, 1), Pic(111, 0, 0)};
  lists[1].pictures[0].zone_minutes = -330;
  lists[1].pictures[0].time_mode = true;
  return lists;
}

TEST(R3iFormat, SwapBytes) {
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes16(0x00FF), 0xFF00);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(0xFF000001u), 0x010000FFu);
  const std::uint8_t be[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(LoadBe16(be), 0x0102);
  EXPECT_EQ(LoadBe32(be), 0x01020304u);
  EXPECT_EQ(LoadBe64(be), 0x0102030405060708ull);
}

// A written file reads back in both sector-count modes, with and without INDEXSUM:
// the lists, every field, and each picture's bytes (its JPEG, then zero padding).
TEST(R3iFormat, ReadsBackWhatWasWritten) {
  for (std::uint32_t mode : {0u, 1u}) {
    for (bool sum : {false, true}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " sum " + std::to_string(sum));
      const auto lists = TwoLists();
      r3iw::Options opt;
      opt.sector_mode = mode;
      opt.index_sum = sum;
      const Bytes file = Make(lists, opt);
      CMemoryR3File mem(file.data(), file.size());
      CR3Block block;
      CListBlockMng table;
      CR3Tables loader;
      ASSERT_TRUE(loader.Load(mem, block, table)) << Str(loader.Reason());
      EXPECT_EQ(block.file_size, file.size());
      EXPECT_EQ(block.sector_count_mode, mode);
      ASSERT_EQ(table.Count(), 2u);
      EXPECT_EQ(table.Get(0)->FrameRate(), 15);
      EXPECT_FALSE(table.Get(0)->StopMark());
      EXPECT_TRUE(table.Get(1)->StopMark());
      EXPECT_EQ(table.Get(0)->FirstTimeMs(), 100000);
      EXPECT_EQ(table.Get(0)->LastTimeMs(), 101000);
      EXPECT_EQ(table.Get(1)->FirstTimeMs(), 110250);
      const CIndexBlock* west = table.Get(1)->Entry(0);
      EXPECT_EQ(west->zone_sign, 1);
      EXPECT_EQ(west->zone_minutes, 330);
      EXPECT_EQ(west->time_flags & 0x80, 0x80);
      EXPECT_EQ(table.Get(0)->Entry(0)->zone_sign, 0);
      EXPECT_EQ(table.Get(0)->Entry(0)->zone_minutes, 540);
      for (std::size_t l = 0; l < 2; ++l) {
        for (std::size_t e = 0; e < lists[l].pictures.size(); ++e) {
          CIndexBlock* entry = table.Get(l)->Entry(e);
          const Bytes& jpeg = lists[l].pictures[e].jpeg;
          EXPECT_EQ(entry->index_sum, sum ? jpeg.size() : 0u);
          Bytes data(entry->GetDataSize());
          ASSERT_TRUE(entry->ReadData(mem, data.data()));
          ASSERT_GE(data.size(), jpeg.size());
          EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), data.begin()));
          EXPECT_TRUE(std::all_of(data.begin() + jpeg.size(), data.end(), [](auto b) { return b == 0; }));
        }
      }
    }
  }
}

// Every damage the writer makes is refused with the reason of its step; the
// trailer's own check tells which of its checks failed.
TEST(R3iFormat, DamagedFilesAreRefused) {
  struct Case {
    const char* damage;
    const char* reason;
    const char* block_reason;  // null: the trailer itself is valid
  } cases[] = {
      {"checksum", reason::kR3BlockData, reason::kChecksum},
      {"start-signature", reason::kR3BlockData, reason::kStartSignature},
      {"end-signature", reason::kR3BlockData, reason::kEndSignature},
      {"block-size", reason::kR3BlockData, reason::kBlockSize},
      {"file-size", reason::kFileSize, nullptr},
      {"list-offset", reason::kListHeaderRead, nullptr},
      {"index-offset", reason::kIndexHeaderRead, nullptr},
      {"list-count", reason::kListRead, nullptr},
      {"list-signature", reason::kListHeaderData, nullptr},
      {"index-signature", reason::kIndexHeaderData, nullptr},
      {"index-count", reason::kListData, nullptr},
      {"zero-sectors", reason::kIndexData, nullptr},
      {"data-offset", reason::kIndexData, nullptr},
      {"index-sum-offset", reason::kIndexSumRead, nullptr},
  };
  ASSERT_EQ(std::size(cases), r3iw::DamageKinds().size());
  for (std::uint32_t mode : {0u, 1u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.damage) + " mode " + std::to_string(mode));
      r3iw::Options opt;
      opt.damage = c.damage;
      opt.sector_mode = mode;
      opt.index_sum = true;
      const Bytes file = Make(TwoLists(), opt);
      CMemoryR3File mem(file.data(), file.size());
      CR3Block block;
      CListBlockMng table;
      CR3Tables loader;
      EXPECT_FALSE(loader.Load(mem, block, table));
      EXPECT_EQ(Str(loader.Reason()), Str(c.reason));
      EXPECT_EQ(loader.BlockInvalid(), c.block_reason != nullptr);
      if (c.block_reason) {
        EXPECT_EQ(Str(block.Reason()), Str(c.block_reason));
      }
      EXPECT_EQ(table.Count(), 0u);
      EXPECT_EQ(block.file_size, 0u);
    }
  }
}

// Each trailer byte inverted on its own: the checksum covers 12..2047; of 0..11
// only the signature and the size are checked.
TEST(R3iFormat, TrailerByteCoverage) {
  const Bytes good = Make(TwoLists());
  const std::size_t trailer = good.size() - kR3BlockBytes;
  for (std::uint32_t off = 0; off < kR3BlockBytes; ++off) {
    Bytes file = good;
    file[trailer + off] ^= 0xFF;
    const char* want = off < 3      ? reason::kStartSignature
                       : off == 3   ? nullptr
                       : off < 8    ? reason::kBlockSize
                       : off < 2044 ? reason::kChecksum
                       : off < 2047 ? reason::kEndSignature
                                    : reason::kChecksum;
    CR3Block block;
    const bool ok = block.CheckBlock(file.data() + trailer);
    ASSERT_EQ(ok, want == nullptr) << "byte " << off;
    ASSERT_EQ(Str(block.Reason()), Str(want)) << "byte " << off;
  }
  CR3Block block;
  EXPECT_FALSE(block.SetData(nullptr));
  EXPECT_EQ(Str(block.Reason()), reason::kNoData);
}

// Files too short for a trailer are refused before anything is read; a trailer
// whose size field disagrees with the length is refused though its checksum is right.
TEST(R3iFormat, FileLength) {
  for (std::size_t n : {0u, 1u, 2047u}) {
    Bytes file(n, 'R');
    CountingFile f(file);
    CR3Block block;
    CListBlockMng table;
    CR3Tables loader;
    EXPECT_FALSE(loader.Load(f, block, table));
    EXPECT_EQ(f.reads, 0) << n;
    EXPECT_EQ(Str(loader.Reason()), reason::kFileSize);
  }
  // One byte appended in front: the trailer is still the last 2048 bytes and valid.
  Bytes file = Make(TwoLists());
  file.insert(file.begin(), 0);
  CMemoryR3File mem(file.data(), file.size());
  CR3Block block;
  CListBlockMng table;
  CR3Tables loader;
  EXPECT_FALSE(loader.Load(mem, block, table));
  EXPECT_EQ(Str(loader.Reason()), reason::kFileSize);
  EXPECT_FALSE(loader.BlockInvalid());
}

// The sector count: byte 2 in mode 1, the 16-bit field at 14 otherwise.
TEST(R3iFormat, SectorCountModes) {
  std::uint8_t entry[kIndexEntryBytes] = {};
  entry[2] = 3;
  entry[14] = 0x01;  // 0x0105 = 261 sectors
  entry[15] = 0x05;
  struct Case {
    std::uint32_t mode;
    std::uint32_t data_bytes;
  } cases[] = {{1, 5984}, {0, 261 * 2048 - 160}, {2, 261 * 2048 - 160}};
  for (const Case& c : cases) {
    CIndexBlock e;
    ASSERT_TRUE(e.SetData(entry, c.mode, 1u << 20)) << c.mode;
    EXPECT_EQ(e.GetDataSize(), c.data_bytes) << c.mode;
  }
  // The sectors must lie inside the file.
  CIndexBlock e;
  EXPECT_FALSE(e.SetData(entry, 0, 261 * 2048 - 1));
  EXPECT_EQ(Str(e.Reason()), reason::kEntryData);
  EXPECT_FALSE(e.SetData(nullptr, 1, 1u << 20));
  // Written files: 3 sectors in either mode give 5984 bytes, and mode 0 leaves byte 2 empty.
  for (std::uint32_t mode : {0u, 1u}) {
    std::vector<r3iw::List> lists(1);
    lists[0].pictures = {Pic(100)};
    lists[0].pictures[0].min_sectors = 3;
    r3iw::Options opt;
    opt.sector_mode = mode;
    const Bytes file = Make(lists, opt);
    CMemoryR3File mem(file.data(), file.size());
    CR3Block block;
    CListBlockMng table;
    CR3Tables loader;
    ASSERT_TRUE(loader.Load(mem, block, table));
    const CIndexBlock* got = table.Get(0)->Entry(0);
    EXPECT_EQ(got->GetDataSize(), 5984u);
    EXPECT_EQ(got->sector_count_byte, mode == 1 ? 3 : 0);
  }
}

// Lists made by the factory stand before, between and after the recorded ones.
TEST(R3iFormat, GapListsAroundRecordedOnes) {
  struct Gap : CListBlock {};
  const Bytes file = Make(TwoLists());
  CMemoryR3File mem(file.data(), file.size());
  CR3Block block;
  CListBlockMng table;
  CR3Tables loader;
  ASSERT_TRUE(loader.Load(mem, block, table, [] { return std::make_unique<Gap>(); }));
  ASSERT_EQ(table.Count(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(dynamic_cast<Gap*>(table.Get(i)) != nullptr, i % 2 == 0) << i;
    EXPECT_EQ(table.Get(i)->EntryCount(), i == 1 ? 3u : i == 3 ? 2u : 0u) << i;
  }
}

// The command line makes the same file as the library.
TEST(R3iWriterTool, CommandLine) {
  const std::string bin = std::string(std::getenv("QUENLARK_BUILD_DIR")) + "/bin/r3i-writer";
  const std::string jpeg =
      std::string(std::getenv("QUENLARK_SOURCE_DIR")) + "/tests/fuzz/seeds/jpeg_codec_fuzz/baseline.jpg";
  char dir[] = "/tmp/r3i-writer-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string out = std::string(dir) + "/a.r3i";
  EXPECT_EQ(std::system((bin + " --help >/dev/null").c_str()), 0);
  EXPECT_NE(std::system((bin + " " + out + " --damage nonsense " + jpeg + "@1 2>/dev/null").c_str()), 0);
  const std::string cmd = bin + " --mode 0 --index-sum " + out + " --rate 15 " + jpeg + "@100 " + jpeg +
                          "@100.50 --list --stop --zone -330 --time-mode " + jpeg + "@110.25";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<r3iw::List> lists(2);
  lists[0].frame_rate = 15;
  lists[0].pictures = {Pic(100), Pic(100, 50)};
  lists[1].stop_mark = true;
  lists[1].pictures = {Pic(110, 25)};
  lists[1].pictures[0].zone_minutes = -330;
  lists[1].pictures[0].time_mode = true;
  r3iw::Options opt;
  opt.sector_mode = 0;
  opt.index_sum = true;
  EXPECT_EQ(r3i_test::ReadFile(out), Make(lists, opt));
  (void)!std::system(("rm -rf " + std::string(dir)).c_str());
}

// Video items: each access unit of the stream a picture of the current list,
// 1/rate s apart from the item's time, with its preamble; a key unit without
// its parameter sets gets the latest ones put before it.
TEST(R3iWriterTool, VideoStreamItems) {
  const std::string bin = std::string(std::getenv("QUENLARK_BUILD_DIR")) + "/bin/r3i-writer";
  using B = Bytes;
  auto cat = [](std::initializer_list<B> parts) {
    B all;
    for (const B& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // H.264: SPS, PPS, IDR and P slices (first_mb_in_slice 0 each).
  const B sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab}, pps = {0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80};
  const B idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21}, idr2 = {0, 0, 0, 1, 0x65, 0x88, 0x91, 0x07};
  const B p1 = {0, 0, 0, 1, 0x41, 0x9a, 0x02}, p2 = {0, 0, 0, 1, 0x41, 0x9a, 0x04}, p3 = {0, 0, 0, 1, 0x41, 0x9a, 0x06};
  // MPEG-4: VOS, VOL, I-VOP and P-VOP (coding type in the top two bits).
  const B vos = {0, 0, 1, 0xB0, 0x01}, vol = {0, 0, 1, 0x20, 0x08, 0x84};
  const B ivop = {0, 0, 1, 0xB6, 0x10, 0x20}, ivop2 = {0, 0, 1, 0xB6, 0x12, 0x22}, pvop = {0, 0, 1, 0xB6, 0x50, 0x11};
  struct Unit {
    B bytes;
    bool key;
    std::int64_t seconds;
    int hundredths;
  };
  const std::vector<std::vector<Unit>> want = {
      {{cat({sps, pps, idr}), true, 100, 10}, {p1, false, 100, 35}, {p2, false, 100, 60},
       {cat({sps, pps, idr2}), true, 100, 85}, {p3, false, 101, 10}},
      {{cat({vos, vol, ivop}), true, 200, 0}, {pvop, false, 200, 3}, {cat({vos, vol, ivop2}), true, 200, 6}}};
  char dir[] = "/tmp/r3i-writer-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string h264 = std::string(dir) + "/s.264", mpeg4 = std::string(dir) + "/s.m4v",
                    out = std::string(dir) + "/v.r3i";
  auto write = [](const std::string& path, const B& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  };
  write(h264, cat({sps, pps, idr, p1, p2, idr2, p3}));
  write(mpeg4, cat({vos, vol, ivop, pvop, ivop2}));
  // The second list at the default rate of 30: hundredths 0, 3, 6.
  ASSERT_EQ(std::system((bin + " " + out + " --rate 4 " + h264 + "@100.10 --list " + mpeg4 + "@200").c_str()), 0);
  const Bytes file = r3i_test::ReadFile(out);
  CMemoryR3File mem(file.data(), file.size());
  CR3Block block;
  CListBlockMng table;
  CR3Tables loader;
  ASSERT_TRUE(loader.Load(mem, block, table)) << Str(loader.Reason());
  ASSERT_EQ(table.Count(), want.size());
  for (std::size_t l = 0; l < want.size(); ++l) {
    ASSERT_EQ(table.Get(l)->EntryCount(), want[l].size()) << l;
    for (std::size_t k = 0; k < want[l].size(); ++k) {
      SCOPED_TRACE(std::string("list ").append(std::to_string(l)).append(" unit ").append(std::to_string(k)));
      const CIndexBlock* e = table.Get(l)->Entry(k);
      EXPECT_EQ(e->seconds, want[l][k].seconds);
      EXPECT_EQ(e->hundredths, want[l][k].hundredths);
      std::vector<std::uint8_t> unit;
      VideoUnitInfo info;
      ASSERT_EQ(ReadVideoUnit(mem, *e, &unit, &info), VideoRead::kOk);
      EXPECT_EQ(info.codec, l == 0 ? kVideoCodecH264 : kVideoCodecMpeg4);
      EXPECT_EQ(info.key, want[l][k].key);
      EXPECT_EQ(unit, want[l][k].bytes);
    }
  }
  // A stream without an access unit is refused.
  write(h264, sps);
  EXPECT_NE(std::system((bin + " " + out + " " + h264 + "@100 2>/dev/null").c_str()), 0);
  (void)!std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
