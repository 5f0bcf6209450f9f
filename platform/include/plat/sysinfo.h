// System information: the processor count, and the processor state that a
// load display reads (name, clock and the busy share over the last second).
//
// The state comes from /proc: /proc/cpuinfo gives one record per physical
// package (the name and clock of its first processor); /proc/stat gives each
// processor's cumulative times. A sampler thread, started by the first
// GetProcessorState, reads /proc/stat once a second and keeps the last two
// readings, so a query never waits for a second to pass (only the very first
// one measures 100 ms itself).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Processors available to the process (at least 1).
int GetNumberOfProcessors();

struct ProcessorState {
  std::string name;      // "model name", at most 127 bytes
  int clock_mhz = 0;     // "cpu MHz", truncated toward zero
  int load_percent = 0;  // 0..100
};

// The state of the last of the first ten physical packages; false when /proc
// could not be read or is of another form.
bool GetProcessorState(ProcessorState* out);

// ---- the parts, for tests and the fuzz target ----

struct CpuPackage {
  std::string name;  // at most 127 bytes
  int clock_mhz = 0;
  std::vector<int> processors;  // the "processor" numbers (cpuN of /proc/stat)
};
// The packages of /proc/cpuinfo text in order of first appearance, one per
// "physical id" (processors without one form one package). Empty when the
// text holds no "processor" record.
std::vector<CpuPackage> ParseCpuInfo(std::string_view text);

// Cumulative times of one processor: busy (everything but idle and iowait)
// and the total, in clock ticks.
struct CpuTimes {
  std::uint64_t busy = 0, total = 0;
};
// The "cpuN" lines of /proc/stat text by N; lines of another form are left out.
std::map<int, CpuTimes> ParseProcStat(std::string_view text);
// The busy share of processors between two readings, rounded, 0..100; -1 when
// none of them has advanced in both readings.
int LoadPercent(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                const std::vector<int>& processors);

// Where the /proc texts come from. Tests inject their own with
// SetProcReaderForTesting; with an injected reader each query reads /proc/stat
// twice in a row instead of using the sampler.
class ProcReader {
 public:
  virtual ~ProcReader() = default;
  virtual bool ReadCpuInfo(std::string* text) = 0;
  virtual bool ReadStat(std::string* text) = 0;
};
// nullptr: the real /proc again.
void SetProcReaderForTesting(ProcReader* reader);

}  // namespace plat
