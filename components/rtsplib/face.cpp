/*
 * Turns the port, TTL and multicast address a caller passes as plain values into a StreamConfig.
 * BuildStreamConfig fills the ports and TTL first, then looks the address up, so an empty or
 * unresolvable address still yields a usable config with its multicast fields left zeroed.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "quenlark/rtsplib.h"

namespace quenlark::rtsplib {

StreamConfig BuildStreamConfig(std::int32_t udp_port, std::int32_t ttl, const char* multicast_address) {
  StreamConfig c{};
  // Widened to 64 bits because abs(INT32_MIN) overflows an int32_t. The sign is dropped and the
  // low 16 bits kept: -5000 gives 5000, 70000 gives 4464.
  uint16_t rtp = static_cast<uint16_t>(std::abs(static_cast<int64_t>(udp_port)) & 0xFFFF);
  // RTCP takes the next port up; 65535 has none, so it pairs with 65534 instead of wrapping to 0.
  uint16_t rtcp = rtp == 65535 ? 65534 : static_cast<uint16_t>(rtp + 1);
  c.rtp_port = c.rtp_port_again = rtp;
  c.rtcp_port = c.rtcp_port_again = rtcp;
  c.multicast_ttl = static_cast<uint8_t>(std::abs(static_cast<int64_t>(ttl)) & 0xFF);
  if (!multicast_address || !multicast_address[0]) return c;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(multicast_address, nullptr, &hints, &list) != 0 || !list) return c;
  // The bytes come from the lookup's answer, so a name works as well as a
  // numeric text.
  if (list->ai_family == AF_INET) {
    c.multicast_family = kFamilyIpv4;
    std::memcpy(c.multicast_address, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, 4);
  } else if (list->ai_family == AF_INET6) {
    c.multicast_family = kFamilyIpv6;
    std::memcpy(c.multicast_address, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, 16);
  }
  freeaddrinfo(list);
  return c;
}

}  // namespace quenlark::rtsplib
