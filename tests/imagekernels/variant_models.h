// Scalar models of the processor variants' arithmetic, written from their
// descriptions rather than from their code: given a case that a variant ran,
// they compute the destination it must have produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guarded_warp.h"

namespace kerneltest {

// The destination that variant (1..5) writes for o.used, from o.src into a
// fresh copy of the initial destination. Only for a status-0 run.
std::vector<std::vector<uint8_t>> ModelVariant(int variant, const WarpOutcome& o);

// One element of a picture of the outcome's layout as a double: plane/channel c
// of pixel (x, y) of the source (or of destination bytes dst).
double SourceElement(const WarpOutcome& o, int c, int x, int y);
double Element(const WarpOutcome& o, const std::vector<std::vector<uint8_t>>& planes, int step, int c, int x, int y);

// Runs c through its variant (variant 0 when this processor lacks it) and
// through variant 0: "" when the guards hold, the statuses agree and the
// variant's pictures are its model's; else what went wrong.
std::string CheckVariantRun(WarpCase c);

}  // namespace kerneltest
