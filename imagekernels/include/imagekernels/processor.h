// Processor variant selection: classifying the processor from cpuid, choosing
// the kernel variant that ProcessorVariantIndex (rotate.h) dispatches to, and
// the processor and floating-point state queries that come with it.
//
// The program itself never selects: the index stays 0 and the portable variant
// runs. Tests, kernel-warp and the benchmark select or force a variant, before
// any kernel call runs and not during one.
//
// Every cpuid-based routine reads through a CpuidSource, the processor's own
// by default, so that tests can classify processors this machine is not.
#pragma once

#include <cstdint>

namespace imagekernels {

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  // True when the cpuid instruction exists.
  virtual bool HasCpuid() const = 0;
  // cpuid with EAX = leaf and ECX = subleaf.
  virtual CpuidRegisters Query(uint32_t leaf, uint32_t subleaf) const = 0;
};

// This processor: EFLAGS bit 21 and the cpuid instruction.
const CpuidSource& HardwareCpuid();

// Processor type codes of GetProcessorType and the variant each selects:
//   5, 0x10, 0x11, 0x40 -> 1;   6, 7, 9, 0x41 -> 2;   8, 0xA, 0xB, 0x20, 0x42 -> 3;
//   0x21, 0x22, 0x24, 0x43 -> 4;   0x23, 0x25, 0x44, 0x45 -> 5;   any other -> 0.
int GetProcessorType(const CpuidSource& cpu = HardwareCpuid());
int VariantOfProcessorType(int code);

// Sets ProcessorVariantIndex from the processor type, stepped down to the
// highest variant whose extensions the processor has (1: MMX and SSE, 2-4:
// SSE2, 5: SSE4.1). Returns 0, or 20 when the processor has no cpuid or is not
// "GenuineIntel"; the index is set in both cases.
int SelectProcessorVariant(const CpuidSource& cpu = HardwareCpuid());

// Whether the processor has the extensions of variant index (0..5).
bool ProcessorHasVariant(int index, const CpuidSource& cpu = HardwareCpuid());

// Sets ProcessorVariantIndex to index when the processor has that variant's
// extensions; otherwise false, the index kept.
bool ForceProcessorVariant(int index, const CpuidSource& cpu = HardwareCpuid());

// 1 when bit 21 of EFLAGS can be changed, else 0.
int HasCpuid(const CpuidSource& cpu = HardwareCpuid());
// 1 when cpuid leaf 0 names "GenuineIntel", else 0.
int CheckCpuVendor(const CpuidSource& cpu = HardwareCpuid());
// Stores the four registers of cpuid (leaf, subleaf).
void QueryCpuId(CpuidRegisters* record, uint32_t leaf, uint32_t subleaf, const CpuidSource& cpu = HardwareCpuid());

// Filled by FillProcessorRecord, in this order; flags are 0 or 1.
struct ProcessorRecord {
  int32_t family;        // leaf 1 EAX bits 8-11
  int32_t stepping;      // bits 0-3
  int32_t model;         // bits 4-7
  int32_t type;          // bits 12-13
  int32_t features_edx;  // leaf 1 EDX
  int32_t leaf2_eax;
  int32_t leaf2_edx;
  int32_t mmx;
  int32_t untouched;  // left as the caller set it
  int32_t sse;
  int32_t sse2;
  int32_t hyper_threading;  // EDX bit 28 and more than one logical processor
  int32_t sse3;
  int32_t intel64;  // leaf 0x80000001 EDX bit 29; 0 without that leaf
  int32_t ssse3;
  int32_t cores_per_package;  // leaf 4 EAX bits 26-31 plus 1; 1 below leaf 4
  int32_t sse41;
  int32_t sse42;
  int32_t extended_family;  // EAX bits 20-27
  int32_t extended_model;   // bits 16-19
};
// Fills the record; returns leaf 2's EAX.
int32_t FillProcessorRecord(ProcessorRecord* record, const CpuidSource& cpu = HardwareCpuid());

struct CacheDescriptorSize {
  int descriptor;  // its low byte is compared; 0 ends the table
  int size;
};
// The size of the first table entry whose descriptor is among leaf 2's
// descriptor bytes, or -1 (also when leaf 2 reports a repeat count other than 1).
int GetCacheSizeFromCpuId(const CacheDescriptorSize* table, const CpuidSource& cpu = HardwareCpuid());

// ---- Single features: 0 or 1 unless stated ----
uint32_t HighestBasicLeaf(const CpuidSource& cpu = HardwareCpuid());  // the value itself
int HasTimeStampCounter(const CpuidSource& cpu = HardwareCpuid());
int HasMmx(const CpuidSource& cpu = HardwareCpuid());
int HasSse(const CpuidSource& cpu = HardwareCpuid());
int HasSse2(const CpuidSource& cpu = HardwareCpuid());
int HasHyperThreading(const CpuidSource& cpu = HardwareCpuid());
int HasSse3(const CpuidSource& cpu = HardwareCpuid());
int HasSsse3(const CpuidSource& cpu = HardwareCpuid());
int HasSse41(const CpuidSource& cpu = HardwareCpuid());
int HasSse42(const CpuidSource& cpu = HardwareCpuid());
int CoresPerPackage(const CpuidSource& cpu = HardwareCpuid());  // the count itself
int HasIntel64(const CpuidSource& cpu = HardwareCpuid());
uint64_t ReadTimeStampCounter();

// ---- Floating-point state ----
uint16_t ReadX87ControlWord();
uint16_t ReadX87StatusWord();
// Reads the status word, then clears the exception flags.
uint16_t ReadClearX87StatusWord();
void LoadX87ControlWord(uint16_t word);
// new = (old & ~mask) | (value & mask); returns the old word.
uint16_t SetX87ControlBits(uint16_t value, uint16_t mask);
// Loads (old & ~mask) | (value & mask) only when the masked bits differ from value.
void SetX87ControlBitsIfDifferent(uint16_t value, uint16_t mask);
uint32_t ReadMxcsr();
void LoadMxcsr(uint32_t value);
// new = (old & ~mask) | (value & mask); returns the old value.
uint32_t SetMxcsrBits(uint32_t value, uint32_t mask);
// Sets the rounding-control field (mask 0x6000) to value's when it differs.
void SetMxcsrRounding(uint32_t value);
// Stores 0x1F80 (exceptions masked, round to nearest); returns the old value.
uint32_t ResetMxcsr();
// Bit 6 of the MXCSR mask that FXSAVE stores (a zero mask means no).
int SupportsDenormalsAreZero();
// A double given as its low and high 32-bit halves.
int IsNanDouble(uint32_t low, uint32_t high);
int IsFiniteDouble(uint32_t low, uint32_t high);

}  // namespace imagekernels
