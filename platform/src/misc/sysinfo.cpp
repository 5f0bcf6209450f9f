#include "plat/sysinfo.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace plat {

int GetNumberOfProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

constexpr std::size_t kMaxNameBytes = 127;
constexpr std::size_t kMaxPackages = 10;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal number at the start of s (after blanks), at most max; false
// without digits. *rest is what follows it.
bool ReadNumber(std::string_view s, std::uint64_t max, std::uint64_t* value, std::string_view* rest = nullptr) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const std::size_t start = i;
  std::uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    v = v > (max - d) / 10 ? max : v * 10 + d;
  }
  if (i == start) return false;
  *value = v;
  if (rest) *rest = s.substr(i);
  return true;
}

// Takes the first line off text.
std::string_view NextLine(std::string_view* text) {
  const std::size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return line;
}

class RealProcReader : public ProcReader {
 public:
  bool ReadCpuInfo(std::string* text) override { return Read("/proc/cpuinfo", text); }
  bool ReadStat(std::string* text) override { return Read("/proc/stat", text); }

 private:
  static bool Read(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return !text->empty();
  }
};

// The once-a-second reader of /proc/stat, and the test reader in its place.
class Sampler {
 public:
  ~Sampler() { StopThread(); }

  void SetReader(ProcReader* reader) {
    StopThread();
    std::lock_guard<std::mutex> hold(mutex_);
    injected_ = reader;
    have_last_ = have_pair_ = false;
  }

  ProcReader& reader() {
    std::lock_guard<std::mutex> hold(mutex_);
    return injected_ ? *injected_ : real_;
  }

  // The last two readings; false when there are none.
  bool Readings(std::map<int, CpuTimes>* before, std::map<int, CpuTimes>* after) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (injected_) {
      ProcReader* r = injected_;
      hold.unlock();
      return Read(*r, before) && Read(*r, after);
    }
    if (!thread_.joinable()) {
      hold.unlock();
      std::map<int, CpuTimes> a, b;
      const bool ok = Read(real_, &a);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bool ok2 = ok && Read(real_, &b);
      hold.lock();
      if (!thread_.joinable() && !injected_) {
        if (ok2) before_ = std::move(a), after_ = std::move(b), have_pair_ = have_last_ = true;
        stop_ = false;
        thread_ = std::thread([this] { Loop(); });
      }
    }
    if (!have_pair_) return false;
    *before = before_;
    *after = after_;
    return true;
  }

 private:
  static bool Read(ProcReader& r, std::map<int, CpuTimes>* times) {
    std::string text;
    if (!r.ReadStat(&text)) return false;
    *times = ParseProcStat(text);
    return !times->empty();
  }

  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_) {
      if (wake_.wait_for(hold, std::chrono::seconds(1), [this] { return stop_; })) break;
      hold.unlock();
      std::map<int, CpuTimes> now;
      const bool ok = Read(real_, &now);
      hold.lock();
      if (!ok) {
        have_last_ = have_pair_ = false;
        continue;
      }
      before_ = std::move(after_);
      after_ = std::move(now);
      have_pair_ = have_last_;  // a pair again one second after a failed reading
      have_last_ = true;
    }
  }

  void StopThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  RealProcReader real_;
  ProcReader* injected_ = nullptr;
  bool have_last_ = false;  // after_ holds a reading
  bool have_pair_ = false;  // before_ and after_ hold two readings a second apart
  std::map<int, CpuTimes> before_, after_;
};

Sampler& TheSampler() {
  static Sampler sampler;
  return sampler;
}

}  // namespace

std::vector<CpuPackage> ParseCpuInfo(std::string_view text) {
  struct Record {
    bool has_processor = false;
    int processor = 0;
    bool has_physical = false;
    std::uint64_t physical = 0;
    std::string name;
    int clock_mhz = 0;
  };
  std::vector<CpuPackage> packages;
  std::vector<std::pair<bool, std::uint64_t>> keys;  // (has physical id, id) of each package
  auto flush = [&](Record& r) {
    if (r.has_processor) {
      std::size_t i = 0;
      while (i < keys.size() && keys[i] != std::make_pair(r.has_physical, r.physical)) ++i;
      if (i == keys.size()) {
        keys.emplace_back(r.has_physical, r.physical);
        packages.push_back(CpuPackage{r.name, r.clock_mhz, {}});
      }
      packages[i].processors.push_back(r.processor);
    }
    r = Record{};
  };
  Record record;
  while (!text.empty()) {
    const std::string_view line = NextLine(&text);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (Trim(line).empty()) flush(record);
      continue;
    }
    const std::string_view key = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    std::uint64_t n = 0;
    if (key == "processor" && ReadNumber(value, 0x7FFFFFFF, &n)) {
      if (record.has_processor) flush(record);  // records without a blank line between them
      record.has_processor = true;
      record.processor = static_cast<int>(n);
    } else if (key == "physical id" && ReadNumber(value, UINT64_MAX, &n)) {
      record.has_physical = true;
      record.physical = n;
    } else if (key == "model name") {
      record.name = std::string(value.substr(0, kMaxNameBytes));
    } else if (key == "cpu MHz" && ReadNumber(value, 0x7FFFFFFF, &n)) {
      record.clock_mhz = static_cast<int>(n);
    }
  }
  flush(record);
  return packages;
}

std::map<int, CpuTimes> ParseProcStat(std::string_view text) {
  std::map<int, CpuTimes> out;
  while (!text.empty()) {
    std::string_view line = NextLine(&text);
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    std::uint64_t cpu = 0;
    std::string_view rest;
    if (!ReadNumber(line.substr(3), 0x7FFFFFFF, &cpu, &rest)) continue;
    // user nice system idle [iowait irq softirq steal [guest guest_nice]]; the
    // guest times are inside user and nice already.
    std::uint64_t f[8] = {};
    int fields = 0;
    for (std::uint64_t v = 0; fields < 8 && ReadNumber(rest, UINT64_MAX / 16, &v, &rest); ++fields) f[fields] = v;
    if (fields < 4) continue;
    CpuTimes t;
    t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
    t.total = t.busy + f[3] + f[4];
    out[static_cast<int>(cpu)] = t;
  }
  return out;
}

int LoadPercent(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                const std::vector<int>& processors) {
  unsigned __int128 busy = 0, total = 0;  // sums of 64-bit deltas over many processors
  for (int p : processors) {
    const auto b = before.find(p), a = after.find(p);
    if (b == before.end() || a == after.end()) continue;
    if (a->second.total <= b->second.total || a->second.busy < b->second.busy) continue;
    const std::uint64_t dt = a->second.total - b->second.total;
    const std::uint64_t db = a->second.busy - b->second.busy;
    busy += db < dt ? db : dt;
    total += dt;
  }
  if (total == 0) return -1;
  return static_cast<int>((busy * 100 + total / 2) / total);
}

bool GetProcessorState(ProcessorState* out) {
  if (!out) return false;
  Sampler& sampler = TheSampler();
  std::string info;
  if (!sampler.reader().ReadCpuInfo(&info)) return false;
  const std::vector<CpuPackage> packages = ParseCpuInfo(info);
  if (packages.empty()) return false;
  const CpuPackage& last = packages[std::min(packages.size(), kMaxPackages) - 1];
  std::map<int, CpuTimes> before, after;
  if (!sampler.Readings(&before, &after)) return false;
  const int load = LoadPercent(before, after, last.processors);
  if (load < 0) return false;
  out->name = last.name;
  out->clock_mhz = last.clock_mhz;
  out->load_percent = load;
  return true;
}

void SetProcReaderForTesting(ProcReader* reader) { TheSampler().SetReader(reader); }

}  // namespace plat
