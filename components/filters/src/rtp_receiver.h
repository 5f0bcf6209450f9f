// The video RTP receiver: one UDP socket (unicast, or joined to a multicast
// group), read by the output pin's streaming thread. Each datagram is parsed
// as RTP, put in order by a reorder buffer (losses counted) and delivered
// whole as one sample. Malformed datagrams are counted and dropped; RTCP
// (multiplexed on the port, or on a second socket on the port above, opened
// and closed with the first when that port is free) is counted and passed on
// in band, for the packet handler's sender clock (lip sync).
// A gap in the sequence is waited for at most kReorderWaitMs, and only while
// fewer later packets are held than the reorder bound; at most the queue bound
// of packets wait for delivery (IRtpQueueBounds of the filter behind, asked at
// each start; else 32 and 4096). The idle poll gives a gap up as well.
//
// The socket belongs to the window thread's open_Socket/close_Socket; the
// streaming thread polls it without the lock (polling_ set), together with
// wake_fd_, which Stop and close_Socket signal; close_Socket waits for the
// poll under way before closing. An idle poll lasts kIdlePollMs (10 ms while
// the reorder buffer holds packets).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common.h"
#include "quenlark/filters.h"
#include "quenlark/filters/counters.h"
#include "quenlark/formats/rtp.h"

namespace quenlark::filters {

class RtpReceiverFilter : public RtpPacketSource,
                          public IRtpReceiver,
                          public IReceiverLog,
                          public IVideoFilterCounters {
 public:
  RtpReceiverFilter();
  ~RtpReceiverFilter() override;
  // The audio twin: the same receiver under CLSID_AudioRtpReceiver.
  explicit RtpReceiverFilter(plat::REFCLSID clsid);
  static plat::ComModule& Module() { return FiltersModule(); }
  plat::IUnknown* InternalQueryInterface(plat::REFIID riid);

  // IRtpReceiver
  HRESULT put_UseMulticastFlag(LONG multicast) override;
  HRESULT put_IPAddress(const char* address) override;
  HRESULT put_FixUDPPort(LONG fixed) override;
  HRESULT put_ReceivePort(LONG port) override;
  HRESULT get_ReceivePort(LONG* port) override;
  HRESULT put_SocketOwner(LONG mode, plat::IUnknown* receiver_filter) override;
  HRESULT open_Socket() override;
  HRESULT open_Socket(const char* identifier) override;
  HRESULT close_Socket() override;
  HRESULT close_Socket(const char* identifier) override;
  HRESULT put_StreamDescription(const char* sdp) override;
  HRESULT GetCounters(VideoFilterCounters* counters) override;

  // Wakes the streaming thread's poll before the stream stops.
  HRESULT Stop() override;

  // Filter hooks.
  HRESULT OnActive() override;
  HRESULT FillBuffer(plat::SourceStream& stream, plat::IMediaSample* sample) override;

 private:
  // Reads what the socket has (up to one poll of poll_ms) into ready_.
  void ReadSocket(int poll_ms);
  void Take(std::vector<uint8_t> datagram);
  // Queues a datagram for delivery, within max_ready_ (under sock_lock_).
  void Ready(std::vector<uint8_t> datagram);
  // Moves what the reorder buffer released into ready_, within max_ready_.
  void ReleaseOrdered();
  void Wake();

  static constexpr int kIdlePollMs = 500;

  std::mutex sock_lock_;  // socket, settings, reorder buffer, ready_, counters
  std::condition_variable poll_done_;
  bool polling_ = false;  // the streaming thread polls socket_
  int wake_fd_ = -1;      // eventfd: ends the poll under way
  std::atomic<bool> stop_{false};  // set by Stop before the stream stops
  int socket_ = -1;
  int rtcp_socket_ = -1;  // the port above, -1 when it was taken
  bool multicast_ = false;
  bool fixed_port_ = true;
  std::string group_;
  LONG port_ = 0;
  LONG bound_port_ = 0;
  formats::RtpReorderBuffer reorder_{kReorderPackets, kReorderWaitMs};
  std::deque<std::vector<uint8_t>> ready_;
  std::vector<uint8_t> read_buffer_;  // the streaming thread's, kept between reads
  size_t max_ready_ = kQueuePackets;
  std::string description_;  // for the next packet out
  VideoFilterCounters counters_;
  plat::SourceStream out_{*this, "Output"};
};

class AudioRtpReceiverFilter : public RtpReceiverFilter {
 public:
  AudioRtpReceiverFilter() : RtpReceiverFilter(CLSID_AudioRtpReceiver) {}
};

}  // namespace quenlark::filters
