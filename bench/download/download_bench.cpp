// CPU time of CHttpFileDownload::Download of a 30 MB file from nginx on
// 127.0.0.1 against `curl -s -o /dev/null` of the same URL, interleaved, the
// median of each. curl's start-up (its run on a 5-byte file) is taken off its
// figure. Prints `ratio download_cpu = <ours / curl>` and the raw figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "download/http_file_download.h"
#include "peers.h"

namespace {

constexpr int kRounds = 7;

double Seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u);
}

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
  return Seconds(u);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  std::vector<double> ours, theirs, startup;
  for (int round = 0; round < kRounds; ++round) {
    const double t0 = SelfCpu();
    const int32_t got = download.Download("http://127.0.0.1/big.bin", &settings);
    const double t1 = SelfCpu();
    if (got != static_cast<int32_t>(media::CHttpFileDownload::kMaxFileBytes)) {
      std::fprintf(stderr, "download gave %d\n", got);
      return 1;
    }
    ours.push_back(t1 - t0);
    const double c = CurlCpu(url), s = CurlCpu(tiny);
    if (c < 0 || s < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    theirs.push_back(c);
    startup.push_back(s);
  }
  const double o = Median(ours), t = std::max(Median(theirs) - Median(startup), 1e-6);
  std::printf("ratio download_cpu = %.3f\n", o / t);
  std::printf("  HttpFileDownload of 30 MB: %.2f ms CPU (median of %d)\n", o * 1e3, kRounds);
  std::printf("  curl -s -o /dev/null:      %.2f ms CPU, start-up %.2f ms taken off\n", Median(theirs) * 1e3,
              Median(startup) * 1e3);
  return 0;
}
