// r3i-writer: packs JPEG files into a recorded file, optionally damaged.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "r3i_writer.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: r3i-writer [options] OUTPUT ITEM...\n"
               "Packs JPEG pictures into a recorded file. Items are read in order:\n"
               "  JPEG@SECONDS[.HH]  a picture taken SECONDS after 1970 (UTC), HH hundredths;\n"
               "                     pictures of a list must be given in time order\n"
               "  STREAM.264@SECONDS[.HH]  an H.264 Annex-B stream, STREAM.m4v@... an MPEG-4\n"
               "                     visual stream: each access unit becomes a picture,\n"
               "                     1/rate s apart from that time (parameter sets put\n"
               "                     again before key pictures that lack them)\n"
               "  --list             start a new list (a stretch of recording); the first\n"
               "                     picture starts one; a gap between lists plays as time\n"
               "  --stop             set the stop mark of the current list\n"
               "  --rate N           frame rate of the current list (default 30)\n"
               "  --zone MINUTES     time-zone offset of the following pictures, negative\n"
               "                     west of UTC (default 540)\n"
               "  --time-mode        set the time-mode bit of the following pictures\n"
               "  --sectors N        give the following pictures at least N sectors\n"
               "Options:\n"
               "  --mode 0|1         sector-count mode (default 1: count in entry byte 2;\n"
               "                     0: in the 16-bit field at entry offset 14)\n"
               "  --index-sum        write the INDEXSUM block\n"
               "  --damage KIND      damage the written file, KIND one of:\n");
  for (const r3iw::DamageKind& k : r3iw::DamageKinds()) std::fprintf(out, "      %-17s %s\n", k.name, k.effect);
  std::fprintf(out,
               "  --flip OFFSET      invert the trailer byte at OFFSET (0..2047), leaving the\n"
               "                     checksum as it was\n"
               "  --help             this text\n"
               "Example: r3i-writer out.r3i a.jpg@100 b.jpg@100.50 --list --stop c.jpg@110\n");
}

// Returns false only when the file cannot be opened. An empty file gives true and an empty vector.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Returns the exit status so that main can report an error and leave in one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "r3i-writer: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<r3iw::List> lists;
  r3iw::Options options;
  r3iw::Picture next;  // settings for the following pictures
  std::string output;
  bool new_list = true;
  auto current = [&]() -> r3iw::List& {
    if (new_list) lists.emplace_back(), new_list = false;
    return lists.back();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--list") {
      new_list = true;
    } else if (a == "--stop") {
      current().stop_mark = true;
    } else if (a == "--time-mode") {
      next.time_mode = true;
    } else if (a == "--index-sum") {
      options.index_sum = true;
    } else if (a == "--rate" || a == "--zone" || a == "--sectors" || a == "--mode" || a == "--damage" ||
               a == "--flip") {
      const char* v = value();
      if (!v) return Fail(a + " needs a value");
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      const bool number = *v && *end == 0;
      if (a == "--damage") options.damage = v;
      else if (!number) return Fail(a + ": not a number: " + v);
      else if (a == "--rate") current().frame_rate = static_cast<std::uint16_t>(n);
      else if (a == "--zone") next.zone_minutes = static_cast<int>(n);
      else if (a == "--sectors") next.min_sectors = static_cast<std::uint32_t>(n);
      else if (a == "--mode") options.sector_mode = static_cast<std::uint32_t>(n);
      else options.flip_trailer_bytes.push_back(static_cast<std::uint32_t>(n));
    } else if (a.rfind("--", 0) == 0) {
      return Fail("unknown option " + a + " (see --help)");
    } else if (output.empty()) {
      output = a;
    } else {
      const std::size_t at = a.rfind('@');
      if (at == std::string::npos) return Fail("picture without @time: " + a);
      r3iw::Picture p = next;
      const std::string time = a.substr(at + 1);
      char* end = nullptr;
      p.seconds = std::strtoll(time.c_str(), &end, 10);
      if (end == time.c_str()) return Fail("bad time: " + a);
      if (*end == '.') {
        const char* h = end + 1;
        p.hundredths = static_cast<int>(std::strtol(h, &end, 10));
        if (end - h != 2) return Fail("hundredths need two digits: " + a);
      }
      if (*end) return Fail("bad time: " + a);
      const std::string path = a.substr(0, at);
      if (!ReadFile(path, &p.jpeg)) return Fail("cannot read " + path);
      auto ends_with = [&](const char* tail) {
        const std::string t = tail;
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
      };
      const int codec = ends_with(".264") || ends_with(".h264") ? 2 : ends_with(".m4v") ? 1 : 0;
      if (codec == 0) {
        current().pictures.push_back(std::move(p));
        continue;
      }
      r3iw::List& list = current();
      const int rate = list.frame_rate > 0 ? list.frame_rate : 30;
      const std::int64_t start_cs = p.seconds * 100 + p.hundredths;
      const auto units = codec == 2 ? r3iw::SplitH264(p.jpeg) : r3iw::SplitMpeg4(p.jpeg);
      if (units.empty()) return Fail("no access unit in " + path);
      for (std::size_t k = 0; k < units.size(); ++k) {
        r3iw::Picture v = next;
        v.codec = codec;
        v.key = units[k].key;
        v.jpeg = units[k].bytes;
        const std::int64_t cs = start_cs + static_cast<std::int64_t>(k) * 100 / rate;
        v.seconds = cs / 100;
        v.hundredths = static_cast<int>(cs % 100);
        list.pictures.push_back(std::move(v));
      }
    }
  }
  if (output.empty()) {
    Usage(stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!r3iw::Write(lists, options, &bytes, &error)) return Fail(error);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) return Fail("cannot write " + output);
  return 0;
}
