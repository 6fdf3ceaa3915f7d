// Reading raw query parameters of a request target.
#include "velmora/server/api/query.hpp"

#include "velmora/server/http/http_text.hpp"

namespace velmora::server::api {

// Finds a parameter by exact name among the pieces between "&" and returns its text raw, with no
// percent-decoding. The first match wins, and a piece without "=" is skipped: "since&since=3"
// gives "3".
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const auto eq = piece.find('=');
            eq != std::string_view::npos && piece.substr(0, eq) == name)
            return piece.substr(eq + 1);
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// A missing parameter and one that isn't a number both give nullopt.
std::optional<std::uint64_t> parse_position(std::optional<std::string_view> text) {
    std::uint64_t value = 0;
    if (!text || !http::parse_unsigned_decimal(*text, value)) return std::nullopt;
    return value;
}

}  // namespace velmora::server::api
