// Test sounds encoded by ffmpeg, and ffmpeg's own decode of them: what a
// recording of the chain is compared with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pulse_server.h"

namespace audiotest {

// Encodes seconds of a two-channel test sound at 48 kHz with ffmpeg's
// output options `encode` into file (its extension picks the container):
// left 440 Hz and 1250 Hz, right 700 Hz, each with a sweep, so the channels
// differ and neither repeats (cross-correlation finds one lag only). A mono
// encoding gets ffmpeg's down-mix.
inline bool EncodeTestSound(const std::filesystem::path& file, const std::string& encode, double seconds = 3) {
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)+";
  cmd.append("0.2*sin(2*PI*1250*t)+0.1*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*700*t)+0.1*sin(2*PI*(300+200*t)*t)'");
  cmd.append(":s=48000:d=").append(std::to_string(seconds)).append("\" ").append(encode).append(" ");
  cmd.append(file.string());
  return std::system(cmd.c_str()) == 0;
}

// One channel of ffmpeg's decode of file (`read`: its input options) as
// 16-bit samples at rate and channels; empty when ffmpeg failed.
inline std::vector<double> DecodeWithFfmpeg(const std::filesystem::path& file, const std::string& read, int rate,
                                            int channels, int which) {
  std::filesystem::path raw = file;
  raw += ".raw";
  std::string cmd = "ffmpeg -nostdin -loglevel error -y ";
  cmd.append(read).append(" -i ").append(file.string()).append(" -f s16le -ar ").append(std::to_string(rate));
  cmd.append(" -ac ").append(std::to_string(channels)).append(" ").append(raw.string());
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  std::filesystem::remove(raw);
  return pulsetest::Channel(s, channels, which);
}

// The SNR in dB of want's stretch from from_s to to_s (seconds at rate),
// found anywhere in got by cross-correlation; -100 when want is shorter or
// got cannot hold it. gain_out: got's least-squares gain onto want.
inline double StretchSnr(const std::vector<double>& want, const std::vector<double>& got, int rate, double from_s,
                         double to_s, double* gain_out = nullptr) {
  const auto from = static_cast<size_t>(from_s * rate), to = static_cast<size_t>(to_s * rate);
  if (to > want.size() || from >= to || got.size() < to - from) return -100;
  const std::vector<double> stretch(want.begin() + static_cast<long>(from), want.begin() + static_cast<long>(to));
  return pulsetest::AlignedSnr(stretch, got, got.size() - stretch.size(), nullptr, gain_out);
}

}  // namespace audiotest
