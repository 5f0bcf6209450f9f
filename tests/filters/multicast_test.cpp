// The RTP receiver joined to a multicast group. It runs inside a network
// namespace of its own (only lo, multicast on, a route for 224.0.0.0/4) that
// its ctest wrapper makes with unshare; run any other way it skips.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "live_graph.h"
#include "quenlark/filters/counters.h"

namespace {

using namespace filtertest;

TEST(Multicast, ReceiverTakesItsOwnGroupOnlyAndDecodesItsStream) {
  const char* netns = std::getenv("QUENLARK_NETNS");
  if (!netns || std::string(netns) != "1") GTEST_SKIP() << "runs inside the network namespace its test wrapper makes";
  if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir tmp;
  const fs::path es = tmp.path / "s.h264";
  ASSERT_TRUE(WriteTestH264(es));
  LiveGraph g(CLSID_H264RtpRph, CLSID_H264Decoder);
  const int port = 5004;  // the namespace is ours: no one else binds here
  ASSERT_EQ(g.receiver->put_UseMulticastFlag(1), S_OK);
  ASSERT_EQ(g.receiver->put_IPAddress("239.255.12.34"), S_OK);
  ASSERT_EQ(g.receiver->put_ReceivePort(port), S_OK);
  ASSERT_EQ(g.receiver->open_Socket(), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  auto control = Query<IMediaControl>(g.graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  // A second receiver on the same port, joined to another group, gets none of it.
  LiveGraph other(CLSID_H264RtpRph, CLSID_H264Decoder);
  ASSERT_EQ(other.receiver->put_UseMulticastFlag(1), S_OK);
  ASSERT_EQ(other.receiver->put_IPAddress("239.255.12.35"), S_OK);
  ASSERT_EQ(other.receiver->put_ReceivePort(port), S_OK);
  ASSERT_EQ(other.receiver->open_Socket(), S_OK);
  ASSERT_EQ(other.Connect(), S_OK);
  auto other_control = Query<IMediaControl>(other.graph.get(), IID_IMediaControl);
  ASSERT_EQ(other_control->Run(), S_OK);
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -re -i " + es.string() +
                         " -c copy -f rtp 'rtp://239.255.12.34:" + std::to_string(port) +
                         "?ttl=1' >/dev/null 2>&1")
                            .c_str()),
            0);
  WaitFor([&] { return g.sink.count() >= 15; }, 3000);
  control->Stop();
  other_control->Stop();
  EXPECT_GE(g.sink.count(), 15u);
  EXPECT_EQ(g.receiver->close_Socket(), S_OK);
  VideoFilterCounters counters;
  ASSERT_EQ(Query<IVideoFilterCounters>(other.chain[0].get(), IID_IVideoFilterCounters)->GetCounters(&counters), S_OK);
  EXPECT_EQ(counters.received, 0u);
}

}  // namespace
