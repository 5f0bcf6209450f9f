// One RTSP delivery session: the copied configuration, the connection to the
// camera, the dialogue that sets the delivery up and tears it down, and the
// keep-alive thread that holds the connection while delivering.
//
// The caller's operations (Configure, Start, Stop) are serialised by the
// caller (the session table holds a lock per session for them); Abort and
// Health may run at any time on other threads. Abort counts up abort_seq_ and
// wakes wake_fd_: a Start or Stop that began before the Abort returns at its
// next wait. An Abort while no call is under way is kept for the next Start,
// which then returns kRtspAborted at once (a caller's stop may come just
// before the start it means to cut); the next Stop or Start drops it. While delivering the keep-alive
// thread owns the connection; Stop takes it back (joins the thread) before
// sending TEARDOWN.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection.h"
#include "quenlark/formats/rtsp_auth.h"
#include "quenlark/rtsplib.h"

namespace quenlark::rtsplib {

class Session {
 public:
  Session();
  ~Session();  // stops the delivery, zeroes the texts

  int32_t Configure(const SessionConfig& a, const StreamConfig& b, const StreamConfig& c);
  int32_t Start(DeliveryResult* video, DeliveryResult* audio);
  int32_t Stop();
  int32_t Abort();
  int32_t Health() const { return health_.load(); }
  // The SDP section of media (0 video, 1 audio) set up by the last Start,
  // zero-terminated into buffer; its length, or kRtspProtocol when there is
  // none or it does not fit.
  int32_t Description(int32_t media, char* buffer, int32_t buffer_bytes) const;

 private:
  // Sends one request and waits for its reply (answering a 401 once with the
  // credentials). 0 with *reply filled, or a kRtsp... result.
  int32_t Exchange(formats::RtspRequest request, formats::RtspMessage* reply, uint32_t seq0);
  int32_t SetUpMedia(const std::string& url, const StreamConfig& stream, DeliveryResult* result, uint32_t seq0);
  void AnswerServerRequest(const formats::RtspMessage& request, Clock::time_point deadline);
  void KeepAlive();
  void StopKeepAlive();
  Clock::time_point Deadline() const;
  void WipeTexts();

  bool configured_ = false;
  std::string host_, path_, user_, password_;
  uint16_t port_ = 554;
  int32_t timeout_ms_ = 10'000;
  int32_t keepalive_ms_ = 0;
  bool multicast_ = false, audio_wanted_ = false, video_wanted_ = true;
  StreamConfig video_{}, audio_{};

  Connection connection_;
  std::optional<formats::RtspAuthenticator> auth_;  // remade for each setup
  uint32_t cseq_ = 0;
  std::string base_url_, play_url_, session_id_;
  std::string descriptions_[2];
  uint32_t session_timeout_s_ = 60;
  bool use_get_parameter_ = false;

  int wake_fd_ = -1;
  std::atomic<uint32_t> abort_seq_{0};
  std::atomic<bool> abort_pending_{false};
  std::atomic<bool> stop_keepalive_{false};
  std::atomic<int32_t> health_{kRtspBadHandle};
  std::thread keepalive_;
};

}  // namespace quenlark::rtsplib
