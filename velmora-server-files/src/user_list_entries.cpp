// Reading and writing the entries of the player list files.
#include "velmora/server_files/user_list_entries.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "velmora/core/unicode_space.hpp"
#include "velmora/server_files/ban_date.hpp"

namespace velmora::server_files {

namespace {

// Reads an optional sign and then at least one ASCII digit. Empty text, a lone sign, any other
// character, or a value outside min to max gives nullopt, so callers can tell a bad text from a
// real 0.
std::optional<std::int64_t> parse_decimal(std::string_view s, std::int64_t min, std::int64_t max) {
    std::size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    // Accumulate negatively so the minimum is reachable.
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        const int d = s[i] - '0';
        // Tested before the multiplication, so v cannot overflow. The division rounds toward zero,
        // which gives the smallest v that still has room for d. With min -2147483648 and v
        // -214748364, digit 8 passes the bound -214748364, while digit 9 makes the bound
        // -214748363 and is refused.
        if (v < (min + d) / 10) return std::nullopt;
        v = v * 10 - d;
    }
    if (!negative) {
        // Without a minus sign the value must also fit below max: "2147483648" reaches -2147483648
        // here, which is less than -2147483647, so it is refused, while "-2147483648" is accepted.
        if (v < -max) return std::nullopt;
        v = -v;
    }
    return v;
}

// Gives a level from 0 to 4 whatever the member holds. A missing member, or one that is neither
// string nor number, counts as 0.
std::int32_t read_level(const JsonValue* member) {
    std::int64_t level = 0;
    if (member == nullptr) {
        level = 0;
    } else if (const auto* s = member->as_string()) {
        // A string that is no whole number or does not fit 32 bits counts as 0, unlike a number,
        // which is cut or clamped below: "9999999999" gives 0 and "7" ends as 4.
        level = parse_decimal(core::trim_unicode_white_space(*s), INT32_MIN, INT32_MAX).value_or(0);
    } else if (const auto* n = member->as_number()) {
        if (auto whole = parse_decimal(n->text, INT64_MIN, INT64_MAX)) {
            // A whole number keeps its low 32 bits before the clamp, so 4294967298 becomes 2, and
            // 2147483648 turns negative and ends as 0.
            level = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(*whole)));
        } else {
            // Reached by fractions, exponents and whole numbers beyond 64 bits. The range is
            // tested before the cast because converting a double that does not fit an int is
            // undefined. 2.9 gives 2, and 1e1 gives 10, which the clamp makes 4.
            const double d = std::strtod(n->text.c_str(), nullptr);
            if (std::isnan(d))
                level = 0;
            else if (d <= -2147483648.0)
                level = INT32_MIN;
            else if (d >= 2147483647.0)
                level = INT32_MAX;
            else
                level = static_cast<std::int32_t>(std::trunc(d));
        }
    }
    return static_cast<std::int32_t>(level < 0 ? 0 : level > 4 ? 4 : level);
}

// Takes a JSON boolean as it is and the string "true" in any mix of cases; a missing member, a
// number or any other text means false.
bool read_bypass(const JsonValue* member) {
    if (member == nullptr) return false;
    if (const auto* b = member->as_bool()) return *b;
    if (const auto* s = member->as_string()) {
        if (s->size() != 4) return false;
        // Setting bit 0x20 lowers an ASCII letter, and no byte but the two cases of a letter maps
        // to it, so "TRUE" matches and nothing else of four bytes slips in.
        for (std::size_t i = 0; i < 4; ++i)
            if ((static_cast<unsigned char>((*s)[i]) | 0x20) !=
                static_cast<unsigned char>("true"[i]))
                return false;
        return true;
    }
    return false;
}

// The part that player bans and address bans share, held between reading the JSON and building the
// entry.
struct BanFields {
    std::int64_t created;
    std::string source;
    std::optional<std::int64_t> expires;
    std::optional<std::string> reason;
    // The two unread texts keep a date that did not parse, so that writing the entry puts back
    // what the file said.
    std::optional<std::string> unread_created;
    std::optional<std::string> unread_expires;
};

// Cannot fail: each missing or unreadable member has a fallback, so a ban is not dropped for a bad
// date.
BanFields read_ban_fields(const JsonValue& object, platform::Clock& now) {
    BanFields f;
    const auto created = member_text(object, "created");
    const auto created_time = created ? parse_ban_date(*created) : std::nullopt;
    // The current time stands in for a missing or unreadable date, so two loads of one file can
    // differ here. The eq methods therefore leave created out.
    f.created = created_time ? *created_time : platform::wall_millis(now);
    if (created && !created_time) f.unread_created = *created;
    f.source = member_text(object, "source").value_or(unknown_ban_source);
    const auto expires = member_text(object, "expires");
    f.expires = expires ? parse_ban_date(*expires) : std::nullopt;
    // "forever" is the plain way to write no end and needs no keeping. A text such as "soon"
    // leaves expires empty but is remembered.
    if (expires && !f.expires && *expires != "forever") f.unread_expires = *expires;
    f.reason = member_text(object, "reason");
    return f;
}

// Serves both ban types through their equal field names. The order of the inserts is the order of
// the members in the file.
template <class Ban>
void write_ban_fields(JsonValue& object, const Ban& ban) {
    // The kept text goes first, since created then holds just the time of loading.
    object.insert("created",
                  ban.unread_created ? *ban.unread_created : format_ban_date(ban.created));
    object.insert("source", ban.source);
    // A parsed date wins, then the kept text, then "forever".
    object.insert("expires", ban.expires          ? format_ban_date(*ban.expires)
                             : ban.unread_expires ? *ban.unread_expires
                                                  : std::string("forever"));
    // An absent reason is set to null, which the pretty writer leaves out of an object; reading
    // treats null and missing alike.
    object.insert("reason", ban.reason ? JsonValue(*ban.reason) : JsonValue(JsonValue::Null{}));
}

}  // namespace

// Gives strings, numbers and booleans as text, a number exactly as written, so 1.50 stays "1.50".
// Null, arrays, objects and missing members all give nullopt.
std::optional<std::string> member_text(const JsonValue& object, std::string_view name) {
    const JsonValue* member = object.find(name);
    if (member == nullptr) return std::nullopt;
    if (const auto* s = member->as_string()) return *s;
    if (const auto* n = member->as_number()) return n->text;
    if (const auto* b = member->as_bool()) return std::string(*b ? "true" : "false");
    return std::nullopt;
}

// Both members are required, and nullopt tells the list to skip the entry. Op and player ban
// entries start from this method too, so they share the rule.
std::optional<WhitelistEntry> WhitelistEntry::from_json(const JsonValue& object) {
    auto uuid_text = member_text(object, "uuid");
    if (!uuid_text) return std::nullopt;
    auto name = member_text(object, "name");
    if (!name) return std::nullopt;
    auto uuid = parse_uuid(*uuid_text);
    if (!uuid) return std::nullopt;
    return WhitelistEntry{*uuid, std::move(*name)};
}

void WhitelistEntry::to_json(JsonValue& object) const {
    object.insert("uuid", format_uuid(uuid));
    object.insert("name", name);
}

std::optional<OpEntry> OpEntry::from_json(const JsonValue& object) {
    auto base = WhitelistEntry::from_json(object);
    if (!base) return std::nullopt;
    return OpEntry{base->uuid, std::move(base->name), read_level(object.find("level")),
                   read_bypass(object.find("bypassesPlayerLimit"))};
}

void OpEntry::to_json(JsonValue& object) const {
    object.insert("uuid", format_uuid(uuid));
    object.insert("name", name);
    object.insert("level", JsonValue::number(std::to_string(level)));
    object.insert("bypassesPlayerLimit", bypassesPlayerLimit);
}

// The clock is read when the created date is missing or does not parse.
std::optional<BanEntry> BanEntry::from_json(const JsonValue& object, platform::Clock& now) {
    auto base = WhitelistEntry::from_json(object);
    if (!base) return std::nullopt;
    auto f = read_ban_fields(object, now);
    return BanEntry{base->uuid,
                    std::move(base->name),
                    f.created,
                    std::move(f.source),
                    f.expires,
                    std::move(f.reason),
                    std::move(f.unread_created),
                    std::move(f.unread_expires)};
}

void BanEntry::to_json(JsonValue& object) const {
    object.insert("uuid", format_uuid(uuid));
    object.insert("name", name);
    write_ban_fields(object, *this);
}

// Leaves out created and its unread text, so the same ban issued again at a later time counts as
// equal and UserList::add does not touch the stored one.
bool BanEntry::eq(const BanEntry& a, const BanEntry& b) {
    return a.uuid == b.uuid && a.name == b.name && a.source == b.source && a.expires == b.expires &&
           a.unread_expires == b.unread_expires && a.reason == b.reason;
}

// Makes a ban that starts now and has no end; a missing source gets the same default as one read
// from a file.
IpBanEntry IpBanEntry::create(std::string ip, std::optional<std::string> source,
                              std::optional<std::string> reason, platform::Clock& now) {
    return IpBanEntry{std::move(ip),
                      platform::wall_millis(now),
                      source ? std::move(*source) : std::string(unknown_ban_source),
                      std::nullopt,
                      std::move(reason),
                      std::nullopt,
                      std::nullopt};
}

std::optional<IpBanEntry> IpBanEntry::from_json(const JsonValue& object, platform::Clock& now) {
    auto ip = member_text(object, "ip");
    if (!ip) return std::nullopt;
    auto f = read_ban_fields(object, now);
    return IpBanEntry{std::move(*ip),
                      f.created,
                      std::move(f.source),
                      f.expires,
                      std::move(f.reason),
                      std::move(f.unread_created),
                      std::move(f.unread_expires)};
}

void IpBanEntry::to_json(JsonValue& object) const {
    object.insert("ip", ip);
    write_ban_fields(object, *this);
}

// As for player bans, the creation time does not count.
bool IpBanEntry::eq(const IpBanEntry& a, const IpBanEntry& b) {
    return a.ip == b.ip && a.source == b.source && a.expires == b.expires &&
           a.unread_expires == b.unread_expires && a.reason == b.reason;
}

}  // namespace velmora::server_files
