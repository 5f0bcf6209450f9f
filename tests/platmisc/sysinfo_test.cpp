// The processor state from /proc texts: packages, names, clocks and the busy
// share between two /proc/stat readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/sysinfo.h"

namespace {

using plat::CpuTimes;

// cpuinfo text: one record per (processor, physical id, name, MHz).
struct Cpu {
  int processor;
  int physical;  // -1: no "physical id" line
  std::string name;
  std::string mhz;
};
// Joined by appends: g++ -O3 misreads operator+ on temporaries (-Wrestrict).
template <class... Parts>
std::string Cat(const Parts&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

std::string CpuInfo(const std::vector<Cpu>& cpus) {
  std::string text;
  for (const Cpu& c : cpus) {
    text += Cat("processor\t: ", std::to_string(c.processor), "\nvendor_id\t: Qv\n");
    if (c.physical >= 0) text += Cat("physical id\t: ", std::to_string(c.physical), "\n");
    text += Cat("model name\t: ", c.name, "\ncpu MHz\t\t: ", c.mhz, "\nflags\t\t: fpu vme\n\n");
  }
  return text;
}

// A reader whose processors p get busy[p] busy and 100 - busy[p] idle ticks
// between two readings.
class FakeProc : public plat::ProcReader {
 public:
  FakeProc(std::string info, std::vector<int> busy) : info_(std::move(info)), busy_(std::move(busy)) {}
  bool ReadCpuInfo(std::string* text) override { return *text = info_, !info_.empty(); }
  bool ReadStat(std::string* text) override {
    ++reads_;
    *text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (std::size_t p = 0; p < busy_.size(); ++p) {
      const unsigned long long b = 1000 + reads_ * static_cast<unsigned long long>(busy_[p]);
      const unsigned long long idle = 5000 + reads_ * static_cast<unsigned long long>(100 - busy_[p]);
      // user nice system idle iowait irq softirq steal guest guest_nice
      text->append(Cat("cpu", std::to_string(p), " ", std::to_string(b), " 0 0 ", std::to_string(idle), " 0 0 0 0 77 0\n"));
    }
    text->append("intr 1 2 3\nctxt 99\n");
    return true;
  }

 private:
  std::string info_;
  std::vector<int> busy_;
  unsigned long long reads_ = 0;
};

struct Injected {
  explicit Injected(plat::ProcReader* r) { plat::SetProcReaderForTesting(r); }
  ~Injected() { plat::SetProcReaderForTesting(nullptr); }
};

TEST(ProcessorState, LastOfTheFirstTenPackagesDecides) {
  struct Row {
    const char* what;
    std::vector<Cpu> cpus;
    std::vector<int> busy;
    std::string name;
    int mhz, load;
  } rows[] = {
      {"one package", {{0, 0, "Alpha", "2400.999"}, {1, 0, "Alpha", "2400.999"}}, {100, 96}, "Alpha", 2400, 98},
      {"two packages: the second",
       {{0, 0, "Alpha", "1000.0"}, {1, 1, "Beta", "3200.5"}, {2, 0, "Alpha", "1000.0"}, {3, 1, "Beta", "3200.5"}},
       {10, 99, 10, 97},
       "Beta",
       3200,
       98},
      {"no physical id: one package", {{0, -1, "Gamma", "800"}, {1, -1, "Gamma", "800"}}, {50, 40}, "Gamma", 800, 45},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeProc proc(CpuInfo(r.cpus), r.busy);
    Injected use(&proc);
    plat::ProcessorState s;
    ASSERT_TRUE(plat::GetProcessorState(&s));
    EXPECT_EQ(s.name, r.name);
    EXPECT_EQ(s.clock_mhz, r.mhz);
    EXPECT_EQ(s.load_percent, r.load);
  }
  // Twelve packages: the tenth is the last one read.
  std::vector<Cpu> twelve;
  std::vector<int> busy;
  for (int p = 0; p < 12; ++p) {
    twelve.push_back({p, p, Cat("P", std::to_string(p)), std::to_string(100 + p)});
    busy.push_back(p * 5);
  }
  FakeProc proc(CpuInfo(twelve), busy);
  Injected use(&proc);
  plat::ProcessorState s;
  ASSERT_TRUE(plat::GetProcessorState(&s));
  EXPECT_EQ(s.name, "P9");
  EXPECT_EQ(s.load_percent, 45);
}

TEST(ProcessorState, TextOfAnotherFormFails) {
  const std::string good = CpuInfo({{0, 0, "Alpha", "1000"}});
  struct Row {
    const char* what;
    std::string info;
    std::vector<int> busy;
  } rows[] = {
      {"no processor records", "vendor : x\nflags : y\n", {50}},
      {"empty cpuinfo", "", {50}},
      {"processor missing from stat", CpuInfo({{5, 0, "Alpha", "1000"}}), {50}},
  };
  for (const Row& r : rows) {
    FakeProc proc(r.info, r.busy);
    Injected use(&proc);
    plat::ProcessorState s;
    EXPECT_FALSE(plat::GetProcessorState(&s)) << r.what;
  }
  EXPECT_TRUE(plat::ParseProcStat("cpu0 1 2\ncpuX 1 2 3 4\nintr 5\n").empty());
  const auto times = plat::ParseProcStat("cpu7 1 2 3 4\ncpu1 10 0 0 5 5 1 1 1 99 99");
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times.at(7).busy, 6u);
  EXPECT_EQ(times.at(7).total, 10u);
  EXPECT_EQ(times.at(1).busy, 13u);
  EXPECT_EQ(times.at(1).total, 23u);
  // Readings that did not advance, or went back, give no load.
  EXPECT_EQ(plat::LoadPercent(times, times, {1, 7}), -1);
}

// The real /proc: the state reads, its load is a share.
TEST(ProcessorState, RealProcReads) {
  plat::ProcessorState s;
  ASSERT_TRUE(plat::GetProcessorState(&s));
  EXPECT_GE(s.load_percent, 0);
  EXPECT_LE(s.load_percent, 100);
  ASSERT_TRUE(plat::GetProcessorState(&s));
}

}  // namespace
