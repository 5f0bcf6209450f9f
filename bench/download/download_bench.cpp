// CPU time of CHttpFileDownload::Download of a 30 MB file from nginx on
// 127.0.0.1 against `curl -s -o /dev/null` of the same URL, in interleaved
// rounds. curl's start-up (its run on a 5-byte file) is taken off its figure
// in each round.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "download/http_file_download.h"
#include "harness.h"
#include "peers.h"

namespace {

constexpr int kRounds = 7;

// CPU seconds of one curl run (user + system of the child); -1 on failure.
double CurlCpu(const std::string& url) {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return bench::Seconds(u.ru_utime) + bench::Seconds(u.ru_stime);
}

}  // namespace

int main() {
  httptest::TempDir dir;
  std::string big(media::CHttpFileDownload::kMaxFileBytes, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const int port = httptest::FreePort();
  httptest::Peer nginx;
  if (!httptest::StartNginx(nginx, dir, port)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  httptest::WriteFile(dir / "www/big.bin", big);
  big.clear();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  const std::string tiny = "http://127.0.0.1:" + std::to_string(port) + "/hello.txt";

  media::CHttpFileDownload download;
  media::DownloadSettings settings;
  settings.port = port;
  settings.access_type = 1;
  bool failed = false;
  const bench::Comparison c = bench::Interleave(
      kRounds,
      [&] {
        const double t0 = bench::ProcessCpuSeconds();
        const int32_t got = download.Download("http://127.0.0.1/big.bin", &settings);
        const double t1 = bench::ProcessCpuSeconds();
        if (got == static_cast<int32_t>(media::CHttpFileDownload::kMaxFileBytes)) return t1 - t0;
        std::fprintf(stderr, "download gave %d\n", got);
        failed = true;
        return -1.0;
      },
      [&] {
        const double whole = CurlCpu(url), startup = CurlCpu(tiny);
        if (whole >= 0 && startup >= 0) return std::max(whole - startup, 1e-6);
        std::fprintf(stderr, "curl failed\n");
        failed = true;
        return -1.0;
      });
  bench::Report({"download_cpu", "ms", "curl -s -o /dev/null", 1e3, 1.5}, c);
  return failed ? 1 : 0;
}
