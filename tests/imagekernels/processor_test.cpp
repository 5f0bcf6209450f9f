// Processor variant selection through an injected cpuid source, live queries
// against the compiler's own detection, and the floating-point state routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "imagekernels/processor.h"
#include "imagekernels/rotate.h"

namespace ik = imagekernels;

namespace {

constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28;
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20;

// A processor described by its vendor, family, model and feature words.
class FakeCpu : public ik::CpuidSource {
 public:
  bool cpuid = true;
  const char* vendor = "GenuineIntel";
  uint32_t max_leaf = 0xB;
  uint32_t family = 6, model = 0, extended_family = 0;
  uint32_t edx = kMmx | kSse | kSse2, ecx = 0, ebx = 0;
  uint32_t cores = 1;                  // leaf 4
  uint32_t max_extended = 0x80000008;  // leaf 0x80000000
  uint32_t extended_edx = 1u << 29;    // Intel 64
  ik::CpuidRegisters leaf2{0x665B5001, 0, 0, 0x007A7000};

  bool HasCpuid() const override { return cpuid; }
  ik::CpuidRegisters Query(uint32_t leaf, uint32_t) const override {
    ik::CpuidRegisters r;
    if (leaf == 0) {
      r.eax = max_leaf;
      std::memcpy(&r.ebx, vendor, 4);
      std::memcpy(&r.edx, vendor + 4, 4);
      std::memcpy(&r.ecx, vendor + 8, 4);
    } else if (leaf == 1) {
      r.eax = (extended_family << 20) | ((model >> 4) << 16) | (family << 8) | ((model & 0xF) << 4) | 2;
      r.ebx = ebx, r.ecx = ecx, r.edx = edx;
    } else if (leaf == 2) {
      r = leaf2;
    } else if (leaf == 4) {
      r.eax = (cores - 1) << 26;
    } else if (leaf == 0x80000000u) {
      r.eax = max_extended;
    } else if (leaf == 0x80000001u) {
      r.edx = extended_edx;
    }
    return r;
  }
};

struct IndexGuard {
  ~IndexGuard() { ik::ProcessorVariantIndex = 0; }
};

TEST(Processor, ClassificationAndSelection) {
  struct Row {
    const char* name;
    void (*set)(FakeCpu&);
    int type, variant, status;
  };
  const Row rows[] = {
      {"another vendor with SSE2", [](FakeCpu& c) { c.vendor = "AuthenticAMD", c.model = 0xF; }, 0x41, 2, 20},
      {"another vendor with SSE4.2",
       [](FakeCpu& c) { c.vendor = "AuthenticAMD", c.ecx = kSse3 | kSsse3 | kSse41 | kSse42; }, 0x45, 5, 20},
      {"family 6 model 0xF, 2 cores", [](FakeCpu& c) { c.model = 0xF, c.cores = 2, c.ecx = kSse3 | kSsse3; }, 0x21, 4, 0},
      {"family 6 model 0xF, 4 cores", [](FakeCpu& c) { c.model = 0xF, c.cores = 4, c.ecx = kSse3 | kSsse3; }, 0x22, 4, 0},
      {"model 0xF, 4 cores but highest leaf 2", [](FakeCpu& c) { c.model = 0xF, c.cores = 4, c.max_leaf = 2; }, 0x21, 4,
       0},
      {"model 0x2A, off the list, SSE4.2", [](FakeCpu& c) { c.model = 0x2A, c.ecx = kSse3 | kSsse3 | kSse41 | kSse42; },
       0x45, 5, 0},
      {"model 0x17 with SSE4.1", [](FakeCpu& c) { c.model = 0x17, c.ecx = kSse3 | kSsse3 | kSse41; }, 0x44, 5, 0},
      {"model 0x17 without SSE4.1: steps down", [](FakeCpu& c) { c.model = 0x17, c.ecx = kSse3 | kSsse3; }, 0x44, 4, 0},
      {"model 0x1A", [](FakeCpu& c) { c.model = 0x1A, c.ecx = kSse3 | kSsse3 | kSse41 | kSse42; }, 0x23, 5, 0},
      {"model 0xE, 2 cores", [](FakeCpu& c) { c.model = 0xE, c.cores = 2, c.ecx = kSse3; }, 0xB, 3, 0},
      {"model 7, MMX and SSE", [](FakeCpu& c) { c.model = 7, c.edx = kMmx | kSse; }, 5, 1, 0},
      {"model 9 without SSE2: steps down", [](FakeCpu& c) { c.model = 9, c.edx = kMmx | kSse; }, 9, 1, 0},
      {"model 3, MMX only", [](FakeCpu& c) { c.model = 3, c.edx = kMmx; }, 4, 0, 0},
      {"family 15, SSE3, Intel 64", [](FakeCpu& c) { c.family = 15, c.ecx = kSse3; }, 0x20, 3, 0},
      {"family 15, SSE3, no extended leaf",
       [](FakeCpu& c) { c.family = 15, c.ecx = kSse3, c.max_extended = 0x80000000u; }, 8, 3, 0},
      {"family 15, hyper-threading",
       [](FakeCpu& c) { c.family = 15, c.edx |= kHtt, c.ebx = 2 << 16; }, 7, 2, 0},
      {"family 15, one logical processor", [](FakeCpu& c) { c.family = 15, c.edx |= kHtt, c.ebx = 1 << 16; }, 6, 2, 0},
      {"family 5 model 4", [](FakeCpu& c) { c.family = 5, c.model = 4, c.edx = kMmx; }, 2, 0, 0},
      {"IA-64 bit", [](FakeCpu& c) { c.edx |= 1u << 30; }, 0x11, 1, 0},
      {"no cpuid", [](FakeCpu& c) { c.cpuid = false; }, 0, 0, 20},
  };
  IndexGuard guard;
  for (const Row& r : rows) {
    FakeCpu cpu;
    r.set(cpu);
    EXPECT_EQ(ik::GetProcessorType(cpu), r.type) << r.name;
    ik::ProcessorVariantIndex = 3;
    EXPECT_EQ(ik::SelectProcessorVariant(cpu), r.status) << r.name;
    EXPECT_EQ(ik::ProcessorVariantIndex.load(), r.variant) << r.name;
  }
}

TEST(Processor, ForcingChecksTheExtensions) {
  IndexGuard guard;
  FakeCpu conroe;
  conroe.model = 0xF, conroe.ecx = kSse3 | kSsse3;
  ik::ProcessorVariantIndex = 2;
  EXPECT_FALSE(ik::ForceProcessorVariant(5, conroe));
  EXPECT_EQ(ik::ProcessorVariantIndex.load(), 2);
  EXPECT_FALSE(ik::ForceProcessorVariant(6, conroe));
  EXPECT_FALSE(ik::ForceProcessorVariant(-1, conroe));
  EXPECT_TRUE(ik::ForceProcessorVariant(4, conroe));
  EXPECT_EQ(ik::ProcessorVariantIndex.load(), 4);
  FakeCpu old;
  old.edx = kMmx;
  EXPECT_FALSE(ik::ForceProcessorVariant(1, old));
  EXPECT_TRUE(ik::ForceProcessorVariant(0, old));
  EXPECT_EQ(ik::ProcessorVariantIndex.load(), 0);
}

TEST(Processor, RecordAndCacheDescriptors) {
  FakeCpu cpu;
  cpu.family = 15, cpu.model = 0x26, cpu.extended_family = 1, cpu.cores = 4, cpu.ecx = kSse3 | kSse41;
  cpu.edx |= kHtt, cpu.ebx = 8 << 16;
  ik::ProcessorRecord p;
  p.untouched = 1234;
  EXPECT_EQ(ik::FillProcessorRecord(&p, cpu), 0x665B5001);
  EXPECT_EQ(p.family, 15);
  EXPECT_EQ(p.model, 6);
  EXPECT_EQ(p.extended_model, 2);
  EXPECT_EQ(p.extended_family, 1);
  EXPECT_EQ(p.stepping, 2);
  EXPECT_EQ(p.untouched, 1234);
  EXPECT_EQ(p.leaf2_edx, 0x007A7000);
  EXPECT_EQ(p.mmx + p.sse + p.sse2 + p.hyper_threading + p.sse3 + p.intel64 + p.sse41, 7);
  EXPECT_EQ(p.ssse3 + p.sse42, 0);
  EXPECT_EQ(p.cores_per_package, 4);
  // Family 15 adds the extended family: 16 is off the model list, the features decide.
  EXPECT_EQ(ik::GetProcessorType(cpu), 0x44);

  const ik::CacheDescriptorSize table[] = {{0x2C, 32}, {0x17A, 256}, {0x5B, 64}, {0}};
  EXPECT_EQ(ik::GetCacheSizeFromCpuId(table, cpu), 256);  // EDX's 0x7A, compared by its low byte
  cpu.leaf2.edx |= 0x80000000u;                          // EDX reports no descriptors
  EXPECT_EQ(ik::GetCacheSizeFromCpuId(table, cpu), 64);
  const ik::CacheDescriptorSize repeat_byte[] = {{0x01, 99}, {0}};
  EXPECT_EQ(ik::GetCacheSizeFromCpuId(repeat_byte, cpu), -1);
  cpu.leaf2.eax = 0x665B5002;  // a repeat count other than 1
  EXPECT_EQ(ik::GetCacheSizeFromCpuId(table, cpu), -1);
  cpu.max_leaf = 1;
  EXPECT_EQ(ik::GetCacheSizeFromCpuId(table, cpu), -1);
  EXPECT_EQ(ik::CoresPerPackage(cpu), 1);
}

// This processor, against what the compiler's run-time detection says.
TEST(Processor, LiveQueries) {
  __builtin_cpu_init();
  EXPECT_EQ(ik::HasCpuid(), 1);
  EXPECT_EQ(ik::HasMmx(), __builtin_cpu_supports("mmx") ? 1 : 0);
  EXPECT_EQ(ik::HasSse(), __builtin_cpu_supports("sse") ? 1 : 0);
  EXPECT_EQ(ik::HasSse2(), __builtin_cpu_supports("sse2") ? 1 : 0);
  EXPECT_EQ(ik::HasSse3(), __builtin_cpu_supports("sse3") ? 1 : 0);
  EXPECT_EQ(ik::HasSsse3(), __builtin_cpu_supports("ssse3") ? 1 : 0);
  EXPECT_EQ(ik::HasSse41(), __builtin_cpu_supports("sse4.1") ? 1 : 0);
  EXPECT_EQ(ik::HasSse42(), __builtin_cpu_supports("sse4.2") ? 1 : 0);
  EXPECT_EQ(ik::HasIntel64(), 1);
  EXPECT_EQ(ik::HasTimeStampCounter(), 1);
  EXPECT_GE(ik::HighestBasicLeaf(), 1u);
  const bool intel = __builtin_cpu_is("intel");
  EXPECT_EQ(ik::CheckCpuVendor(), intel ? 1 : 0);
  const uint64_t t0 = ik::ReadTimeStampCounter();
  EXPECT_GT(ik::ReadTimeStampCounter(), t0);

  // Off the model table the features decide.
  ik::ProcessorRecord p;
  ik::FillProcessorRecord(&p);
  const int model = p.model + 16 * p.extended_model;
  const bool listed = intel && ((p.family == 6 && (model <= 0x1C)) || p.family == 15 || p.family == 5);
  IndexGuard guard;
  const int status = ik::SelectProcessorVariant();
  EXPECT_EQ(status, intel ? 0 : 20);
  if (!listed) {
    const int want = __builtin_cpu_supports("sse4.2")   ? 0x45
                     : __builtin_cpu_supports("sse4.1") ? 0x44
                     : __builtin_cpu_supports("ssse3")  ? 0x43
                     : __builtin_cpu_supports("sse3")   ? 0x42
                                                        : 0x41;
    EXPECT_EQ(ik::GetProcessorType(), want);
    EXPECT_EQ(ik::ProcessorVariantIndex.load(), ik::VariantOfProcessorType(want));
  }
  EXPECT_TRUE(ik::ProcessorHasVariant(ik::ProcessorVariantIndex.load()));
  // Under an emulated processor the test script names what it must find.
  if (const char* type = std::getenv("QUENLARK_EXPECT_PROCESSOR_TYPE")) {
    EXPECT_EQ(ik::GetProcessorType(), std::strtol(type, nullptr, 0));
  }
  if (const char* variant = std::getenv("QUENLARK_EXPECT_VARIANT")) {
    const int want = static_cast<int>(std::strtol(variant, nullptr, 0));
    EXPECT_EQ(ik::ProcessorVariantIndex.load(), want);
    EXPECT_EQ(ik::ForceProcessorVariant(want + 1), want == 5 ? false : ik::ProcessorHasVariant(want + 1));
  }
}

TEST(Processor, FloatingPointState) {
  const uint32_t saved = ik::ReadMxcsr();
  ik::LoadMxcsr(0x1F80 | 0x6000);  // round toward zero
  EXPECT_EQ(ik::ResetMxcsr(), 0x1F80u | 0x6000u);
  EXPECT_EQ(ik::ReadMxcsr(), 0x1F80u);
  EXPECT_EQ(ik::SetMxcsrBits(0x2000, 0x6000), 0x1F80u);
  EXPECT_EQ(ik::ReadMxcsr(), 0x3F80u);
  ik::SetMxcsrRounding(0x4000);
  EXPECT_EQ(ik::ReadMxcsr(), 0x5F80u);
  ik::LoadMxcsr(saved);
  EXPECT_EQ(ik::ReadMxcsr(), saved);

  const uint16_t cw = ik::ReadX87ControlWord();
  EXPECT_EQ(ik::SetX87ControlBits(0x0C00, 0x0C00), cw);  // truncating
  EXPECT_EQ(ik::ReadX87ControlWord() & 0x0C00, 0x0C00);
  ik::SetX87ControlBitsIfDifferent(cw, 0x0C00);
  EXPECT_EQ(ik::ReadX87ControlWord(), cw);
  ik::LoadX87ControlWord(cw);
  ik::ReadClearX87StatusWord();
  EXPECT_EQ(ik::ReadX87StatusWord() & 0x3F, 0);
  EXPECT_TRUE(ik::SupportsDenormalsAreZero() == 0 || ik::SupportsDenormalsAreZero() == 1);

  auto halves = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32));
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::map<double, std::pair<int, int>> cases = {{1.5, {0, 1}}, {-0.0, {0, 1}}, {inf, {0, 0}},
                                                      {-inf, {0, 0}}, {5e-324, {0, 1}}, {1e308, {0, 1}}};
  for (const auto& [d, want] : cases) {
    const auto [lo, hi] = halves(d);
    EXPECT_EQ(ik::IsNanDouble(lo, hi), want.first) << d;
    EXPECT_EQ(ik::IsFiniteDouble(lo, hi), want.second) << d;
  }
  const auto [lo, hi] = halves(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(ik::IsNanDouble(lo, hi), 1);
  EXPECT_EQ(ik::IsFiniteDouble(lo, hi), 0);
  EXPECT_EQ(ik::IsNanDouble(1, 0x7FF00000u), 1);  // a signalling NaN with only a low bit set
}

}  // namespace
