// The recorder's GOP replies as the HTTP receiver parses them: whole parts
// whatever the chunking, lying or garbled parts dropped and counted, and the
// parser resynchronised on the next part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recorder_reply.h"

namespace {

using namespace quenlark::filters;

void Be16(std::vector<uint8_t>& out, uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Be32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void Item(std::vector<uint8_t>& out, uint16_t type, const std::vector<uint8_t>& value) {
  Be16(out, type);
  Be16(out, static_cast<uint32_t>(value.size() + 4));
  out.insert(out.end(), value.begin(), value.end());
}

// A part of frame number n with a unit of `unit_bytes` bytes (0: past the edge).
std::vector<uint8_t> Part(uint16_t n, size_t unit_bytes, uint8_t codec = 2) {
  std::vector<uint8_t> items;
  Item(items, 8, {0, uint8_t(n)});
  Item(items, 7, {0x60, 0xB5, 0x78, 0x80, 0, 0, 0, 0});
  Item(items, 13, {32, 0});
  Item(items, 40, {'c', 'a', 'm'});
  Item(items, 41, {codec});
  Item(items, 42, {uint8_t(n % 10 == 0)});
  Item(items, 99, {1, 2, 3});  // an item of another kind: skipped
  std::vector<uint8_t> part = {'Q', 'V', 'A', 'U'};
  Be32(part, static_cast<uint32_t>(items.size()));
  Be32(part, static_cast<uint32_t>(unit_bytes));
  part.insert(part.end(), items.begin(), items.end());
  for (size_t i = 0; i < unit_bytes; ++i) part.push_back(uint8_t(n + i));
  return part;
}

std::vector<RecordedUnit> FeedAll(const std::vector<uint8_t>& body, size_t chunk, RecorderReplyParser& parser) {
  std::vector<RecordedUnit> parts;
  for (size_t at = 0; at < body.size(); at += chunk) parser.Feed(body.data() + at, std::min(chunk, body.size() - at), &parts);
  return parts;
}

TEST(RecorderReply, WholePartsWhateverTheChunks) {
  std::vector<uint8_t> body;
  for (uint16_t n : {10, 11, 12}) {
    const auto p = Part(n, 3000);
    body.insert(body.end(), p.begin(), p.end());
  }
  const auto edge = Part(13, 0);
  body.insert(body.end(), edge.begin(), edge.end());
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, body.size()}) {
    SCOPED_TRACE(chunk);
    RecorderReplyParser parser;
    const auto parts = FeedAll(body, chunk, parser);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].frame_number, 10);
    EXPECT_TRUE(parts[0].key);
    EXPECT_FALSE(parts[1].key);
    EXPECT_EQ(parts[2].unit.size(), 3000u);
    EXPECT_EQ(parts[2].unit[5], uint8_t(12 + 5));
    EXPECT_EQ(parts[1].camera_name, "cam");
    EXPECT_EQ(parts[1].seconds, 0x60B57880);
    EXPECT_EQ(parts[1].status1, 32);
    EXPECT_TRUE(parts[3].unit.empty());
    EXPECT_EQ(parser.dropped(), 0u);
    EXPECT_EQ(parser.pending_bytes(), 0u);
  }
}

TEST(RecorderReply, LyingAndGarbledPartsAreDroppedAndTheNextOneTaken) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bad;
  };
  std::vector<uint8_t> lying = {'Q', 'V', 'A', 'U'};
  Be32(lying, 16);
  Be32(lying, 0x7FFFFFFF);  // a unit past the limit
  std::vector<uint8_t> bad_item = Part(1, 8);
  bad_item[12 + 2] = 0xFF;  // the first item's length runs past the items
  const std::vector<Case> cases = {
      {"garbage", {1, 2, 3, 'Q', 'V', 9}},
      {"lying lengths", lying},
      {"bad item", bad_item},
      {"unknown codec", Part(2, 8, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> body = c.bad;
    const auto good = Part(20, 100);
    body.insert(body.end(), good.begin(), good.end());
    RecorderReplyParser parser;
    const auto parts = FeedAll(body, 5, parser);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].frame_number, 20);
    EXPECT_GE(parser.dropped(), 1u);
  }
  // A reply cut short keeps what it had of the last part, for the caller to count.
  RecorderReplyParser parser;
  const auto part = Part(3, 50);
  const std::vector<uint8_t> cut(part.begin(), part.end() - 10);
  EXPECT_TRUE(FeedAll(cut, 64, parser).empty());
  EXPECT_GT(parser.pending_bytes(), 0u);
}

}  // namespace
