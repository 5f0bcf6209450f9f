// URL cracking and masking on arbitrary text: no crash, and the cracked parts
// put back together never exceed the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_client.h"
#include "plat/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (int index = -1; index <= 7; ++index) total += quenlark::CHttpClient::GetUrlComponent(url, index).size();
  if (total > url.size() + 2) std::abort();  // only the two brackets may be added
  plat::UrlComponents parts;
  plat::CrackUrl(url, parts, 64);
  const std::string masked = plat::MaskCredentials(url);
  if (masked.size() > 2 * url.size() + 4) std::abort();
  return 0;
}
