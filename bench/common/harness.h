// What every benchmark shares: clocks, child processes timed by their CPU,
// interleaved rounds of ours against a reference, start-up taken off by
// running two lengths, buffers that do not fit in the last-level cache, and
// the report lines scripts/bench.sh gathers into its table.
//
// A comparison runs ours and the reference in alternating rounds (ours first
// in even rounds, the reference first in odd ones) so that neither side gets
// a quieter machine; each round yields one ratio, and the median, minimum and
// maximum of those ratios are reported.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

constexpr int kMinRounds = 5;

inline double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }
inline double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

inline double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Seconds(t);
}
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return Seconds(t);
}
// User + system time of every thread of this process.
inline double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Starts `/bin/sh -c "exec COMMAND"`; WaitChildCpuSeconds reaps it.
inline pid_t SpawnShell(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string line = "exec " + command;
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}
// Waits for the child: its CPU seconds (user + system, its children included);
// *status gets the exit status, -1 when it did not exit normally.
inline double WaitChildCpuSeconds(pid_t pid, int* status = nullptr) {
  int raw = 0;
  rusage u{};
  if (pid <= 0 || wait4(pid, &raw, 0, &u) != pid) raw = -1;
  if (status) *status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}
inline double ChildCpuSeconds(const std::string& command, int* status = nullptr) {
  return WaitChildCpuSeconds(SpawnShell(command), status);
}
inline int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Starts camsim (beside this program) on a free port with the extra args: its
// pid, and the port its first line announces; false when it did not start.
inline bool StartCamsim(const std::vector<const char*>& args, pid_t* pid, int* port) {
  const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "camsim";
  std::vector<const char*> argv{bin.c_str(), "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  *pid = fork();
  if (*pid == 0) {
    dup2(out[1], 1);
    std::freopen("/dev/null", "w", stderr);
    close(out[0]);
    execv(bin.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const auto at = line.rfind(':');
  *port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 1);
  return *port != 0;
}

// User + system CPU seconds of another running process (/proc/PID/stat), -1
// when it is gone.
inline double ProcessCpuSecondsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // Fields after the command name (which may hold spaces): state is field 3,
  // utime and stime are fields 14 and 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14) ticks += std::stod(f);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident set of this process in bytes (VmRSS), 0 when unknown.
inline std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  return 0;
}

// Start-up off: the cost of one unit of work from a run of `long_units`
// and one of `short_units` (run(units) returns that run's seconds).
inline double PerUnitSeconds(const std::function<double(int)>& run, int short_units, int long_units) {
  const double a = run(short_units), b = run(long_units);
  return (b - a) / (long_units - short_units);
}

// Size of the largest CPU cache (the last level), 32 MB when unknown.
inline std::size_t LastLevelCacheBytes() {
  std::size_t best = 0;
  for (int i = 0; i < 8; ++i) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    std::string text;
    if (!(in >> text) || text.empty()) continue;
    std::size_t n = static_cast<std::size_t>(std::stoull(text));
    if (text.back() == 'K') n <<= 10;
    if (text.back() == 'M') n <<= 20;
    best = std::max(best, n);
  }
  return best ? best : std::size_t{32} << 20;
}
// How many buffers of `bytes_each` a ring needs so that walking it touches
// twice the last-level cache: each use finds its buffer out of cache.
inline int BuffersPastCache(std::size_t bytes_each) {
  const std::size_t need = 2 * LastLevelCacheBytes();
  return static_cast<int>(std::max<std::size_t>(2, (need + bytes_each - 1) / std::max<std::size_t>(1, bytes_each)));
}

struct Spread {
  double median = 0, min = 0, max = 0;
};
inline Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return {median, v.front(), v.back()};
}

// The samples of an interleaved comparison, one of each side per round.
struct Comparison {
  std::vector<double> ours, reference;
  std::vector<double> Ratios() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i)
      if (reference[i] > 0) r.push_back(ours[i] / reference[i]);
    return r;
  }
};

// `rounds` rounds (at least kMinRounds) of each of ours and the reference,
// each returning its figure for one round (seconds per unit, CPU per frame,
// ...); a figure <= 0 marks a failed run and leaves that pair out. One
// comparison per entry of `ours`, all against the same reference runs.
inline std::vector<Comparison> InterleaveMany(int rounds, const std::vector<std::function<double()>>& ours,
                                              const std::function<double()>& reference) {
  std::vector<Comparison> c(ours.size());
  for (int r = 0; r < std::max(rounds, kMinRounds); ++r) {
    std::vector<double> a(ours.size());
    double b = 0;
    if (r % 2 == 1) b = reference();
    for (std::size_t i = 0; i < ours.size(); ++i) a[i] = ours[i]();
    if (r % 2 == 0) b = reference();
    for (std::size_t i = 0; i < ours.size(); ++i)
      if (a[i] > 0 && b > 0) {
        c[i].ours.push_back(a[i]);
        c[i].reference.push_back(b);
      }
  }
  return c;
}
inline Comparison Interleave(int rounds, const std::function<double()>& ours,
                             const std::function<double()>& reference) {
  return InterleaveMany(rounds, {ours}, reference)[0];
}

// One row of the table: the figures are medians of the rounds in `unit`
// (`scale` turns the samples into it, 1e3 for seconds to ms); the goal is a
// bound on the median ratio (<= 0: none).
struct Row {
  std::string job, unit, reference_name;
  double scale = 1e3, goal = 0;
};

// Prints `ratio JOB = MEDIAN`, a line of raw figures, and the tab-separated
// `table` line scripts/bench.sh collects: job, ours, reference, ratio median,
// min, max, goal, met.
inline bool Report(const Row& row, const Comparison& c) {
  const Spread ours = SpreadOf(c.ours), ref = SpreadOf(c.reference), ratio = SpreadOf(c.Ratios());
  char goal[32] = "-";
  if (row.goal > 0) std::snprintf(goal, sizeof goal, "<= %.2f", row.goal);
  if (c.ours.empty()) {
    std::printf("table\t%s\t-\t-\t-\t-\t-\t%s\tno runs\n", row.job.c_str(), goal);
    std::fflush(stdout);
    return false;
  }
  const bool met = row.goal <= 0 || ratio.median <= row.goal;
  std::printf("ratio %s = %.4g\n", row.job.c_str(), ratio.median);
  std::printf("  ours %.3f %s (%.3f..%.3f), %s %.3f %s (%.3f..%.3f), ratio %.4g..%.4g over %zu rounds\n",
              ours.median * row.scale, row.unit.c_str(), ours.min * row.scale, ours.max * row.scale,
              row.reference_name.c_str(), ref.median * row.scale, row.unit.c_str(), ref.min * row.scale,
              ref.max * row.scale, ratio.min, ratio.max, c.ours.size());
  std::printf("table\t%s\t%.3f %s\t%.3f %s (%s)\t%.4g\t%.4g\t%.4g\t%s\t%s\n", row.job.c_str(), ours.median * row.scale,
              row.unit.c_str(), ref.median * row.scale, row.unit.c_str(), row.reference_name.c_str(), ratio.median,
              ratio.min, ratio.max, goal, row.goal > 0 ? (met ? "yes" : "no") : "-");
  std::fflush(stdout);
  return met;
}

// A row with no reference: a figure against an absolute bound (RSS per
// control, the shown rate); `met` is the bench's own verdict.
inline void ReportFigure(const std::string& job, const std::string& value, const std::string& goal, bool met) {
  std::printf("table\t%s\t%s\t-\t-\t-\t-\t%s\t%s\n", job.c_str(), value.c_str(), goal.c_str(), met ? "yes" : "no");
  std::fflush(stdout);
}

}  // namespace bench
