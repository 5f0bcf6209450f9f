// camsim: a simulated network camera and recorder on 127.0.0.1 for tests and
// demonstrations. See --help and docs/camsim.md.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "http_request.h"
#include "picture_header.h"
#include "server.h"

namespace {

// The ranges quoted here are repeated in the NumberArg calls in main, so change both together.
// Main sets no defaults itself: an option that is not given leaves the member as ServerConfig or
// RecordingLayout initialises it.
constexpr const char kHelp[] = R"(usage: camsim [options]

A simulated camera and recorder serving HTTP/1.1 on 127.0.0.1 only.
The first line on stdout is "camsim listening on http://127.0.0.1:PORT".
Every request is logged on stderr as one line "PATH QUERY" (QUERY empty
when there is none; the separating space stays).

Options:
  --port P            port to listen on; 0 or absent: a free port
  --rate VALUE        value of the /rate reply (default ALL; digits are tenths
                      of frames per second, e.g. 150 for 15.0)
  --fps N             live rate when /live gives no fps (default 10, 1..120)
  --cycle N           frame numbers run 0..N-1 and repeat (default 100)
  --channel N         channel item and rate key channel (default 1, 0..99)
  --size WxH          picture size when a request gives none (default 640x480)
  --tz +HH:MM|-HH:MM  time zone sent with every picture (default +00:00)
  --jpeg FILE...      serve these JPEG files in turn instead of the test pattern
                      (the size option of requests is then ignored)
  --preload           encode the cycle's pattern pictures at --size before
                      listening (otherwise each is encoded on first use)
  --metadata FILE     picture k (record number - 1) also carries line
                      k mod (lines) of FILE after its blocks: whitespace-
                      separated whole items in hex, sent as written; an
                      empty line adds nothing
  --record-frames N   pictures in the recording (default 300)
  --record-gap-after K  a gap in time after the first K recorded
                      pictures (default 0: none)
  --record-gap-seconds S  the length of that gap (default 60)
  --help              this text

URLs:
  /live[?fps=N&size=WxH&blocks=LIST&skip=N]
      Live push stream: multipart/x-mixed-replace;boundary=myboundary, each part
      "--myboundary", Content-Type image/jpeg, Content-Length, the picture, CRLF.
      Paced at fps (fps=0: unpaced, as fast as the client reads); skip=N (also SKIP=N, or "/live&SKIP=N") sends every
      (N+1)-th frame. Frame number n mod cycle, record number n+1, status 1 = 1.
  /pull?session=ID&start=YYYYMMDDhhmmss&dir=fwd|rev[&size=WxH&blocks=LIST]
      One recorded picture per request. The recording: --record-frames pictures,
      10 per second from 2021-06-01 00:00:00 UTC (record number = index + 1).
      Each session keeps a cursor: its first request (or one with a new start)
      serves the first picture at or after start (fwd) or the last at or before
      it (rev); each further request the next one in the request's direction.
      Without session no cursor is kept; without start the recording's first
      (fwd) or last (rev) picture. Status 1: 32 recorded picture, 33 record gap
      (first picture after a gap in time, in this direction), 34 end of list
      (last picture in this direction). Past the end: FF D8 and the header
      segment only, image exist 0, status 1 = 34. Status 2: 0 fwd, 1 rev.
  /still[?size=WxH&blocks=LIST&frame=N]   one live picture (frame=N: of frame number N)
  /rate    the live-rate reply "LIVE_RATE_<channel, 2 digits>CH=<--rate value>"
  /stop    the stop request: 200, empty body
  anything else: 404

Pictures carry one JPEG comment segment (FF FE) right after FF D8 with the items
4 channel, 5 compression (1), 6 data size (bytes of the JPEG without the
segment), 7 time (seconds UTC, tz sign, hours, minutes, time mode 0), 8 frame
number, 9 frame rate (whole fps), 10 hundredths, 11 record number (64-bit),
12 image exist, 13 status 1 and 2, then the blocks asked for in LIST, a comma
list of 14 (objects), 15 (faces), 19 (tracking), 24 (fish-eye), 25 (sound),
33 (line crossing); their content moves with the frame.
)";

// Exit status 2 marks a command-line mistake, while main returns 1 when an exception ends the
// setup or the serving. It does not return, so callers need no branch after it.
[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "camsim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// Reads the word after option i as a number and moves i onto it, so the loop's own ++i then
// reaches the next option. With "--fps 25" at i = 1, i becomes 2 and the loop continues at 3.
long NumberArg(int argc, char** argv, int& i, long min_value, long max_value) {
  if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
  auto v = camsim::ParseLong(argv[i + 1]);
  // argv[i] still names the option in this message because i moves only after the check.
  if (!v || *v < min_value || *v > max_value) Usage(std::string("bad value for ") + argv[i]);
  ++i;
  return *v;
}

// Takes the next word whatever it starts with, which a zone such as "-03:30" needs.
std::string TextArg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) Usage(std::string(argv[i]) + " needs a value");
  return argv[++i];
}

// The lines of a --metadata file, each parsed and within the segment.
void ReadSideData(const std::string& path, camsim::ServerConfig& config) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Usage("cannot read " + path);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  std::fclose(f);
  const size_t limit = camsim::MaxSideDataBytes();
  size_t line_no = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ++line_no;
    camsim::Bytes bytes;
    if (!camsim::ParseSideDataLine(std::string_view(text).substr(at, end - at), bytes))
      Usage(std::string("bad hex in --metadata line ").append(std::to_string(line_no)));
    if (bytes.size() > limit)
      Usage(std::string("--metadata line ").append(std::to_string(line_no)).append(" overflows the header segment"));
    config.side_data_lines.push_back(std::move(bytes));
    at = end + 1;
  }
}

// "+HH:MM" or "-HH:MM" into the zone fields of config.
bool ParseZone(const std::string& s, camsim::ServerConfig& config) {
  // The fixed length of six puts the digits at 1..2 and 4..5, so "+5:30" is refused.
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  // A part that is no number becomes -1 and fails the range check below. config is written only
  // once both parts have passed: "-03:30" gives sign 1, hours 3, minutes 30.
  long hh = camsim::ParseLong(std::string_view(s).substr(1, 2)).value_or(-1);
  long mm = camsim::ParseLong(std::string_view(s).substr(4, 2)).value_or(-1);
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return false;
  config.tz_sign = s[0] == '-' ? 1 : 0;
  config.tz_hours = static_cast<uint8_t>(hh);
  config.tz_minutes = static_cast<uint8_t>(mm);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  camsim::ServerConfig config;
  camsim::RecordingLayout layout;
  std::vector<std::string> files;
  bool preload = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--port") {
      config.port = static_cast<int>(NumberArg(argc, argv, i, 0, 65535));
    } else if (a == "--rate") {
      config.rate = TextArg(argc, argv, i);
    } else if (a == "--fps") {
      config.fps = static_cast<int>(NumberArg(argc, argv, i, 1, 120));
    } else if (a == "--cycle") {
      config.cycle = static_cast<int>(NumberArg(argc, argv, i, 1, 65536));
    } else if (a == "--channel") {
      config.channel = static_cast<int>(NumberArg(argc, argv, i, 0, 99));
    } else if (a == "--size") {
      if (!camsim::ParseSize(TextArg(argc, argv, i), config.width, config.height))
        Usage("bad value for --size");
    } else if (a == "--tz") {
      if (!ParseZone(TextArg(argc, argv, i), config)) Usage("bad value for --tz");
    } else if (a == "--jpeg") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) files.push_back(argv[++i]);
      if (files.empty()) Usage("--jpeg needs at least one file");
    } else if (a == "--preload") {
      preload = true;
    } else if (a == "--metadata") {
      ReadSideData(TextArg(argc, argv, i), config);
    } else if (a == "--record-frames") {
      layout.frames = static_cast<int>(NumberArg(argc, argv, i, 1, 10000000));
    } else if (a == "--record-gap-after") {
      layout.gap_after = static_cast<int>(NumberArg(argc, argv, i, 0, 10000000));
    } else if (a == "--record-gap-seconds") {
      layout.gap_seconds = static_cast<int>(NumberArg(argc, argv, i, 1, 86400));
    } else {
      Usage("unknown option " + a);
    }
  }
  try {
    camsim::PictureSource pictures;
    if (!files.empty()) pictures.LoadFiles(files);
    if (preload && files.empty())
      for (int frame = 0; frame < config.cycle; ++frame) pictures.Get(frame, config.width, config.height);
    camsim::Recorder recorder(layout);
    camsim::Server server(config, pictures, recorder);
    int port = server.Listen();
    std::printf("camsim listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "camsim: %s\n", e.what());
    return 1;
  }
}
