// Looking up player profiles: offline UUIDs, or the profile service over HTTPS.
#include "velmora/server_files/profile_lookup.hpp"
#include "velmora/core/utf8.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "velmora/core/build_tag.hpp"
#include "velmora/server_files/json.hpp"

namespace velmora::server_files {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A member as text: a string, a number as written, a boolean as its word.
std::optional<std::string> text_of(const JsonValue* v) {
    if (v == nullptr) return std::nullopt;
    if (const auto* s = v->as_string()) return *s;
    if (const auto* n = v->as_number()) return n->text;
    if (const auto* b = v->as_bool()) return std::string(*b ? "true" : "false");
    return std::nullopt;
}

// Transport failure, a status of 400 or above, an oversized body and invalid UTF-8 all end as
// nullopt, so callers cannot tell them apart. A body of exactly max_body bytes still passes.
std::optional<std::string> fetch_body(HttpClient& client, const std::string& url,
                                      const HttpOptions& options) {
    auto reply = client.get(url);
    if (!reply || reply->status >= 400) return std::nullopt;
    if (reply->body.size() > options.max_body || !core::is_valid_utf8(reply->body))
        return std::nullopt;
    return std::move(reply->body);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Steps past the inserted text, so a replacement that itself contains the pattern is not
        // expanded again.
        pos += to.size();
    }
    return text;
}

}  // namespace

HttpOptions profile_http_options() {
    HttpOptions options;
    options.user_agent = fmt::format("Velmora/{}", core::build_tag);
    return options;
}

// Accepts up to 16 bytes from 0x21 to 0x7E. A space or an accented letter is refused, but '/' and
// '%' are allowed, which is why fetch_profile encodes the name before putting it in a URL.
bool is_valid_player_name(std::string_view name) {
    if (name.size() > 16) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::string discovery_url() {
    const char* env = std::getenv("VELMORA_API_DISCOVERY");
    // An unset, empty or non-UTF-8 variable falls back to the built-in address.
    if (env != nullptr && *env != '\0' && core::is_valid_utf8(env)) return env;
    return std::string(default_discovery_url);
}

// Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9", while '/' becomes
// "%2F" and so cannot start a new path segment.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out.push_back(ch);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::optional<Uuid> parse_uuid_hex(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::string_view digits = text;
    // The plus sign counts towards the 32 characters, so 31 digits follow it.
    if (digits[0] == '+') digits.remove_prefix(1);
    Uuid u;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = digits[i];
        unsigned v = 0;
        if (c >= '0' && c <= '9')
            v = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Shifts the two halves as one 128-bit number: the top four bits of the low half move into
        // the high half before the low half takes the new digit. After 32 digits the first 16 fill
        // the high half.
        u.most_significant = (u.most_significant << 4) | (u.least_significant >> 60);
        u.least_significant = (u.least_significant << 4) | v;
    }
    return u;
}

std::optional<ResolvedProfile> parse_profile_reply(std::string_view reply, std::string_view asked) {
    auto root = json::parse(reply, true);
    if (!root || root->as_object() == nullptr) return std::nullopt;
    auto name = text_of(root->find("name"));
    auto id = text_of(root->find("id"));
    if (!name || !id) return std::nullopt;
    // A dashed UUID of 36 characters shrinks to the 32 that parse_uuid_hex requires.
    std::erase(*id, '-');
    // A reply about another player is refused. Only case may differ, and the result carries the
    // name as the service spells it.
    if (!equal_ignoring_ascii_case(*name, asked)) return std::nullopt;
    auto uuid = parse_uuid_hex(*id);
    if (!uuid) return std::nullopt;
    return ResolvedProfile{*uuid, std::move(*name)};
}

// Makes two requests with one client: the discovery document first, then the address found in its
// getByName entry. A failure at either stage gives nullopt.
std::optional<ResolvedProfile> fetch_profile(const std::string& discovery, std::string_view name,
                                             const HttpOptions& options) {
    HttpClient client(options);
    auto document_text = fetch_body(client, discovery, options);
    if (!document_text) return std::nullopt;
    auto document = json::parse(*document_text, true);
    if (!document) return std::nullopt;
    // node points into document, which must therefore outlive the walk and the reading of "uri".
    const JsonValue* node = &*document;
    for (std::string_view step : {"discovery", "profiles", "endpoints", "getByName"}) {
        const auto* members = node->as_object();
        if (members == nullptr || members->empty()) return std::nullopt;
        node = node->find(step);
        if (node == nullptr) return std::nullopt;
    }
    if (node->as_object() == nullptr || node->as_object()->empty()) return std::nullopt;
    auto uri = text_of(node->find("uri"));
    if (!uri) return std::nullopt;
    const std::string lower = ascii_lower(name);
    // The URL takes the encoded name, while the reply is compared with the plain lower-case one.
    auto body = fetch_body(client, replace_all(*uri, "{name}", percent_encode(lower)), options);
    if (!body) return std::nullopt;
    return parse_profile_reply(*body, lower);
}

std::optional<ResolvedProfile> fetch_profile(const std::string& discovery, std::string_view name) {
    return fetch_profile(discovery, name, profile_http_options());
}

// Offline, the name is not checked and no request is made. Online, nullopt can mean a refused
// name, an unknown player or a failed request.
std::optional<ResolvedProfile> lookup_profile(std::string_view name, bool online) {
    if (!online) return ResolvedProfile{offline_player_uuid(name), std::string(name)};
    if (!is_valid_player_name(name)) return std::nullopt;
    return fetch_profile(discovery_url(), name);
}

}  // namespace velmora::server_files
