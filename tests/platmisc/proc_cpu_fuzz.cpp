// Fuzzes the /proc/cpuinfo and /proc/stat readers: the input up to the first
// NUL byte is cpuinfo text, the rest two /proc/stat readings split at the
// next NUL. Checks that names stay within their bound and loads within 0..100.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plat/sysinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t a = text.find('\0');
  const std::string_view info = text.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : text.substr(a + 1);
  const std::size_t b = rest.find('\0');
  const std::string_view stat1 = rest.substr(0, b);
  const std::string_view stat2 = b == std::string_view::npos ? stat1 : rest.substr(b + 1);

  const auto packages = plat::ParseCpuInfo(info);
  const auto before = plat::ParseProcStat(stat1);
  const auto after = plat::ParseProcStat(stat2);
  for (const auto& [cpu, t] : after)
    if (cpu < 0 || t.busy > t.total) std::abort();
  for (const plat::CpuPackage& p : packages) {
    if (p.name.size() > 127 || p.processors.empty() || p.clock_mhz < 0) std::abort();
    const int load = plat::LoadPercent(before, after, p.processors);
    if (load < -1 || load > 100) std::abort();
  }
  return 0;
}
