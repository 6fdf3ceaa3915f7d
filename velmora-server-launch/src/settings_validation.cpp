// Settings validation: the rules in their fixed order, each giving the line the user sees.
#include "velmora/server_launch/settings_validation.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "velmora/core/error.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/server_launch/quoted_text.hpp"
#include "velmora/server_launch/setting_ranges.hpp"

namespace velmora::server_launch {

namespace {

using Check = std::expected<void, core::Error>;

// Wraps one finished message in the error type, so a rule can end with a single return; a Check
// that holds no error means the rule passed.
Check fail(std::string line) {
    return std::unexpected(core::Error(std::move(line)));
}

// The pieces of a path split at every "/" and "\".
bool has_parent_piece(std::string_view path) {
    // Compares whole pieces, so "a/../b" and "logs\.." are caught while "a..b" passes. Both
    // slashes split on every platform.
    std::size_t start = 0;
    while (true) {
        const auto end = path.find_first_of("/\\", start);
        // For the last piece `end` is npos, and a count of npos takes the rest of the text, so a
        // trailing ".." is compared before the loop returns.
        if (path.substr(start, end == std::string_view::npos ? end : end - start) == "..")
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Absolute in the platform's sense, or carrying a drive or device prefix ("C:x" on Windows is
// not absolute, yet joining it to a folder leaves that folder).
bool is_platform_absolute(std::string_view path) {
    // Built from char8_t so the bytes are read as UTF-8; a plain char string would be read in the
    // platform's own narrow encoding on Windows.
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    return p.is_absolute() || p.has_root_name() || p.has_root_directory();
}

// Compared exactly, so "Survival" is refused. The order here is also the order the error message
// lists them in.
constexpr std::array<std::string_view, 4> game_modes{"survival", "creative", "adventure",
                                                     "spectator"};
constexpr std::array<std::string_view, 4> difficulties{"peaceful", "easy", "normal", "hard"};
constexpr std::array<std::string_view, 6> discord_events{"chat",  "join", "leave",
                                                         "death", "kick", "announce"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& names) {
    for (auto name : names)
        if (name == value) return true;
    return false;
}

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

// Returns at the first broken rule: game mode, then difficulty, then name.
Check validate_world(const World& world) {
    if (!is_one_of(world.game_mode, game_modes))
        return fail(
            fmt::format("world.game_mode is \"{}\": use {}", world.game_mode, joined(game_modes)));
    if (!is_one_of(world.difficulty, difficulties))
        return fail(fmt::format("world.difficulty is \"{}\": use {}", world.difficulty,
                                joined(difficulties)));
    // The name must be one path piece of its own: an empty name or "." would mean the containing
    // folder itself and ".." its parent, while the three fixed names are reserved by exact
    // comparison.
    const std::string_view name = world.name;
    // A drive prefix ("C:" on Windows) would put the world outside the server folder.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
        name == ".." || name == "logs" || name == "backups" || name == ".velmora" ||
        is_platform_absolute(name))
        return fail(fmt::format("world.name \"{}\" must be a folder name, without slashes", name));
    return {};
}

// Judges the text alone and never touches the disk. An empty path is accepted. The tests for
// leading slashes and ":" refuse a path like "C:\x" on every platform, including those where the
// filesystem library sees it as relative. A ".." piece is refused anywhere, even in "a/../b",
// which would end up inside again.
Check validate_server_folder_path(std::string_view key, std::string_view path) {
    if (path.empty()) return {};
    if (is_platform_absolute(path) || path.starts_with('/') || path.starts_with('\\') ||
        path.find(':') != std::string_view::npos || has_parent_piece(path))
        return fail(
            fmt::format("{} {} must be a path inside the server folder", key, quote_text(path)));
    return {};
}

Check validate_check_numbers(std::string_view check, float setback, float alert, float kick,
                             float decay) {
    // The finite test is needed beside the sign test because NaN < 0 is false and infinity is
    // above zero. Zero passes, and no order among the four numbers is required.
    for (float value : {setback, alert, kick, decay})
        if (!std::isfinite(value) || value < 0)
            return fail(fmt::format(
                "anticheat.{}: setback, alert, kick and decay are numbers from 0 up", check));
    return {};
}

}  // namespace

// Three outcomes: an error for text that can't be read, no value when backups are off (empty, "0"
// or a zero count), otherwise the interval in seconds. "6h" gives 6 * 3600 = 21600.
std::expected<std::optional<std::uint64_t>, core::Error> parse_backup_interval(
    std::string_view every) {
    const std::string_view text = core::trim_unicode_white_space(every);
    // "0" is the one text accepted without a unit; "0h" goes through the parsing below and ends at
    // the zero test.
    if (text.empty() || text == "0") return std::nullopt;
    const auto invalid = [&] {
        return std::unexpected(core::Error(fmt::format(
            "backups.every is {}: use a number and m, h or d, like \"6h\"", quote_text(text))));
    };
    // Decodes the last character whole, so cutting it off never leaves part of a multi-byte
    // character in the number. The text is not empty here.
    const core::Utf8Char last = core::decode_utf8_before(text, text.size());
    const char32_t unit = last.value;
    // Trimmed a second time, so a space between number and unit is allowed, as in "6 h".
    std::string_view number =
        core::trim_unicode_white_space(text.substr(0, text.size() - last.length));
    if (number.starts_with('+')) number.remove_prefix(1);
    // Without this test a bare "h" would skip the digit loop with a count of 0 and be taken as
    // backups turned off.
    if (number.empty()) return invalid();
    std::uint64_t count = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return invalid();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With a count of
        // 1844674407370955161 a next digit of 5 still fits the 64-bit maximum, but 6 makes the
        // bound one lower and is refused.
        if (count > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return invalid();
        count = count * 10 + digit;
    }
    std::uint64_t seconds_per_unit = 0;
    // Units are lower case only, so "6H" is refused, and so is a number that has no unit.
    switch (unit) {
        case U'm':
            seconds_per_unit = 60;
            break;
        case U'h':
            seconds_per_unit = 3600;
            break;
        case U'd':
            seconds_per_unit = 86400;
            break;
        default:
            return invalid();
    }
    // The count itself fits, but its seconds may not, so this also tests before multiplying and
    // gives its own message. The divisor can't be zero, because an unknown unit has already
    // returned.
    if (count > std::numeric_limits<std::uint64_t>::max() / seconds_per_unit)
        return std::unexpected(
            core::Error(fmt::format("backups.every is {}: too long", quote_text(text))));
    if (count == 0) return std::nullopt;
    return count * seconds_per_unit;
}

// An empty bind gives no value, unreadable text an error, anything else the address. `section` and
// `example_port` serve only the messages.
std::expected<std::optional<platform::SocketAddress>, core::Error> parse_bind_address(
    std::string_view section, std::string_view bind, bool allow_public,
    std::uint16_t example_port) {
    const std::string_view text = core::trim_unicode_white_space(bind);
    if (text.empty()) return std::nullopt;
    const auto address = platform::parse_socket_address(text);
    if (!address)
        return std::unexpected(core::Error(
            fmt::format("{}.bind is \"{}\": use an address and a port, like 127.0.0.1:{}", section,
                        bind, example_port)));
    // Lifts only the range rule below; the text must still have parsed as an address and port.
    if (allow_public) return address;
    const auto b = address->address_bytes();
    bool private_address = false;
    if (address->is_ipv4()) {
        private_address = b[0] == 127 || (b[0] == 100 && (b[1] & 0xC0) == 64);
    } else {
        const std::vector<std::uint8_t> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Either all 16 bytes match ::1, or the first six, which are the 48 bits of the tailnet
        // prefix, match.
        private_address = b == loopback || (b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 &&
                                            b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0);
    }
    if (!private_address)
        return std::unexpected(core::Error(fmt::format(
            "{}.bind is \"{}\": the {} listens only on this computer (127.0.0.1) or a tailnet "
            "address "
            "(100.64.0.0/10, fd7a:115c:a1e0::/48); reach it from elsewhere over Tailscale or SSH",
            section, bind, section)));
    return address;
}

// Joins the limits as key=value pairs with commas and no spaces, or gives no value when transfers
// are off. It checks nothing itself; validate_transfer holds the rules for these numbers.
std::optional<std::string> transfer_limits_arg(const Transfer& transfer) {
    if (!transfer.enabled) return std::nullopt;
    return fmt::format(
        "expect_seconds={},max_expect_seconds={},max_expected={},max_freeze_seconds={},max_hold_"
        "seconds={},"
        "stop_wait_seconds={}",
        transfer.expect_seconds, transfer.max_expect_seconds, transfer.max_expected,
        transfer.max_freeze_seconds, transfer.max_hold_seconds, transfer.stop_wait_seconds);
}

Check validate_api(const Api& api) {
    // Only a failure matters here; the parsed address is dropped.
    VELMORA_TRY(parse_bind_address("api", api.bind, api.allow_public, 8131));
    const std::string_view token = core::trim_unicode_white_space(api.token);
    if (token.empty()) return {};
    // Counted in bytes after trimming. The loop below admits only ASCII from "!" to "~", so for an
    // accepted token bytes and characters are the same number.
    bool usable = token.size() >= 16;
    for (char c : token)
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126)
            usable = false;
    if (!usable)
        return fail(
            "api.token must be 16 characters or more, without spaces (or \"\": a random one)");
    return {};
}

// Does not look at `enabled`, so the numbers must be valid even while transfers are off.
Check validate_transfer(const Transfer& t) {
    // stop_wait_seconds is left out because zero is a valid choice for it, one that also skips the
    // sum rule at the end.
    const std::array<std::pair<std::string_view, std::uint32_t>, 5> above_zero{{
        {"expect_seconds", t.expect_seconds},
        {"max_expect_seconds", t.max_expect_seconds},
        {"max_expected", t.max_expected},
        {"max_freeze_seconds", t.max_freeze_seconds},
        {"max_hold_seconds", t.max_hold_seconds},
    }};
    for (const auto& [key, value] : above_zero)
        if (value == 0) return fail(fmt::format("transfer.{} must be above zero", key));
    if (t.expect_seconds > t.max_expect_seconds)
        return fail("transfer.expect_seconds is above transfer.max_expect_seconds");
    if (t.stop_wait_seconds > 60) return fail("transfer.stop_wait_seconds is above 60");
    // Widened to 64 bits before adding, so a huge freeze time can't wrap round to a small sum. A
    // freeze of 60 with a stop wait of 30 makes 90 and passes; 61 with 30 is refused.
    if (t.stop_wait_seconds != 0 &&
        std::uint64_t{t.max_freeze_seconds} + std::uint64_t{t.stop_wait_seconds} > 90)
        return fail(
            "transfer.stop_wait_seconds and transfer.max_freeze_seconds add up to more than 90: no "
            "hand-over "
            "could start during a stop (lower one, or set stop_wait_seconds = 0)");
    return {};
}

Check validate_discord(const Discord& discord) {
    const std::string_view webhook = core::trim_unicode_white_space(discord.webhook);
    if (!webhook.empty()) {
        constexpr std::array<std::string_view, 4> hosts{"discord.com", "discordapp.com",
                                                        "canary.discord.com", "ptb.discord.com"};
        bool accepted = false;
        if (webhook.starts_with("https://")) {
            const std::string_view rest = webhook.substr(8);
            // The path must follow the host directly, so a longer host such as
            // "discord.com.example" or a port after the host does not match.
            for (auto host : hosts)
                if (rest.starts_with(host) &&
                    rest.substr(host.size()).starts_with("/api/webhooks/"))
                    accepted = true;
        }
        if (!accepted)
            return fail(
                "discord.webhook must be a Discord webhook URL "
                "(https://discord.com/api/webhooks/...)");
    }
    // Checked even when no webhook is set; an empty list passes.
    for (const auto& event : discord.events)
        if (!is_one_of(event, discord_events))
            return fail(
                fmt::format("discord.events has \"{}\": use {}", event, joined(discord_events)));
    return {};
}

Check validate_anticheat(const AnticheatConfig& a) {
    if (a.alert_level > 4) return fail("anticheat: alert_level is a permission level from 0 to 4");
    // The first failing group returns at once; the name passed in only labels the message.
    VELMORA_TRY(validate_check_numbers("timer", a.timer.setback, a.timer.alert, a.timer.kick,
                                       a.timer.decay));
    VELMORA_TRY(validate_check_numbers("ground", a.ground.setback, a.ground.alert, a.ground.kick,
                                       a.ground.decay));
    VELMORA_TRY(validate_check_numbers("prediction", a.prediction.setback, a.prediction.alert,
                                       a.prediction.kick, a.prediction.decay));
    VELMORA_TRY(validate_check_numbers("combat", a.combat.setback, a.combat.alert, a.combat.kick,
                                       a.combat.decay));
    for (double value : {a.timer.tolerance_ms, a.timer.max_lag_ms})
        if (!std::isfinite(value) || value < 0)
            return fail(
                "anticheat.timer: tolerance_ms and max_lag_ms are numbers of milliseconds from 0 "
                "up");
    // Zero is refused here, unlike the other anticheat numbers, which may be 0.
    if (!std::isfinite(a.prediction.tolerance) || !(a.prediction.tolerance > 0))
        return fail("anticheat.prediction: tolerance is a number of blocks above 0");
    return {};
}

Check validate_chat_filter(const ChatFilterConfig& f) {
    if (f.window_minutes == 0) return fail("chat_filter.window_minutes must be 1 or more");
    // A zero mute_after leaves mute_minutes unchecked: 0 and 0 pass, 3 and 0 are refused. The
    // tempban pair follows the same pattern on its own.
    if (f.mute_after != 0 && f.mute_minutes == 0)
        return fail("chat_filter.mute_minutes must be 1 or more when mute_after is");
    if (f.tempban_after != 0 && f.tempban_hours == 0)
        return fail("chat_filter.tempban_hours must be 1 or more when tempban_after is");
    return {};
}

Check validate_prune_chunks(const PruneChunksConfig& p) {
    if (p.min_inhabited_ticks < 0 || p.ring > 8)
        return fail("prune_chunks: min_inhabited_ticks must be 0 or more, ring 0 to 8");
    for (const auto& entry : p.keep_files)
        if (is_platform_absolute(entry) || has_parent_piece(entry))
            return fail(
                fmt::format("prune_chunks.keep_files: {} must be a path inside the world folder",
                            quote_text(entry)));
    return {};
}

Check validate_entities_dab(std::uint32_t dab_max_tick_freq,
                            std::uint32_t dab_activation_dist_mod) {
    if (dab_max_tick_freq == 0) return fail("entities.dab_max_tick_freq must be at least 1");
    if (dab_activation_dist_mod > 30)
        return fail("entities.dab_activation_dist_mod must be 30 or less");
    return {};
}

// Stops at the first failure, so the order of the calls decides which message is shown when
// several settings are wrong. The settings are only read, and the values parsed on the way are
// discarded.
Check validate_settings(const Settings& s) {
    VELMORA_TRY(validate_world(s.world));
    VELMORA_TRY(parse_backup_interval(s.backups.every));
    VELMORA_TRY(parse_bind_address("panel", s.panel.bind, s.panel.allow_public, 8130));
    VELMORA_TRY(validate_api(s.api));
    VELMORA_TRY(validate_transfer(s.transfer));
    if (s.entities.villager_lobotomize_check_interval == 0)
        return fail("entities.villager_lobotomize_check_interval must be above zero");
    VELMORA_TRY(validate_discord(s.discord));
    VELMORA_TRY(validate_anticheat(s.anticheat));
    VELMORA_TRY(validate_chat_filter(s.chat_filter));
    VELMORA_TRY(validate_prune_chunks(s.prune_chunks));
    VELMORA_TRY(
        validate_entities_dab(s.entities.dab_max_tick_freq, s.entities.dab_activation_dist_mod));
    if (s.proxy.hold_seconds < 1 || s.proxy.hold_seconds > 3600)
        return fail("proxy.hold_seconds must be from 1 to 3600");
    // Equal ports are refused only while the proxy is enabled, whereas the hold_seconds range
    // above applies either way.
    if (s.proxy.enabled && s.proxy.game_port == s.server.port)
        return fail(
            "proxy.game_port is server.port: the game listens behind the proxy, on its own port");
    VELMORA_TRY(validate_server_folder_path("chat_filter.log", s.chat_filter.log));
    VELMORA_TRY(validate_server_folder_path("chat_filter.words_file", s.chat_filter.words_file));
    VELMORA_TRY(validate_server_folder_path("anticheat.log", s.anticheat.log));
    VELMORA_TRY(validate_server_folder_path("anticheat.strikes", s.anticheat.strikes));
    if (s.server.port == 0) return fail("server.port must be a port number from 1 to 65535");
    // The range is used without testing the lookup, so "backups.keep" must stay a known key there.
    // The same range supplies the limits in the message.
    if (const auto keep = setting_range("backups.keep"); !keep->contains(s.backups.keep))
        return fail(
            fmt::format("backups.keep is {}: use {} to {} (to stop automatic backups, set "
                        "backups.every = \"0\")",
                        s.backups.keep, keep->from, keep->to));
    // The presence of such a property is enough to refuse it, even if its value agrees with the
    // setting, so each of these values has one place where it is set.
    for (const auto& row : OWNED_PROPERTY_KEYS)
        if (s.properties.contains(std::string(row.property)))
            return fail(fmt::format("[properties] sets {}: set {}.{} instead", row.property,
                                    row.section, row.key));
    return {};
}

}  // namespace velmora::server_launch
