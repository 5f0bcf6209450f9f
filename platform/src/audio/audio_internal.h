// Pieces of the audio filters shared inside the platform library.
#pragma once

#include <cstdint>

#include "plat/audio.h"

namespace plat {

// One G.711 µ-law code word as a 16-bit linear sample.
int16_t MuLawToLinear(uint8_t code);

// Gain of a volume in hundredths of a dB (-10000: exactly 0).
double VolumeGain(LONG volume);

}  // namespace plat
