// Finding the session cookie among the request's Cookie headers.
#include "velmora/server/panel/session_cookie.hpp"

#include "velmora/core/unicode_space.hpp"
#include "velmora/server/http/http_text.hpp"

namespace velmora::server::panel {

// Walks a Cookie header piece by piece, cutting at `;`, trimming, and comparing the text before
// the first `=`, so "velmora_panel=a=b" yields "a=b". Pieces without `=` are passed over. The
// results are views into the request's headers, which must outlive them.
std::optional<std::string_view> find_cookie(std::string_view header, std::string_view name) {
    while (true) {
        const auto end = header.find(';');
        const auto piece = core::trim_unicode_white_space(header.substr(0, end));
        if (const auto equals = piece.find('='); equals != std::string_view::npos)
            if (piece.substr(0, equals) == name) return piece.substr(equals + 1);
        if (end == std::string_view::npos) return std::nullopt;
        header.remove_prefix(end + 1);
    }
}

std::optional<std::string_view> panel_session_cookie(const http::HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // Header names ignore case, unlike the cookie name.
        if (!http::equals_ascii_case_insensitive(name, "Cookie")) continue;
        // An empty value still counts as found and ends the search.
        if (auto found = find_cookie(value, session_cookie_name)) return found;
    }
    return std::nullopt;
}

}  // namespace velmora::server::panel
