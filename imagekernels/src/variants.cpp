// The variant descriptors and the rotation entries' dispatch tables.
#include "imagekernels/variants.h"

#include "variant_entries.h"

namespace imagekernels {

using namespace variants;

const std::array<KernelVariant, 6> KernelVariants = {{
    {0, "none (portable)", AffineTransformImage, RotateByAngle, Rotate24Portable, Rotate32Portable, &WarpRowTable,
     &RightAngleRowTable},
    {1, "MMX, SSE", AffineMmx, RotateByAngleMmx, Rotate24Mmx, Rotate32Mmx, &RowsMmx, &RightAngleRowTable},
    {2, "SSE2", AffineSse2, RotateByAngleSse2, Rotate24Sse2, Rotate32Sse2, &RowsSse2, &RightAngleRowTable},
    {3, "SSE2", AffineSse2, RotateByAngleSse2, Rotate24Sse2, Rotate32Sse2, &RowsSse2, &RightAngleRowTable},
    {4, "SSE2", AffineSse2, RotateByAngleSse2, Rotate24Sse2, Rotate32Sse2, &RowsSse2, &RightAngleRowTable},
    {5, "SSE2, SSE4.1", AffineSse41, RotateByAngleSse41, Rotate24Sse41, Rotate32Sse41, &RowsSse2, &RightAngleRowTable},
}};

const std::array<RotationEntry, 6> RotationTable24 = {Rotate24Portable, Rotate24Mmx,  Rotate24Sse2,
                                                      Rotate24Sse2,     Rotate24Sse2, Rotate24Sse41};
const std::array<RotationEntry, 6> RotationTable32 = {Rotate32Portable, Rotate32Mmx,  Rotate32Sse2,
                                                      Rotate32Sse2,     Rotate32Sse2, Rotate32Sse41};

}  // namespace imagekernels
