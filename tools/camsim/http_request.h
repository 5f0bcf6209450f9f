#pragma once
// Request heads as the simulated camera reads them: the request line, the
// path and its query, and the few header fields that steer the connection.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace camsim {

// Query parameters, keys folded to lower case, values percent-decoded.
using QueryParams = std::map<std::string, std::string>;

struct HttpRequest {
  std::string method;
  std::string path;   // the target up to '?', percent-decoded
  std::string query;  // the raw text after '?' (empty when none)
  bool keep_alive = true;
};

// Largest request head accepted, blank line included.
constexpr size_t kMaxRequestHeadBytes = 16384;

// Parses one request head (request line and header lines, without the final
// blank line). nullopt when the request line is malformed. A target without
// '?' whose path holds '&' takes the text after the first '&' as its query,
// so a URL built as "<url>&SKIP=n" from a URL without a query still works.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

// Splits "a=1&b=x%20y" into parameters. A key without '=' maps to "".
// Later duplicates win.
QueryParams ParseQuery(std::string_view query);

// Decimal value of a parameter within [min_value, max_value]: fallback when
// the key is absent, nullopt when present but not such a number.
std::optional<long> IntParam(const QueryParams& params, const std::string& key, long fallback,
                             long min_value, long max_value);

// Picture sides accepted in a size.
constexpr int kMinSide = 8, kMaxSide = 4096;

// Parses "WxH" with both sides within [kMinSide, kMaxSide]; false otherwise
// (width and height then unchanged).
bool ParseSize(std::string_view text, int& width, int& height);

// Parses a decimal integer that fills the whole text; nullopt otherwise.
std::optional<long> ParseLong(std::string_view text);

}  // namespace camsim
