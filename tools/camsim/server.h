#pragma once
// The simulated camera's HTTP/1.1 server: listens on 127.0.0.1 only, one
// thread per connection, persistent connections for single replies, and an
// endless multipart reply for the live stream. Every request is logged on
// stderr as one line "PATH QUERY". /cgi/start and /cgi/stop start and stop
// an RTP video stream to a port on 127.0.0.1.

#include <cstdint>
#include <string>
#include <vector>

#include "picture_header.h"

#include "http_request.h"
#include "picture_source.h"
#include "recorder.h"
#include "rtp_sender.h"
#include "video_recording.h"

namespace camsim {

struct ServerConfig {
  int port = 0;                 // 0: a free port
  std::string rate = "ALL";     // value of the live-rate reply
  int fps = 10;                 // live rate when the request gives none
  int cycle = 100;              // frame numbers run 0..cycle-1
  int channel = 1;
  int width = 640, height = 480;
  // Time zone sent with every picture: sign 0 east, 1 west.
  uint8_t tz_sign = 0, tz_hours = 0, tz_minutes = 0;
  // --metadata: picture k (record number - 1) carries line k mod count
  // after its blocks; none when empty.
  std::vector<Bytes> side_data_lines;
};

class Server {
 public:
  Server(ServerConfig config, PictureSource& pictures, Recorder& recorder);
  ~Server();

  // Binds 127.0.0.1:port and listens; returns the bound port. Throws
  // std::runtime_error on failure.
  int Listen();

  // Accepts connections until the process ends.
  [[noreturn]] void Run();

 private:
  void Serve(int fd);
  // /cgi/start: the RTP stream to the port the query names; the HTTP status.
  int StartRtp(const std::string& query);
  // /video: one GOP of the recording as parts; false when the connection failed.
  bool ServeVideo(int fd, QueryParams& params, bool keep);


  ServerConfig config_;
  PictureSource& pictures_;
  Recorder& recorder_;
  int listen_fd_ = -1;
  RtpSender rtp_;
  RecordedVideo video_;
};

}  // namespace camsim
