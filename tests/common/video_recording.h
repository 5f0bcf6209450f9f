// Recorded video fixtures for the tests: ffmpeg's test pattern encoded as an
// elementary stream, packed into an R3I file by r3i-writer's library, and
// ffmpeg's own decode of the stream to match shown pictures against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "r3i_writer.h"

namespace videorec {

inline constexpr int kWidth = 320, kHeight = 240, kRate = 10, kFrames = 20;
inline constexpr std::int64_t kStartSeconds = 1'700'000'000;

struct Recording {
  std::vector<std::vector<std::uint8_t>> reference;  // ffmpeg's decode, top-down RGB
  std::filesystem::path file;
  std::vector<std::size_t> offsets;  // where each access unit of the first list starts in the file
};

// How MakeRecording damages its damage_unit: a preamble length of 1 GB (past
// the unit's sectors), or sectors for 4 MB + 1 bytes with that length (above
// the largest unit read, inside the file).
enum class UnitDamage { kPastItsSectors, kOver4MbInItsSectors };

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file's time of a frame of list `list` (lists lie gap_s apart).
inline std::int64_t FrameMs(int frame, int list = 0, int gap_s = 0) {
  return (kStartSeconds + std::int64_t{list} * (kFrames / kRate + gap_s)) * 1000 + std::int64_t{frame} * 1000 / kRate;
}

// The UTC time text "YYYY/MM/DD hh:mm:ss:mmm" of a time in ms.
inline std::string TimeText(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d:%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// 2 s of the test pattern at kRate pictures a second, GOP 10, no B-pictures,
// recorded as `lists` lists of those pictures gap_s seconds apart (with zone
// 0). damage_unit >= 0 damages that access unit of the first list as
// unit_damage says; writer_damage is one of r3i-writer's damages.
inline bool MakeRecording(const std::filesystem::path& dir, bool h264, Recording* out, int lists = 1, int gap_s = 0,
                          int damage_unit = -1, UnitDamage unit_damage = UnitDamage::kPastItsSectors,
                          const std::string& writer_damage = "") {
  const std::filesystem::path es = dir / (h264 ? "s.264" : "s.m4v"), ref = dir / "ref.rgb";
  const std::string quiet = "ffmpeg -nostdin -loglevel error -y ";
  const std::string encode = h264 ? "-c:v libx264 -tune zerolatency -g 10 -bf 0 -pix_fmt yuv420p -f h264 "
                                  : "-c:v mpeg4 -g 10 -bf 0 -q:v 3 -f m4v ";
  if (std::system((quiet + "-f lavfi -i testsrc2=size=320x240:rate=10 -t 2 " + encode + es.string()).c_str()) != 0)
    return false;
  if (std::system((quiet + "-i " + es.string() + " -f rawvideo -pix_fmt rgb24 " + ref.string()).c_str()) != 0)
    return false;
  const std::vector<std::uint8_t> all = ReadBytes(ref);
  const std::size_t bytes = kWidth * kHeight * 3;
  out->reference.clear();
  for (std::size_t at = 0; at + bytes <= all.size(); at += bytes) out->reference.emplace_back(&all[at], &all[at] + bytes);
  const auto units = h264 ? r3iw::SplitH264(ReadBytes(es)) : r3iw::SplitMpeg4(ReadBytes(es));
  if (units.size() != static_cast<std::size_t>(kFrames) || out->reference.size() != units.size()) return false;
  std::vector<r3iw::List> written(static_cast<std::size_t>(lists));
  for (int l = 0; l < lists; ++l) {
    written[static_cast<std::size_t>(l)].frame_rate = kRate;
    for (std::size_t k = 0; k < units.size(); ++k) {
      r3iw::Picture p;
      p.jpeg = units[k].bytes;
      p.codec = h264 ? 2 : 1;
      p.key = units[k].key;
      p.zone_minutes = 0;
      const std::int64_t ms = FrameMs(static_cast<int>(k), l, gap_s);
      p.seconds = ms / 1000;
      p.hundredths = static_cast<int>(ms % 1000 / 10);
      written[static_cast<std::size_t>(l)].pictures.push_back(std::move(p));
    }
  }
  constexpr std::uint32_t kOver4Mb = (4u << 20) + 1;
  const bool oversize = damage_unit >= 0 && unit_damage == UnitDamage::kOver4MbInItsSectors;
  if (oversize) written[0].pictures[static_cast<std::size_t>(damage_unit)].min_sectors = (kOver4Mb + 160) / 2048 + 1;
  out->offsets.clear();
  std::size_t at = 0;
  for (const r3iw::Picture& p : written[0].pictures) out->offsets.push_back(at), at += r3iw::SectorsFor(p) * 2048;
  std::vector<std::uint8_t> file;
  std::string error;
  r3iw::Options options;
  options.damage = writer_damage;
  if (oversize) options.sector_mode = 0;  // more sectors than the entry's count byte holds
  if (!r3iw::Write(written, options, &file, &error)) return false;
  if (damage_unit >= 0) {
    // The length field of the unit's preamble, at its first sector (big-endian).
    std::uint8_t* length = &file[out->offsets[static_cast<std::size_t>(damage_unit)] + 4];
    if (oversize) {
      for (int b = 0; b < 4; ++b) length[b] = static_cast<std::uint8_t>(kOver4Mb >> (24 - 8 * b));
    } else {
      length[0] = 0x40;
    }
  }
  out->file = dir / "rec.r3i";
  std::ofstream(out->file, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return true;
}

// PSNR of a top-down RGB picture against a reference frame.
inline double Psnr(const std::vector<std::uint8_t>& rgb, const std::vector<std::uint8_t>& ref) {
  if (rgb.size() != ref.size() || rgb.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const double d = double(rgb[i]) - double(ref[i]);
    sum += d * d;
  }
  const double mse = sum / double(rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The reference frame a picture is: the best match, at least 35 dB; -1 for none.
inline int FrameOf(const Recording& r, const std::vector<std::uint8_t>& rgb) {
  int best = -1;
  double best_db = 0;
  for (std::size_t i = 0; i < r.reference.size(); ++i) {
    const double db = Psnr(rgb, r.reference[i]);
    if (db > best_db) best_db = db, best = static_cast<int>(i);
  }
  return best_db >= 35 ? best : -1;
}

// A bottom-up B, G, R, 0 picture of kWidth x kHeight as top-down RGB.
inline std::vector<std::uint8_t> RgbOfBottomUp(const std::vector<std::uint8_t>& bgr0) {
  std::vector<std::uint8_t> rgb;
  if (bgr0.size() != static_cast<std::size_t>(kWidth) * kHeight * 4) return rgb;
  rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = kHeight - 1; y >= 0; --y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &bgr0[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  return rgb;
}

}  // namespace videorec
