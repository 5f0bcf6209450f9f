#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace httptest {

TempDir::TempDir() {
  char tmpl[] = "/tmp/quenlark-http-XXXXXX";
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

bool HasIpv6Loopback() {
  int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

bool Listening(int port) {
  std::istringstream lines(ReadFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, local = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X", &address, &local, &state) == 3 &&
        static_cast<int>(local) == port && state == 0x0A)
      return true;
  }
  return false;
}

bool Peer::Start(const std::vector<std::string>& argv, const std::string& dir, const std::string& log_prefix) {
  const std::string out = log_prefix + ".out";
  const std::string err = log_prefix + ".err";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return true;
}

bool Peer::WaitForPort(int port, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Peer::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int PortFromFirstLine(const Peer& peer, const std::string& file, const std::string& prefix) {
  for (int i = 0; i < 1000; ++i) {
    const std::string out = ReadFile(file);
    if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos) {
      const int port = std::atoi(out.c_str() + prefix.size());
      return peer.WaitForPort(port) ? port : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void Aim(quenlark::CHttpClient& client, int port, const std::string& target) {
  client.url = "http://127.0.0.1" + target;
  client.port = port;
}

bool StartNginx(Peer& peer, const TempDir& dir, int port, const std::string& extra) {
  const std::string d = dir.path();
  std::filesystem::create_directories(d + "/www/basic");
  std::filesystem::create_directories(d + "/tmp");
  WriteFile(d + "/www/hello.txt", "hello");
  WriteFile(d + "/www/basic/index.txt", "basic ok");
  if (!Shell("printf 'cam:%s\\n' \"$(openssl passwd -apr1 s3cret)\" > " + d + "/htpasswd")) return false;
  std::string conf =
      "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
      "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
      "  log_format t '$request_uri \"$http_user_agent\" $status';\n"
      "  log_format timed '$msec $request_uri \"$http_user_agent\" $status';\n"
      "  access_log " + d + "/access.log t;\n"
      "  client_body_temp_path " + d + "/tmp/body;\n  proxy_temp_path " + d + "/tmp/proxy;\n"
      "  fastcgi_temp_path " + d + "/tmp/fcgi;\n  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
      "  scgi_temp_path " + d + "/tmp/scgi;\n"
      "  default_type text/plain;\n"
      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n" +
      (HasIpv6Loopback() ? "    listen [::1]:" + std::to_string(port) + ";\n" : std::string()) +
      "    root " + d + "/www;\n"
      "    location = /empty { return 204; }\n"
      "    location = /denied { return 401; }\n"
      "    location = /boom { return 500 \"boom\"; }\n"
      "    location = /moved { return 302 /hello.txt; }\n"
      "    location /echo { return 200 \"$request_uri\"; }\n"
      "    location = /agent { return 200 \"$http_user_agent\"; }\n"
      "    location /stop { return 200 \"stopped\"; }\n"
      "    location /basic/ { auth_basic \"camera\"; auth_basic_user_file " + d + "/htpasswd; }\n" +
      extra + "  }\n}\n";
  WriteFile(d + "/nginx.conf", conf);
  return peer.Start({"nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"}, d, d + "/nginx") &&
         peer.WaitForPort(port);
}

int StartHelper(Peer& peer, const TempDir& dir) {
  const char* src = std::getenv("QUENLARK_SOURCE_DIR");
  const std::string script = std::string(src ? src : ".") + "/tests/http/http_helper.py";
  if (!peer.Start({"/usr/bin/python3", script}, dir.path(), dir / "helper")) return 0;
  return PortFromFirstLine(peer, dir / "helper.out", "port ");
}

bool StartTinyproxy(Peer& peer, const TempDir& dir, int port) {
  const std::string d = dir.path();
  WriteFile(d + "/tinyproxy.conf", "User root\nGroup root\nPort " + std::to_string(port) +
                                       "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + d +
                                       "/tinyproxy.log\"\nLogLevel Info\nMaxClients 16\nAllow 127.0.0.1\n"
                                       "PidFile \"" + d + "/tinyproxy.pid\"\n");
  return peer.Start({"tinyproxy", "-d", "-c", d + "/tinyproxy.conf"}, d, d + "/tinyproxy") &&
         peer.WaitForPort(port);
}

bool StartTlsServer(Peer& peer, const TempDir& dir, int port, const std::string& cert, const std::string& key) {
  WriteFile(dir / "hello.txt", "secure hello");
  return peer.Start({"openssl", "s_server", "-quiet", "-WWW", "-accept", "127.0.0.1:" + std::to_string(port),
                     "-cert", cert, "-key", key},
                    dir.path(), dir / ("tls-" + std::to_string(port))) &&
         peer.WaitForPort(port);
}

bool MakeCertificates(const TempDir& dir) {
  const std::string d = dir.path();
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  auto leaf = [&](const std::string& name, const std::string& san, const std::string& prefix) {
    WriteFile(d + "/" + name + ".ext", "subjectAltName=" + san + "\n");
    return Shell("cd " + d + " && openssl req -new" + ec + "-keyout " + name + ".key -out " + name +
                 ".csr -subj /CN=" + name + " 2>/dev/null && " + prefix + "openssl x509 -req -in " + name +
                 ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile " + name + ".ext -out " + name +
                 ".pem 2>/dev/null");
  };
  return Shell("cd " + d + " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 30 -subj /CN=QuenlarkTestCA 2>/dev/null") &&
         Shell("cd " + d + " && openssl req -x509" + ec +
               "-keyout selfsigned.key -out selfsigned.pem -days 30 -subj /CN=selfsigned "
               "-addext subjectAltName=IP:127.0.0.1 2>/dev/null") &&
         leaf("good", "IP:127.0.0.1,DNS:localhost", "") &&
         leaf("wrongname", "DNS:wrong.example", "") &&
         leaf("expired", "IP:127.0.0.1,DNS:localhost", "faketime '2021-01-01 00:00:00' ");
}

}  // namespace httptest
