// Processor classification from cpuid, the variant choice, and the x87 and
// MXCSR state routines. x86-64 only: every routine here touches the processor.
#include "imagekernels/processor.h"

#include <cpuid.h>
#include <immintrin.h>
#include <x86intrin.h>

#include <cstring>

#include "imagekernels/rotate.h"

namespace imagekernels {
namespace {

constexpr uint32_t kEflagsId = 1u << 21;

class Hardware final : public CpuidSource {
 public:
  bool HasCpuid() const override {
    const uint64_t old = __readeflags();
    __writeeflags(old ^ kEflagsId);
    const uint64_t changed = __readeflags();
    __writeeflags(old);
    return ((changed ^ old) & kEflagsId) != 0;
  }
  CpuidRegisters Query(uint32_t leaf, uint32_t subleaf) const override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
};

inline int Bit(uint32_t word, int bit) { return static_cast<int>((word >> bit) & 1); }

CpuidRegisters Leaf(const CpuidSource& cpu, uint32_t leaf) {
  return cpu.HasCpuid() ? cpu.Query(leaf, 0) : CpuidRegisters{};
}

}  // namespace

const CpuidSource& HardwareCpuid() {
  static const Hardware hardware;
  return hardware;
}

int HasCpuid(const CpuidSource& cpu) { return cpu.HasCpuid() ? 1 : 0; }

int CheckCpuVendor(const CpuidSource& cpu) {
  if (!cpu.HasCpuid()) return 0;
  const CpuidRegisters r = cpu.Query(0, 0);
  return r.ebx == 0x756E6547 && r.edx == 0x49656E69 && r.ecx == 0x6C65746E ? 1 : 0;
}

void QueryCpuId(CpuidRegisters* record, uint32_t leaf, uint32_t subleaf, const CpuidSource& cpu) {
  *record = cpu.Query(leaf, subleaf);
}

uint32_t HighestBasicLeaf(const CpuidSource& cpu) { return Leaf(cpu, 0).eax; }
int HasTimeStampCounter(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).edx, 4); }
int HasMmx(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).edx, 23); }
int HasSse(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).edx, 25); }
int HasSse2(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).edx, 26); }
int HasSse3(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).ecx, 0); }
int HasSsse3(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).ecx, 9); }
int HasSse41(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).ecx, 19); }
int HasSse42(const CpuidSource& cpu) { return Bit(Leaf(cpu, 1).ecx, 20); }

int HasHyperThreading(const CpuidSource& cpu) {
  const CpuidRegisters r = Leaf(cpu, 1);
  return Bit(r.edx, 28) && ((r.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
}

int CoresPerPackage(const CpuidSource& cpu) {
  if (!cpu.HasCpuid() || HighestBasicLeaf(cpu) < 4) return 1;
  return static_cast<int>(cpu.Query(4, 0).eax >> 26) + 1;
}

int HasIntel64(const CpuidSource& cpu) {
  if (!cpu.HasCpuid() || (cpu.Query(0x80000000u, 0).eax & 0x7FFFFFFFu) == 0) return 0;
  return Bit(cpu.Query(0x80000001u, 0).edx, 29);
}

uint64_t ReadTimeStampCounter() { return __rdtsc(); }

int32_t FillProcessorRecord(ProcessorRecord* p, const CpuidSource& cpu) {
  const CpuidRegisters l1 = Leaf(cpu, 1);
  const CpuidRegisters l2 = HighestBasicLeaf(cpu) >= 2 ? Leaf(cpu, 2) : CpuidRegisters{};
  p->family = static_cast<int32_t>((l1.eax >> 8) & 0xF);
  p->stepping = static_cast<int32_t>(l1.eax & 0xF);
  p->model = static_cast<int32_t>((l1.eax >> 4) & 0xF);
  p->type = static_cast<int32_t>((l1.eax >> 12) & 0x3);
  p->features_edx = static_cast<int32_t>(l1.edx);
  p->leaf2_eax = static_cast<int32_t>(l2.eax);
  p->leaf2_edx = static_cast<int32_t>(l2.edx);
  p->mmx = Bit(l1.edx, 23);
  p->sse = Bit(l1.edx, 25);
  p->sse2 = Bit(l1.edx, 26);
  p->hyper_threading = HasHyperThreading(cpu);
  p->sse3 = Bit(l1.ecx, 0);
  p->intel64 = HasIntel64(cpu);
  p->ssse3 = Bit(l1.ecx, 9);
  p->cores_per_package = CoresPerPackage(cpu);
  p->sse41 = Bit(l1.ecx, 19);
  p->sse42 = Bit(l1.ecx, 20);
  p->extended_family = static_cast<int32_t>((l1.eax >> 20) & 0xFF);
  p->extended_model = static_cast<int32_t>((l1.eax >> 16) & 0xF);
  return p->leaf2_eax;
}

int GetCacheSizeFromCpuId(const CacheDescriptorSize* table, const CpuidSource& cpu) {
  if (!table || !cpu.HasCpuid() || HighestBasicLeaf(cpu) < 2) return -1;
  const CpuidRegisters r = cpu.Query(2, 0);
  if ((r.eax & 0xFF) != 1) return -1;
  bool present[256] = {};
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  for (int i = 0; i < 4; ++i) {
    if (regs[i] & 0x80000000u) continue;  // no descriptors in this register
    for (int b = i == 0 ? 1 : 0; b < 4; ++b) present[(regs[i] >> (8 * b)) & 0xFF] = true;
  }
  present[0] = false;
  for (const CacheDescriptorSize* e = table; e->descriptor != 0; ++e)
    if (present[e->descriptor & 0xFF]) return e->size;
  return -1;
}

int GetProcessorType(const CpuidSource& cpu) {
  if (!cpu.HasCpuid()) return 0;
  const CpuidRegisters l1 = cpu.Query(1, 0);
  int family = static_cast<int>((l1.eax >> 8) & 0xF);
  int model = static_cast<int>((l1.eax >> 4) & 0xF);
  const int sse = Bit(l1.edx, 25), sse2 = Bit(l1.edx, 26), sse3 = Bit(l1.ecx, 0), ssse3 = Bit(l1.ecx, 9);
  const int sse41 = Bit(l1.ecx, 19), sse42 = Bit(l1.ecx, 20);
  const int ht = HasHyperThreading(cpu), ia64 = Bit(l1.edx, 30);
  const int intel64 = HasIntel64(cpu), cores = CoresPerPackage(cpu);
  if (HighestBasicLeaf(cpu) >= 2) (void)cpu.Query(2, 0);  // queried as the processor record does; unused
  if (family == 6 || family == 15) model += 16 * static_cast<int>((l1.eax >> 16) & 0xF);
  if (family == 15) family += static_cast<int>((l1.eax >> 20) & 0xFF);

  if (CheckCpuVendor(cpu)) {
    if (ia64) return family == 7 ? 0x10 : 0x11;
    if (family == 5) {
      if (model == 1 || model == 2) return 1;
      if (model == 4) return 2;
    } else if (family == 6) {
      switch (model) {
        case 0x1: return 3;
        case 0x3: case 0x5: case 0x6: return 4;
        case 0x7: case 0x8: case 0xA: case 0xB: return 5;
        case 0x9: case 0xD: return 9;
        case 0xE: return cores > 1 ? 0xB : 0xA;
        case 0xF: return cores > 2 ? 0x22 : 0x21;
        case 0x17: return 0x44;
        case 0x1A: return 0x23;
        case 0x1C: return 0x24;
        default: break;
      }
    } else if (family == 15) {
      if (sse3) return intel64 ? 0x20 : 8;
      return ht ? 7 : 6;
    }
  }
  if (sse42) return 0x45;
  if (sse41) return 0x44;
  if (ssse3) return 0x43;
  if (sse3) return 0x42;
  if (sse2) return 0x41;
  if (sse) return 0x40;
  if (intel64) return 0x60;
  return 0;
}

int VariantOfProcessorType(int code) {
  switch (code) {
    case 5: case 0x10: case 0x11: case 0x40: return 1;
    case 6: case 7: case 9: case 0x41: return 2;
    case 8: case 0xA: case 0xB: case 0x20: case 0x42: return 3;
    case 0x21: case 0x22: case 0x24: case 0x43: return 4;
    case 0x23: case 0x25: case 0x44: case 0x45: return 5;
    default: return 0;
  }
}

bool ProcessorHasVariant(int index, const CpuidSource& cpu) {
  if (index == 0) return true;
  if (index < 0 || index > 5 || !cpu.HasCpuid()) return false;
  const CpuidRegisters l1 = cpu.Query(1, 0);
  const bool mmx_sse = Bit(l1.edx, 23) && Bit(l1.edx, 25);
  if (index == 1) return mmx_sse;
  const bool sse2 = mmx_sse && Bit(l1.edx, 26);
  if (index <= 4) return sse2;
  return sse2 && Bit(l1.ecx, 19);
}

int SelectProcessorVariant(const CpuidSource& cpu) {
  int variant = VariantOfProcessorType(GetProcessorType(cpu));
  while (variant > 0 && !ProcessorHasVariant(variant, cpu)) --variant;
  ProcessorVariantIndex.store(variant, std::memory_order_relaxed);
  return HasCpuid(cpu) && CheckCpuVendor(cpu) ? 0 : 20;
}

bool ForceProcessorVariant(int index, const CpuidSource& cpu) {
  if (!ProcessorHasVariant(index, cpu)) return false;
  ProcessorVariantIndex.store(index, std::memory_order_relaxed);
  return true;
}

// ---- Floating-point state ----

uint16_t ReadX87ControlWord() {
  uint16_t w;
  __asm__ volatile("fnstcw %0" : "=m"(w));
  return w;
}

uint16_t ReadX87StatusWord() {
  uint16_t w;
  __asm__ volatile("fnstsw %0" : "=m"(w));
  return w;
}

uint16_t ReadClearX87StatusWord() {
  uint16_t w;
  __asm__ volatile("fnstsw %0\n\tfnclex" : "=m"(w));
  return w;
}

void LoadX87ControlWord(uint16_t w) { __asm__ volatile("fldcw %0" : : "m"(w)); }

uint16_t SetX87ControlBits(uint16_t value, uint16_t mask) {
  const uint16_t old = ReadX87ControlWord();
  LoadX87ControlWord(static_cast<uint16_t>((old & ~mask) | (value & mask)));
  return old;
}

void SetX87ControlBitsIfDifferent(uint16_t value, uint16_t mask) {
  const uint16_t old = ReadX87ControlWord();
  if ((old & mask) != (value & mask)) LoadX87ControlWord(static_cast<uint16_t>((old & ~mask) | (value & mask)));
}

uint32_t ReadMxcsr() { return _mm_getcsr(); }
void LoadMxcsr(uint32_t value) { _mm_setcsr(value); }

uint32_t SetMxcsrBits(uint32_t value, uint32_t mask) {
  const uint32_t old = _mm_getcsr();
  _mm_setcsr((old & ~mask) | (value & mask));
  return old;
}

void SetMxcsrRounding(uint32_t value) {
  constexpr uint32_t kRounding = 0x6000;
  const uint32_t old = _mm_getcsr();
  if ((old & kRounding) != (value & kRounding)) _mm_setcsr((old & ~kRounding) | (value & kRounding));
}

uint32_t ResetMxcsr() {
  const uint32_t old = _mm_getcsr();
  _mm_setcsr(0x1F80);
  return old;
}

int SupportsDenormalsAreZero() {
  alignas(16) unsigned char area[512] = {};
  _fxsave(area);
  uint32_t mask;
  std::memcpy(&mask, area + 28, 4);
  return mask != 0 && (mask & 0x40) ? 1 : 0;
}

int IsNanDouble(uint32_t low, uint32_t high) {
  return (high & 0x7FF00000u) == 0x7FF00000u && ((high & 0xFFFFFu) | low) != 0 ? 1 : 0;
}

int IsFiniteDouble(uint32_t low, uint32_t high) {
  (void)low;
  return (high & 0x7FF00000u) != 0x7FF00000u ? 1 : 0;
}

}  // namespace imagekernels
