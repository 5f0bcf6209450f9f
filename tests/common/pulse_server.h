// A private PulseAudio sound server for the audio tests: its own HOME and
// XDG_RUNTIME_DIR in a temporary directory, a native-protocol socket there
// and one null sink ("qtest"), which is the default sink. Start() points this
// process at it (PULSE_SERVER); the machine's own server is never touched.
// Recorder records the null sink's monitor with parec into a file.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pulsetest {

inline bool HavePulse() {
  return std::system("command -v pulseaudio >/dev/null 2>&1 && command -v parec >/dev/null 2>&1") == 0;
}

// Starts argv with extra environment entries, its output into stdout_file
// (or the descriptor stdout_fd when there is one); -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   const std::string& stdout_file = "/dev/null", int stdout_fd = -1) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> env, args;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline void StopChild(pid_t& pid, int sig = SIGTERM) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  ::kill(pid, SIGCONT);  // a stopped child takes the signal only once it runs
  for (int i = 0; i < 300; ++i) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { Stop(); }

  // Starts the server, its null sink at rate and channels (no resampling
  // for streams of that format), and sets PULSE_SERVER; false when it did
  // not come up.
  bool Start(int rate = 48000, int channels = 2) {
    char tmpl[] = "/tmp/quenlark-pulse-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    socket_ = (dir_ / "s").string();
    const std::string r = std::to_string(rate);
    std::filesystem::create_directories(dir_ / "home/.config/pulse");
    std::ofstream(dir_ / "home/.config/pulse/daemon.conf")
        << "default-sample-rate = " << r << "\nalternate-sample-rate = " << r << "\ndefault-sample-channels = "
        << channels << "\n";
    pid_ = Spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                  "-L", "module-null-sink sink_name=qtest rate=" + r + " channels=" + std::to_string(channels)},
                 Env());
    if (pid_ < 0) return false;
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(socket_) && Run("pactl info >/dev/null 2>&1") == 0) {
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Stop() {
    StopChild(pid_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // Sends sig to the server's process (SIGSTOP stalls it, SIGCONT resumes it).
  bool Signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }
  // Ends the server's process (SIGTERM) and waits for it; Stop cleans up.
  void Kill() { StopChild(pid_); }

  // Runs a shell command against this server; its exit status.
  int Run(const std::string& command) const {
    const std::string full = "PULSE_SERVER=unix:" + socket_ + " HOME=" + (dir_ / "home").string() +
                             " XDG_RUNTIME_DIR=" + (dir_ / "run").string() + " " + command;
    return std::system(full.c_str());
  }
  // What a command prints.
  std::string Output(const std::string& command) const {
    const auto file = dir_ / "out.txt";
    Run(command + " > " + file.string() + " 2>/dev/null");
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "PULSE_SERVER=unix:" + socket_};
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Records the null sink's monitor as 16-bit samples of rate and channels.
class Recorder {
 public:
  Recorder(const Server& server, int rate, int channels) : rate_(rate), channels_(channels) {
    file_ = (server.dir() / ("rec-" + std::to_string(++Count()) + ".raw")).string();
    pid_ = Spawn({"parec", "--latency-msec=20", "-d", "qtest.monitor", "--format=s16le",
                  "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels)},
                 server.Env(), file_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Recorder() { StopChild(pid_, SIGINT); }
  // Ends the recording and returns the samples (interleaved).
  std::vector<int16_t> Stop() {
    StopChild(pid_, SIGINT);
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  // What was recorded so far, from interleaved sample `from` on, while the
  // recording goes on; Size() is where the recording stands now.
  std::vector<int16_t> Since(size_t from) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * 2));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> s(bytes.size() / 2 / channels_ * channels_);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  size_t Size() const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file_, ec);
    return ec ? 0 : static_cast<size_t>(bytes) / 2 / channels_ * channels_;
  }
  int rate() const { return rate_; }
  int channels() const { return channels_; }

 private:
  static int& Count() {
    static int n = 0;
    return n;
  }
  int rate_, channels_;
  std::string file_;
  pid_t pid_ = -1;
};

// Records the null sink's monitor (mono) through a pipe and keeps when the
// samples reached it: sample i is at start_ms() + i * 1000 / rate on the
// steady clock, from the chunk read that arrived least late.
class TimedRecorder {
 public:
  TimedRecorder(const Server& server, int rate) : rate_(rate) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = Spawn({"parec", "--latency-msec=10", "-d", "qtest.monitor", "--format=s16le", "--rate=" + std::to_string(rate),
                  "--channels=1"},
                 server.Env(), "", p[1]);
    ::close(p[1]);
    fd_ = p[0];
    reader_ = std::thread([this] {
      std::vector<char> buffer(4096);
      std::vector<char> odd;
      for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n <= 0) return;
        const double now = NowMs();
        odd.insert(odd.end(), buffer.begin(), buffer.begin() + n);
        const size_t whole = odd.size() / 2;
        std::lock_guard<std::mutex> g(lock_);
        const size_t at = samples_.size();
        samples_.resize(at + whole);
        std::memcpy(samples_.data() + at, odd.data(), whole * 2);
        odd.erase(odd.begin(), odd.begin() + static_cast<long>(whole * 2));
        start_ms_ = std::min(start_ms_, now - static_cast<double>(samples_.size()) * 1000.0 / rate_);
      }
    });
  }
  ~TimedRecorder() { Stop(); }
  void Stop() {
    StopChild(pid_, SIGINT);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  static double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> g(lock_);
    return samples_;
  }
  double start_ms() {
    std::lock_guard<std::mutex> g(lock_);
    return start_ms_;
  }
  // A tone that starts after at least quiet_ms of silence: its start on the
  // steady clock and its length, both in ms, from 5 ms windows whose mean
  // magnitude crosses threshold.
  struct Tone {
    double at_ms = 0, length_ms = 0;
  };
  std::vector<Tone> Tones(double threshold, int quiet_ms = 300) {
    const std::vector<int16_t> s = samples();
    const size_t window = static_cast<size_t>(rate_) / 200;
    std::vector<Tone> out;
    size_t quiet = 0;
    for (size_t i = 0; i + window <= s.size(); i += window) {
      double sum = 0;
      for (size_t k = i; k < i + window; ++k) sum += std::abs(static_cast<double>(s[k]));
      if (sum / static_cast<double>(window) < threshold) {
        quiet += window;
        continue;
      }
      if (quiet * 1000 >= static_cast<size_t>(quiet_ms) * rate_) out.push_back({start_ms() + i * 1000.0 / rate_, 0});
      if (!out.empty()) out.back().length_ms = start_ms() + (i + window) * 1000.0 / rate_ - out.back().at_ms;
      quiet = 0;
    }
    return out;
  }

 private:
  int rate_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<int16_t> samples_;
  double start_ms_ = 1e300;
};

// One channel of interleaved samples as doubles.
inline std::vector<double> Channel(const std::vector<int16_t>& s, int channels, int which) {
  std::vector<double> out;
  for (size_t i = which; i < s.size(); i += channels) out.push_back(s[i]);
  return out;
}

inline double Rms(const std::vector<double>& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  if (from >= to) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The level in dB of a frequency in x (a Goertzel filter over all of x).
inline double ToneLevel(const std::vector<double>& x, double freq_hz, int rate) {
  if (x.empty()) return -400;
  const double w = 2 * M_PI * freq_hz / rate;
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 10 * std::log10(power / (x.size() * static_cast<double>(x.size())) + 1e-30);
}

// The level in dB of a frequency while it sounds: the median of ToneLevel over
// 100 ms windows, counting only windows within 20 dB of the loudest, so that
// silence before and after and gaps from a late start do not lower it.
inline double SoundingToneLevel(const std::vector<double>& x, double freq_hz, int rate) {
  const size_t window = static_cast<size_t>(rate / 10);
  std::vector<double> levels;
  for (size_t at = 0; window > 0 && at + window <= x.size(); at += window)
    levels.push_back(ToneLevel(std::vector<double>(x.begin() + at, x.begin() + at + window), freq_hz, rate));
  if (levels.empty()) return ToneLevel(x, freq_hz, rate);
  const double loudest = *std::max_element(levels.begin(), levels.end());
  std::vector<double> sounding;
  for (double l : levels)
    if (l >= loudest - 20) sounding.push_back(l);
  std::nth_element(sounding.begin(), sounding.begin() + sounding.size() / 2, sounding.end());
  return sounding[sounding.size() / 2];
}

// Radix-2 FFT of a (its size a power of two) in place; the inverse without
// the 1/n scale.
inline void Fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = (inverse ? 2 : -2) * M_PI / static_cast<double>(len);
    std::vector<std::complex<double>> twiddle(len / 2);
    for (size_t k = 0; k < len / 2; ++k) twiddle[k] = std::polar(1.0, angle * static_cast<double>(k));
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * twiddle[k];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
  }
}

// c[lag] = the sum over i of want[i] * got[i + lag] (got zero past its end),
// for lag 0 to min(max_lag, got.size() - 1).
inline std::vector<double> CrossCorrelation(const std::vector<double>& want, const std::vector<double>& got,
                                            size_t max_lag) {
  if (got.empty()) return {};
  size_t n = 1;
  while (n < want.size() + got.size()) n <<= 1;
  std::vector<std::complex<double>> a(n), b(n);
  std::copy(want.begin(), want.end(), a.begin());
  std::copy(got.begin(), got.end(), b.begin());
  Fft(a, false);
  Fft(b, false);
  for (size_t i = 0; i < n; ++i) a[i] = std::conj(a[i]) * b[i];
  Fft(a, true);
  std::vector<double> c(std::min(max_lag + 1, got.size()));
  for (size_t lag = 0; lag < c.size(); ++lag) c[lag] = a[lag].real() / static_cast<double>(n);
  return c;
}

// The SNR in dB of got against want after the best alignment of got by
// cross-correlation (lag within max_lag samples) and a least-squares gain
// (gain_out); only the overlap counts. -100 when they do not overlap.
inline double AlignedSnr(const std::vector<double>& want, const std::vector<double>& got, size_t max_lag,
                         size_t* lag_out = nullptr, double* gain_out = nullptr) {
  const std::vector<double> c = CrossCorrelation(want, got, max_lag);
  const size_t best_lag = c.empty() ? 0 : static_cast<size_t>(std::max_element(c.begin(), c.end()) - c.begin());
  const size_t n = std::min(want.size(), got.size() - std::min(best_lag, got.size()));
  if (n == 0) return -100;
  double wg = 0, gg = 0;
  for (size_t i = 0; i < n; ++i) {
    wg += want[i] * got[i + best_lag];
    gg += got[i + best_lag] * got[i + best_lag];
  }
  const double gain = gg > 0 ? wg / gg : 0;
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; ++i) {
    const double e = want[i] - gain * got[i + best_lag];
    sig += want[i] * want[i];
    err += e * e;
  }
  if (lag_out) *lag_out = best_lag;
  if (gain_out) *gain_out = gain;
  return 10 * std::log10(sig / (err + 1e-9));
}

}  // namespace pulsetest
