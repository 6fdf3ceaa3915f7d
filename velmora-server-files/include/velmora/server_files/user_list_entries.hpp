// The entries of the four player list files, each one JSON object of its file. Reading is as
// forgiving as the game's: wrong types fall back to defaults and only a missing key member
// drops an entry. Writing puts the members in the game's order. Unlike the game, a ban date
// that cannot be read is kept as its text rather than replaced on the next write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmora/platform/clock.hpp"
#include "velmora/server_files/json.hpp"
#include "velmora/server_files/uuid.hpp"

namespace velmora::server_files {

inline constexpr const char* unknown_ban_source = "(Unknown)";

struct WhitelistEntry {
    Uuid uuid;
    std::string name;

    [[nodiscard]] static std::optional<WhitelistEntry> from_json(const JsonValue& object);
    void to_json(JsonValue& object) const;
    [[nodiscard]] std::string key() const { return format_uuid(uuid); }
    friend bool operator==(const WhitelistEntry&, const WhitelistEntry&) = default;
};

struct OpEntry {
    Uuid uuid;
    std::string name;
    std::int32_t level = 0;
    bool bypassesPlayerLimit = false;

    [[nodiscard]] static std::optional<OpEntry> from_json(const JsonValue& object);
    void to_json(JsonValue& object) const;
    [[nodiscard]] std::string key() const { return format_uuid(uuid); }
    friend bool operator==(const OpEntry&, const OpEntry&) = default;
};

struct BanEntry {
    Uuid uuid;
    std::string name;
    std::int64_t created = 0;
    std::string source = unknown_ban_source;
    std::optional<std::int64_t> expires;
    std::optional<std::string> reason;
    // Date texts this reader could not understand, written back as they were so that a later
    // rewrite neither turns a temporary ban into a permanent one nor re-dates it.
    std::optional<std::string> unread_created = std::nullopt;
    std::optional<std::string> unread_expires = std::nullopt;

    // `now` gives the time of a missing or unreadable `created`, read anew per entry.
    [[nodiscard]] static std::optional<BanEntry> from_json(
        const JsonValue& object, platform::Clock& now = platform::Clock::system());
    void to_json(JsonValue& object) const;
    [[nodiscard]] std::string key() const { return format_uuid(uuid); }
    // The same ban: every member but `created`.
    [[nodiscard]] static bool eq(const BanEntry& a, const BanEntry& b);
};

struct IpBanEntry {
    std::string ip;
    std::int64_t created = 0;
    std::string source = unknown_ban_source;
    std::optional<std::int64_t> expires;
    std::optional<std::string> reason;
    // Date texts this reader could not understand, written back as they were so that a later
    // rewrite neither turns a temporary ban into a permanent one nor re-dates it.
    std::optional<std::string> unread_created = std::nullopt;
    std::optional<std::string> unread_expires = std::nullopt;

    // A ban made now, without an end.
    [[nodiscard]] static IpBanEntry create(std::string ip, std::optional<std::string> source,
                                           std::optional<std::string> reason,
                                           platform::Clock& now = platform::Clock::system());
    [[nodiscard]] static std::optional<IpBanEntry> from_json(
        const JsonValue& object, platform::Clock& now = platform::Clock::system());
    void to_json(JsonValue& object) const;
    [[nodiscard]] std::string key() const { return ip; }
    [[nodiscard]] static bool eq(const IpBanEntry& a, const IpBanEntry& b);
};

// A member's text: a string, a number as written, "true"/"false"; none otherwise.
[[nodiscard]] std::optional<std::string> member_text(const JsonValue& object,
                                                     std::string_view name);

}  // namespace velmora::server_files
