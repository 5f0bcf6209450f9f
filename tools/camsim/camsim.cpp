// camsim: a simulated network camera on 127.0.0.1 for tests and demos.
//
// Pictures are a test pattern drawn as a function of the frame number (its last
// two digits drawn large, a bar that moves with it), JPEG-encoded once per
// size and frame-number cycle and then served from memory; or the JPEG files
// given with --jpeg. Every picture carries a header comment segment of typed
// items right after its start-of-image marker. Each request is logged on stderr
// as "PATH QUERY".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE

namespace {

// Answers HTTP requests on loopback, with one detached thread and one request per connection.
// Serve splits the request target into path and query, then sends a single sized reply or hands
// the socket to ServeLive, which streams until a send fails. Picture supplies the JPEG bytes from
// a cache guarded by a mutex, and WithHeader builds a new string for each reply with current
// header items inserted. The command-line settings are stored before the first connection thread
// starts and only read afterwards, so they need no lock.
constexpr int kCycle = 100;  // distinct pictures per size: the frame number's last two digits
constexpr int kMaxSide = 4096;

const char kHelp[] =
    "usage: camsim [--port P] [--rate TEXT] [--jpeg FILE...]\n"
    "  --port P      listen on 127.0.0.1:P (0 or absent: a free port)\n"
    "  --rate TEXT   the live-rate value that /rate reports (default 300, tenths of fps; or ALL)\n"
    "  --jpeg FILE.. serve these JPEG files in turn instead of the test pattern\n"
    "The first output line is \"camsim listening on http://127.0.0.1:PORT\".\n"
    "URLs:\n"
    "  /live[?fps=N&size=WxH&blocks=LIST&SKIP=K]\n"
    "      endless multipart reply, parts begin \"--myboundary\"; fps 1..1000 (default 30,\n"
    "      0: unpaced); size default 640x480; blocks: comma list of side-data block types\n"
    "      (14,15,19,24,25,33) to add to every picture; SKIP=K sends every (K+1)-th frame\n"
    "  /still[?size=WxH]   one picture\n"
    "  /rate[?CAM=N]       \"LIVE_RATE_%02dCH=\" followed by the --rate value\n"
    "  /stop               the stop request: \"OK\"\n"
    "Header items of every picture: channel (4), time with zone +09:00 (7), hundredths\n"
    "(10), frame number (8), frame rate (9), record number (11), image exist (12),\n"
    "status 1 = 1 and status 2 = 0 (13).\n";

std::string g_rate = "300";
std::vector<std::string> g_files;  // --jpeg pictures
std::mutex g_log_mutex;

// Connection threads log concurrently. The lock spans write and flush, so one request's line is
// out before the next begins.
void Log(const std::string& path, const std::string& query) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fprintf(stderr, "%s %s\n", path.c_str(), query.c_str());
  std::fflush(stderr);
}

// ---- test pattern

// Seven-segment digit masks: a b c d e f g.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Paints the half-open rectangle [x0, x1) by [y0, y1) in grey level v, the same value for all
// three channels.
void FillRect(std::vector<uint8_t>& rgb, int w, int h, int x0, int y0, int x1, int y1, uint8_t v) {
  // Clipping keeps the writes inside rgb, so callers may pass rectangles that hang over the edge;
  // one wholly outside leaves the loops nothing to do.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) std::memset(&rgb[(static_cast<size_t>(y) * w + x) * 3], v, 3);
}

// The digit indexes a table of ten, so it must be 0 to 9. Bits 0 to 5 run clockwise from the top
// stroke, and bit 6 is the middle one.
void DrawDigit(std::vector<uint8_t>& rgb, int w, int h, int digit, int x, int y, int dw, int dh) {
  // At least one pixel, for small pictures: at 16x16 the digit is 4 wide and 4 / 6 would give 0.
  const int t = std::max(dw / 6, 1);
  const uint8_t m = kSegments[digit];
  const int mid = y + dh / 2;
  if (m & 0x01) FillRect(rgb, w, h, x, y, x + dw, y + t, 255);
  if (m & 0x02) FillRect(rgb, w, h, x + dw - t, y, x + dw, mid, 255);
  if (m & 0x04) FillRect(rgb, w, h, x + dw - t, mid, x + dw, y + dh, 255);
  if (m & 0x08) FillRect(rgb, w, h, x, y + dh - t, x + dw, y + dh, 255);
  if (m & 0x10) FillRect(rgb, w, h, x, mid, x + t, y + dh, 255);
  if (m & 0x20) FillRect(rgb, w, h, x, y, x + t, mid, 255);
  // Splitting the thickness this way keeps it exact for odd values: 5 covers mid - 2 up to, but
  // not including, mid + 3.
  if (m & 0x40) FillRect(rgb, w, h, x, mid - t / 2, x + dw, mid + t - t / 2, 255);
}

std::vector<uint8_t> Pattern(int w, int h, int number) {
  static const uint8_t bars[8][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                     {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {16, 16, 16}};
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // The column index x * 8 / w runs from 0 to 7 for every x below w; at width 640, x = 639 gives
  // 7.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(&rgb[(static_cast<size_t>(y) * w + x) * 3], bars[x * 8 / w], 3);
  // The bar moves right as the number grows and starts over after 99. At width 640, number 37 puts
  // it at x = 236, 6 pixels wide.
  const int bar_x = (number % kCycle) * w / kCycle;
  FillRect(rgb, w, h, bar_x, h - h / 12, bar_x + std::max(w / kCycle, 2), h, 255);
  // At 640x480 this gives digits of 120 by 240 with a gap of 30, starting at x = 185 and x = 335.
  // In tall, narrow pictures x0 turns negative, and the clipping in FillRect takes care of it.
  const int dh = h / 2, dw = dh / 2, gap = dw / 4;
  const int x0 = (w - 2 * dw - gap) / 2, y0 = (h - dh) / 2;
  FillRect(rgb, w, h, x0 - gap, y0 - gap, x0 + 2 * dw + 2 * gap, y0 + dh + gap, 0);
  DrawDigit(rgb, w, h, (number / 10) % 10, x0, y0, dw, dh);
  DrawDigit(rgb, w, h, number % 10, x0 + dw + gap, y0, dw, dh);
  return rgb;
}

std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal libjpeg error, so no error return follows
  // these calls.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer of size 0 tells jpeg_mem_dest to allocate one and enlarge it as needed. It then
  // belongs to the caller, and jpeg_destroy_compress does not free it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that has to be set first, and the quality
  // call has to come after them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  // Pointer and size are final only after this call, so the copy into the string waits for it.
  jpeg_finish_compress(&c);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return jpeg;
}

// The encoded picture for frame number n at w x h (cached).
const std::string& Picture(int w, int h, uint32_t n) {
  // The lock is held through encoding, so two threads never encode the same picture twice. The
  // returned reference outlives the lock: map nodes do not move, each vector is sized once, and a
  // filled entry is not written again.
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::vector<std::string>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  // Given files replace the pattern for every requested size, so w and h have no effect here.
  if (!g_files.empty()) return g_files[n % g_files.size()];
  auto& pictures = cache[{w, h}];
  if (pictures.empty()) pictures.resize(kCycle);
  // Frames 37, 137 and 237 share entry 37, so a size costs at most 100 encodings however long a
  // stream runs.
  std::string& p = pictures[n % kCycle];
  if (p.empty()) p = EncodeJpeg(Pattern(w, h, static_cast<int>(n % kCycle)), w, h);
  return p;
}

// ---- header items

void Put16(std::string& s, uint32_t v) {
  // High byte first: 0x1234 is written as 12 34. Put32 keeps the same order by sending its upper
  // half first.
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}
void Item(std::string& s, uint32_t type, const std::string& value) {
  Put16(s, type);
  // The length counts the item's own 4 bytes of type and length, so a 2-byte value is stored with
  // length 6.
  Put16(s, static_cast<uint32_t>(value.size() + 4));
  s += value;
}
std::string Be16(uint32_t v) {
  std::string s;
  Put16(s, v);
  return s;
}

// Side-data block payload sizes within their limits.
size_t BlockPayload(int type) {
  // Payload only; Item adds its 4 bytes on top, so the default of 60 makes a 64-byte block.
  switch (type) {
    case 24: return 28;
    case 25: return 4;
    default: return 60;
  }
}

// The picture with a header segment after its start-of-image marker.
std::string WithHeader(const std::string& jpeg, uint32_t frame, int fps, const std::vector<int>& blocks) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::string items;
  Item(items, 4, Be16(1));
  std::string time;
  // The seconds count from the UTC epoch and are not shifted; the zone is only stated in the bytes
  // that follow, 9 hours and 0 minutes.
  Put32(time, static_cast<uint32_t>(ms / 1000));
  time += '\0';  // zone sign: plus
  time += '\x09';
  time += '\0';
  time += '\0';  // time mode
  Item(items, 7, time);
  // Milliseconds within the second, cut to hundredths: 567 ms gives 56.
  Item(items, 10, Be16(static_cast<uint32_t>(ms % 1000 / 10)));
  // Only 16 bits fit here, so the number returns to 0 at frame 65536, while the record item below
  // carries all 32 bits.
  Item(items, 8, Be16(frame & 0xFFFF));
  Item(items, 9, Be16(static_cast<uint32_t>(fps)));
  std::string record;
  Put32(record, 0);
  Put32(record, frame);
  Item(items, 11, record);
  Item(items, 12, Be16(1));
  // The explicit length is needed because the second byte is zero; without it the string would end
  // after the first.
  Item(items, 13, std::string("\x01\x00", 2));
  for (int type : blocks) {
    std::string value(BlockPayload(type), '\0');
    // The bytes count up from the frame number and wrap at 256, so the contents differ from one
    // frame to the next: frame 250 has 4 at index 10.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>((frame + i) & 0xFF);
    Item(items, static_cast<uint32_t>(type), value);
  }
  // The first two bytes are the start-of-image marker, which must stay in front; the comment
  // marker FF FE goes directly after it.
  std::string out = jpeg.substr(0, 2);
  out += "\xFF\xFE";
  // A JPEG segment length includes its own two bytes but not the marker. Without side-data blocks
  // the items take 60 bytes and the length reads 62.
  Put16(out, static_cast<uint32_t>(items.size() + 2));
  out += items;
  out += jpeg.substr(2);
  return out;
}

// ---- HTTP

std::map<std::string, std::string> ParseQuery(const std::string& q) {
  std::map<std::string, std::string> m;
  std::stringstream ss(q);
  std::string kv;
  while (std::getline(ss, kv, '&')) {
    const size_t eq = kv.find('=');
    // A key without "=" gets an empty value, and a repeated key keeps its last one. Percent
    // escapes are not decoded.
    m[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  return m;
}

// A missing or empty value gives def; anything else is parsed and clamped to lo..hi. Text that is
// not a number parses as 0, so fps=abc means unpaced, and fps=5000 becomes 1000.
int IntParam(const std::map<std::string, std::string>& q, const std::string& key, int def, int lo, int hi) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return def;
  const long v = std::strtol(it->second.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, lo, hi));
}

void Size(const std::map<std::string, std::string>& q, int& w, int& h) {
  w = 640, h = 480;
  auto it = q.find("size");
  if (it == q.end()) return;
  // Both sides must be within 16 to kMaxSide, or the default stays as a whole: 800x10 yields
  // 640x480, not 800x480.
  int a = 0, b = 0;
  if (std::sscanf(it->second.c_str(), "%dx%d", &a, &b) == 2 && a >= 16 && b >= 16 && a <= kMaxSide && b <= kMaxSide)
    w = a, h = b;
}

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may accept only part of the data, so the loop goes on from the offset. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE.
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Any code other than 200 is worded as Not Found. The send result is not needed, since the caller
// closes the connection next either way.
void Reply(int fd, int code, const char* type, const std::string& body) {
  std::string head = "HTTP/1.0 " + std::to_string(code) + (code == 200 ? " OK" : " Not Found") +
                     "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  SendAll(fd, head + body);
}

void ServeLive(int fd, const std::map<std::string, std::string>& q) {
  int w, h;
  Size(q, w, h);
  const int fps = IntParam(q, "fps", 30, 0, 1000);
  const int skip = IntParam(q, "SKIP", 0, 0, 1000);
  std::vector<int> blocks;
  // Unknown types are dropped without an error; order and repeats in the list are kept.
  if (auto it = q.find("blocks"); it != q.end()) {
    std::stringstream ss(it->second);
    std::string t;
    while (std::getline(ss, t, ','))
      if (int type = std::atoi(t.c_str()); type == 14 || type == 15 || type == 19 || type == 24 || type == 25 || type == 33)
        blocks.push_back(type);
  }
  if (!SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n"
                   "Connection: close\r\n\r\n"))
    return;
  // Skipped frames stretch the period, so the picture content keeps real-time speed: fps=30 with
  // SKIP=2 sends frames 0, 3, 6 and so on, 100 ms apart. The separate case for 0 also avoids
  // dividing by it.
  const auto period = fps == 0 ? std::chrono::microseconds(0) : std::chrono::microseconds(1000000 * (skip + 1) / fps);
  auto due = std::chrono::steady_clock::now();
  for (uint32_t frame = 0;; frame += static_cast<uint32_t>(skip + 1)) {
    const std::string picture = WithHeader(Picture(w, h, frame), frame, fps, blocks);
    const std::string part = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(picture.size()) + "\r\n\r\n" + picture + "\r\n";
    // The only way out of the loop: the client has gone or the socket failed. Serve then closes
    // the descriptor.
    if (!SendAll(fd, part)) return;
    if (fps != 0) {
      // The deadline advances from the previous deadline, not from the current time, so encoding
      // and sending delays do not add up; after a slow send the next sleeps return at once until
      // the stream has caught up.
      due += period;
      std::this_thread::sleep_until(due);
    }
  }
}

void Serve(int fd) {
  std::string request;
  char buf[4096];
  // Reads up to the blank line that ends the headers, and starts no further read once 65536 bytes
  // are in. A request cut short by the peer is still parsed from what arrived.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  const size_t sp1 = request.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : request.find(' ', sp1 + 1);
  // The target lies between the first two spaces of the request; without both, the connection is
  // closed with no reply. The method before it is not checked.
  if (sp2 == std::string::npos) {
    close(fd);
    return;
  }
  const std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t qm = target.find('?');
  const std::string path = target.substr(0, qm);
  const std::string query = qm == std::string::npos ? "" : target.substr(qm + 1);
  Log(path, query);
  const auto q = ParseQuery(query);
  if (path == "/live") {
    ServeLive(fd, q);
  } else if (path == "/still") {
    int w, h;
    Size(q, w, h);
    // A still is always frame 0, and its frame-rate item reads 0.
    Reply(fd, 200, "image/jpeg", WithHeader(Picture(w, h, 0), 0, 0, {}));
  } else if (path == "/rate") {
    char key[64];
    // The clamp to 0..99 keeps the number at two digits: CAM=3 with the default rate answers
    // LIVE_RATE_03CH=300.
    std::snprintf(key, sizeof key, "LIVE_RATE_%02dCH=", IntParam(q, "CAM", 1, 0, 99));
    Reply(fd, 200, "text/plain", key + g_rate);
  } else if (path == "/stop") {
    Reply(fd, 200, "text/plain", "OK");
  } else {
    Reply(fd, 404, "text/plain", "not found");
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--rate" && i + 1 < argc) {
      g_rate = argv[++i];
    } else if (a == "--jpeg") {
      // File names are taken up to the next argument that starts with "-", so other options may
      // follow the list.
      while (i + 1 < argc && argv[i + 1][0] != '-') {
        std::ifstream in(argv[++i], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // WithHeader cuts each picture after its first two bytes, so these must be the
        // start-of-image marker. A file that cannot be read yields no data and is rejected here as
        // well.
        if (data.size() < 4 || static_cast<unsigned char>(data[0]) != 0xFF || static_cast<unsigned char>(data[1]) != 0xD8) {
          std::fprintf(stderr, "camsim: %s is not a JPEG file\n", argv[i]);
          return 2;
        }
        g_files.push_back(std::move(data));
      }
    } else {
      std::fprintf(stderr, "camsim: unknown argument %s\n%s", a.c_str(), kHelp);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Lets a restarted camsim bind the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    std::perror("camsim: listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  // With port 0 the system picks a free port at bind time; reading the address back is how the
  // printed line learns it.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  Picture(640, 480, 0);  // the default size is encoded before the first client
  // The remaining pictures of the default size are encoded before the line below is printed, so
  // whoever waits for that line finds them ready. With --jpeg these calls return at once.
  for (uint32_t n = 1; n < kCycle; ++n) Picture(640, 480, n);
  std::printf("camsim listening on http://127.0.0.1:%d\n", ntohs(addr.sin_port));
  // Standard output is fully buffered when it goes to a pipe, and a parent process reading it
  // would otherwise wait for the port in vain.
  std::fflush(stdout);
  while (true) {
    const int fd = accept(s, nullptr, nullptr);
    if (fd < 0) continue;
    // Turns off Nagle's algorithm, so the tail of a part is not held back until earlier data is
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The thread takes over fd and closes it in Serve. Nothing joins it, as this loop runs until
    // the process is ended.
    std::thread(Serve, fd).detach();
  }
}
