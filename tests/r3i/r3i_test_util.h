// Fixtures of the recorded-file tests: the sample JPEGs and files made by the writer.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "r3i_writer.h"

namespace r3i_test {

using Bytes = std::vector<std::uint8_t>;

// A reason text, or "(none)".
inline std::string Str(const char* s) { return s ? s : "(none)"; }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two sample JPEGs of the codec seeds (a baseline and a progressive one).
inline const Bytes& SampleJpeg(int which) {
  static const Bytes samples[2] = {
      ReadFile(std::string(std::getenv("QUENLARK_SOURCE_DIR")) + "/tests/fuzz/seeds/jpeg_codec_fuzz/baseline.jpg"),
      ReadFile(std::string(std::getenv("QUENLARK_SOURCE_DIR")) + "/tests/fuzz/seeds/jpeg_codec_fuzz/progressive.jpg")};
  return samples[which & 1];
}

inline r3iw::Picture Pic(std::int64_t seconds, int hundredths = 0, int sample = 0) {
  r3iw::Picture p;
  p.jpeg = SampleJpeg(sample);
  p.seconds = seconds;
  p.hundredths = hundredths;
  return p;
}

inline Bytes Make(const std::vector<r3iw::List>& lists, const r3iw::Options& options = {}) {
  Bytes out;
  std::string error;
  if (!r3iw::Write(lists, options, &out, &error)) std::abort();
  return out;
}

}  // namespace r3i_test
