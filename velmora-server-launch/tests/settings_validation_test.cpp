// The rules a settings record must meet, section by section.
#include "velmora/server_launch/settings_validation.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace velmora::server_launch {
namespace {

// Checks validate_settings and the parsers beside it against tables of inputs and exact messages.
// A RuleCase row changes a default Settings record, and expect_rules compares the one message that
// comes back with the expected text. Since the defaults themselves pass, a message in a row is the
// effect of that row's change. Rows with two faults pin which rule speaks first, so reordering
// checks in the validator can break them even when each rule still holds. Intervals, bind
// addresses and the transfer argument are also tested by direct calls, because their results carry
// more than valid or not.
struct RuleCase {
    const char* name;
    std::function<void(Settings&)> change;
    std::string expected;  // "" when the settings are valid
};

// Uses EXPECT throughout, so one failing row does not hide the rows after it; the row's name in
// the failure text says which one it was.
void expect_rules(const std::vector<RuleCase>& cases) {
    for (const auto& c : cases) {
        // A new record for each row keeps one row's change from leaking into the next.
        Settings settings;
        c.change(settings);
        const auto result = validate_settings(settings);
        // The text after << is evaluated only when the expectation fails, so error() is read only
        // from a refused result. In the other branch a wrongly accepted record becomes the text
        // "valid", which shows up as a plain mismatch.
        if (c.expected.empty())
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
        else
            EXPECT_EQ(result ? std::string("valid") : result.error().message, c.expected) << c.name;
    }
}

TEST(SettingsValidation, the_default_settings_are_valid) {
    EXPECT_TRUE(validate_settings(Settings{}));
}

// Modes and difficulties must match the listed words exactly, capitals included. The world name
// shares one message for several faults: empty, a slash of either kind, "..", and the two names
// "logs" and ".velmora". "Logs" passes, so those names are compared with case too.
TEST(SettingsValidation, world_rules) {
    // The name is put into the message as it stands: the backslash row expects a\b with a single
    // backslash, while the path messages further down double it.
    const std::string folder = " must be a folder name, without slashes";
    expect_rules({
        {"game mode is case-sensitive", [](Settings& s) { s.world.game_mode = "Survival"; },
         "world.game_mode is \"Survival\": use survival, creative, adventure, spectator"},
        {"difficulty", [](Settings& s) { s.world.difficulty = "extreme"; },
         "world.difficulty is \"extreme\": use peaceful, easy, normal, hard"},
        {"game mode is checked before the name",
         [](Settings& s) {
             // Both fields are wrong, but only the mode is reported. With the name alone empty, as
             // in the next row, the folder message appears.
             s.world.game_mode = "x";
             s.world.name = "";
         },
         "world.game_mode is \"x\": use survival, creative, adventure, spectator"},
        {"empty name", [](Settings& s) { s.world.name = ""; }, "world.name \"\"" + folder},
        {"slash", [](Settings& s) { s.world.name = "a/b"; }, "world.name \"a/b\"" + folder},
        {"backslash", [](Settings& s) { s.world.name = "a\\b"; }, "world.name \"a\\b\"" + folder},
        {"dot-dot", [](Settings& s) { s.world.name = ".."; }, "world.name \"..\"" + folder},
        {"logs", [](Settings& s) { s.world.name = "logs"; }, "world.name \"logs\"" + folder},
        {".velmora", [](Settings& s) { s.world.name = ".velmora"; },
         "world.name \".velmora\"" + folder},
        {"Logs passes", [](Settings& s) { s.world.name = "Logs"; }, ""},
        {"modes are all accepted",
         [](Settings& s) {
             // One pair stands for the accepted words here: the last of each list that the
             // messages above print.
             s.world.game_mode = "spectator";
             s.world.difficulty = "hard";
         },
         ""},
    });
}

// An interval is a whole number and one lower-case unit. Blanks around the text and between number
// and unit are dropped, and a leading plus is allowed, but a minus, a missing number or a missing
// unit is refused. Blank text, a bare 0 and zero of a unit all mean that there is no interval.
TEST(SettingsValidation, backup_interval) {
    struct Case {
        const char* text;
        // With an empty error, nullopt here means accepted without an interval. In rows that
        // expect an error the field is not read.
        std::optional<std::uint64_t> seconds;
        std::string error;
    };
    // The message quotes the setting exactly as written, then adds this tail. The row that ends in
    // a two-byte letter makes sure the quoted text is not cut in the middle of a character.
    const std::string use = ": use a number and m, h or d, like \"6h\"";
    // 6h is 6 * 3600 = 21600 seconds. The limit is what 64 bits of seconds can hold:
    // 213503982334601 days * 86400 = 18446744073709526400 still fits below 2^64, and one more day
    // does not, which gives "too long". The twenty nines do not even fit as a number before the
    // unit is applied, and get the general message instead.
    const std::vector<Case> cases{
        {"6h", 21600, ""},
        {"  6h ", 21600, ""},
        {" 6 h ", 21600, ""},
        {"+6h", 21600, ""},
        {"30m", 1800, ""},
        {"1d", 86400, ""},
        {"0", std::nullopt, ""},
        {"", std::nullopt, ""},
        {" ", std::nullopt, ""},
        {"0m", std::nullopt, ""},
        {"00h", std::nullopt, ""},
        {"6", {}, "backups.every is \"6\"" + use},
        {"6H", {}, "backups.every is \"6H\"" + use},
        {"6s", {}, "backups.every is \"6s\"" + use},
        {"-6h", {}, "backups.every is \"-6h\"" + use},
        {"h", {}, "backups.every is \"h\"" + use},
        {"+h", {}, "backups.every is \"+h\"" + use},
        {"6\xC3\xA9", {}, "backups.every is \"6\xC3\xA9\"" + use},
        {"99999999999999999999m", {}, "backups.every is \"99999999999999999999m\"" + use},
        {"213503982334602d", {}, "backups.every is \"213503982334602d\": too long"},
        {"213503982334601d", 213503982334601ull * 86400, ""},
    };
    for (const auto& c : cases) {
        const auto result = parse_backup_interval(c.text);
        // Accepted rows use ASSERT, because the next line dereferences the result and must not run
        // on a refused one.
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
            // Compares two optionals, so "0" passes only when the parser returns nullopt, not when
            // it returns a zero.
            EXPECT_EQ(*result, c.seconds) << c.text;
        } else {
            EXPECT_EQ(result ? std::string("accepted") : result.error().message, c.error) << c.text;
        }
    }
    // The direct calls above do not show that the validator uses this parser; a bad interval
    // inside a whole record must come back with the same message.
    Settings settings;
    settings.backups.every = "6x";
    EXPECT_EQ(validate_settings(settings).error().message, "backups.every is \"6x\"" + use);
}

TEST(SettingsValidation, bind_addresses) {
    struct Case {
        const char* bind;
        bool allow_public;
        std::string result;  // the address, "none", or the error
    };
    const std::string only_local =
        ": the panel listens only on this computer (127.0.0.1) or a tailnet address "
        "(100.64.0.0/10, "
        "fd7a:115c:a1e0::/48); reach it from elsewhere over Tailscale or SSH";
    const std::vector<Case> cases{
        {"", false, "none"},
        {"   ", false, "none"},
        {"127.0.0.1:8130", false, "127.0.0.1:8130"},
        {" 127.0.0.2:0 ", false, "127.0.0.2:0"},
        {"100.64.0.1:8130", false, "100.64.0.1:8130"},
        {"100.127.255.255:1", false, "100.127.255.255:1"},
        {"[::1]:8131", false, "[::1]:8131"},
        {"[fd7a:115c:a1e0:ab12::1]:8130", false, "[fd7a:115c:a1e0:ab12::1]:8130"},
        {"0.0.0.0:8130", false, "panel.bind is \"0.0.0.0:8130\"" + only_local},
        {"100.128.0.1:8130", false, "panel.bind is \"100.128.0.1:8130\"" + only_local},
        {"100.63.255.255:8130", false, "panel.bind is \"100.63.255.255:8130\"" + only_local},
        {"101.64.0.1:8130", false, "panel.bind is \"101.64.0.1:8130\"" + only_local},
        {"[fd7a:115c:a1df:ffff::1]:8130", false,
         "panel.bind is \"[fd7a:115c:a1df:ffff::1]:8130\"" + only_local},
        {"[::]:8130", false, "panel.bind is \"[::]:8130\"" + only_local},
        {"[::ffff:127.0.0.1]:8130", false,
         "panel.bind is \"[::ffff:127.0.0.1]:8130\"" + only_local},
        {"[fd7a:115c:a1e1::1]:8130", false,
         "panel.bind is \"[fd7a:115c:a1e1::1]:8130\"" + only_local},
        {"0.0.0.0:8130", true, "0.0.0.0:8130"},
        {"[::]:25", true, "[::]:25"},
        {"localhost:8130", true,
         "panel.bind is \"localhost:8130\": use an address and a port, like 127.0.0.1:8130"},
        {" 127.0.0.1 ", false,
         "panel.bind is \" 127.0.0.1 \": use an address and a port, like 127.0.0.1:8130"},
        {"127.0.0.1:65536", false,
         "panel.bind is \"127.0.0.1:65536\": use an address and a port, like 127.0.0.1:8130"},
        {"::1:8130", false,
         "panel.bind is \"::1:8130\": use an address and a port, like 127.0.0.1:8130"},
        {"127.1:8130", false,
         "panel.bind is \"127.1:8130\": use an address and a port, like 127.0.0.1:8130"},
    };
    for (const auto& c : cases) {
        // "panel" becomes the start of the message and 8130 the port in its example; the api
        // section gets 8131 there, as the next test shows.
        const auto result = parse_bind_address("panel", c.bind, c.allow_public, 8130);
        // The result has two layers: refused, accepted but empty, or accepted with an address. The
        // outer one must be tested first, since *result may only be read when the text was
        // accepted.
        const std::string got = !result   ? result.error().message
                                : *result ? (*result)->to_string()
                                          : "none";
        EXPECT_EQ(got, c.result) << c.bind;
    }
}

// A token is trimmed before it is counted, and a blank one passes like "". The token with a space
// has 18 characters and the one with the accented letter starts with 16 plain ones, so both are
// refused for their content and not for their length. '~' is the last printable ASCII character
// and still allowed.
TEST(SettingsValidation, api_and_panel_rules) {
    expect_rules({
        {"panel bind", [](Settings& s) { s.panel.bind = "nope"; },
         "panel.bind is \"nope\": use an address and a port, like 127.0.0.1:8130"},
        {"api bind names the api", [](Settings& s) { s.api.bind = "10.0.0.1:1"; },
         "api.bind is \"10.0.0.1:1\": the api listens only on this computer (127.0.0.1) or a "
         "tailnet address "
         "(100.64.0.0/10, fd7a:115c:a1e0::/48); reach it from elsewhere over Tailscale or SSH"},
        {"api example port", [](Settings& s) { s.api.bind = "x"; },
         "api.bind is \"x\": use an address and a port, like 127.0.0.1:8131"},
        {"token of 15", [](Settings& s) { s.api.token = std::string(15, 'a'); },
         "api.token must be 16 characters or more, without spaces (or \"\": a random one)"},
        {"token of 16", [](Settings& s) { s.api.token = std::string(16, 'a'); }, ""},
        {"token trimmed to 16",
         [](Settings& s) { s.api.token = "  " + std::string(16, '~') + "\t"; }, ""},
        {"token with a space", [](Settings& s) { s.api.token = "abcdefgh ijklmnopq"; },
         "api.token must be 16 characters or more, without spaces (or \"\": a random one)"},
        {"token with a non-ASCII letter",
         [](Settings& s) { s.api.token = "abcdefghijklmnop\xC3\xA9"; },
         "api.token must be 16 characters or more, without spaces (or \"\": a random one)"},
        {"token of spaces", [](Settings& s) { s.api.token = "    "; }, ""},
    });
}

TEST(SettingsValidation, transfer_entities_and_discord_rules) {
    // Expected both just over the limit and for a sum that does not fit in 32 bits.
    const std::string sum =
        "transfer.stop_wait_seconds and transfer.max_freeze_seconds add up to more than 90: no "
        "hand-over could "
        "start during a stop (lower one, or set stop_wait_seconds = 0)";
    // A webhook is trimmed, must use https and may sit on a subdomain such as ptb.discord.com. The
    // host has to be compared as a whole: discord.com.evil.test begins with the right letters and
    // is still refused.
    const std::string webhook =
        "discord.webhook must be a Discord webhook URL (https://discord.com/api/webhooks/...)";
    expect_rules({
        {"zero expect", [](Settings& s) { s.transfer.expect_seconds = 0; },
         "transfer.expect_seconds must be above zero"},
        {"first zero wins",
         [](Settings& s) {
             // The change sets max_hold_seconds first, yet max_expected is reported: the order is
             // that of the validator.
             s.transfer.max_hold_seconds = 0;
             s.transfer.max_expected = 0;
         },
         "transfer.max_expected must be above zero"},
        {"expect above max", [](Settings& s) { s.transfer.expect_seconds = 61; },
         "transfer.expect_seconds is above transfer.max_expect_seconds"},
        {"no wait, long freeze",
         [](Settings& s) {
             // A wait of 0 turns the sum rule off, so 0 + 100 passes although it is above 90.
             s.transfer.stop_wait_seconds = 0;
             s.transfer.max_freeze_seconds = 100;
         },
         ""},
        {"wait above 60",
         [](Settings& s) {
             // 61 + 1 = 62 is far below 90, so only the separate cap of 60 on the wait can refuse
             // this row.
             s.transfer.stop_wait_seconds = 61;
             s.transfer.max_freeze_seconds = 1;
         },
         "transfer.stop_wait_seconds is above 60"},
        {"sum above 90",
         [](Settings& s) {
             // 60 + 31 = 91 is the smallest sum over the limit. The wait of exactly 60 is still
             // allowed by its own cap.
             s.transfer.stop_wait_seconds = 60;
             s.transfer.max_freeze_seconds = 31;
         },
         sum},
        {"sum without overflow",
         [](Settings& s) {
             // In 32-bit arithmetic 1 + 4294967295 wraps to 0 and would pass as a small sum, so
             // the addition has to be done in a wider type.
             s.transfer.stop_wait_seconds = 1;
             s.transfer.max_freeze_seconds = 0xFFFFFFFF;
         },
         sum},
        {"sum of 90",
         [](Settings& s) {
             // 60 + 30 = 90 passes: the limit itself is allowed.
             s.transfer.stop_wait_seconds = 60;
             s.transfer.max_freeze_seconds = 30;
         },
         ""},
        {"lobotomize interval",
         [](Settings& s) { s.entities.villager_lobotomize_check_interval = 0; },
         "entities.villager_lobotomize_check_interval must be above zero"},
        {"webhook", [](Settings& s) { s.discord.webhook = "https://discord.com/api/webhooks/1/x"; },
         ""},
        {"webhook, other host",
         [](Settings& s) { s.discord.webhook = " https://ptb.discord.com/api/webhooks/1 "; }, ""},
        {"webhook over http",
         [](Settings& s) { s.discord.webhook = "http://discord.com/api/webhooks/1"; }, webhook},
        {"webhook look-alike host",
         [](Settings& s) { s.discord.webhook = "https://discord.com.evil.test/api/webhooks/1"; },
         webhook},
        {"webhook checked while disabled",
         [](Settings& s) {
             // Turning Discord off does not skip the check, so a bad webhook is reported before
             // anyone enables the feature.
             s.discord.enabled = false;
             s.discord.webhook = "x";
         },
         webhook},
        {"events",
         [](Settings& s) {
             // "chat" is a known event and "Join" is not, because of its capital. The message
             // names the entry at fault, not the whole list.
             s.discord.events = {"chat", "Join"};
         },
         "discord.events has \"Join\": use chat, join, leave, death, kick, announce"},
        {"dab frequency",
         [](Settings& s) {
             // Both values are out of range and the frequency is reported; the next row shows that
             // 31 alone is refused as well.
             s.entities.dab_max_tick_freq = 0;
             s.entities.dab_activation_dist_mod = 31;
         },
         "entities.dab_max_tick_freq must be at least 1"},
        {"dab modifier", [](Settings& s) { s.entities.dab_activation_dist_mod = 31; },
         "entities.dab_activation_dist_mod must be 30 or less"},
    });
}

TEST(SettingsValidation, anticheat_rules) {
    // NaN compares false with everything, so a rule written only as "refuse when below 0" would
    // let it through. The lambdas capture these two by reference, which holds because expect_rules
    // runs them before the test returns.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Negative zero equals zero. It therefore passes where a number from 0 up is wanted, as for
    // decay, and fails where the number must be above 0, as for tolerance.
    expect_rules({
        {"alert level", [](Settings& s) { s.anticheat.alert_level = 9; },
         "anticheat: alert_level is a permission level from 0 to 4"},
        {"alert level 4", [](Settings& s) { s.anticheat.alert_level = 4; }, ""},
        {"negative decay", [](Settings& s) { s.anticheat.timer.decay = -1; },
         "anticheat.timer: setback, alert, kick and decay are numbers from 0 up"},
        {"infinite setback", [&](Settings& s) { s.anticheat.ground.setback = inf; },
         "anticheat.ground: setback, alert, kick and decay are numbers from 0 up"},
        {"NaN kick", [&](Settings& s) { s.anticheat.combat.kick = nan; },
         "anticheat.combat: setback, alert, kick and decay are numbers from 0 up"},
        {"checks in order",
         [&](Settings& s) {
             // Combat is changed first but prediction is reported, so the checks are visited in a
             // fixed order of their own.
             s.anticheat.combat.kick = -1;
             s.anticheat.prediction.alert = -1;
         },
         "anticheat.prediction: setback, alert, kick and decay are numbers from 0 up"},
        {"negative zero passes", [](Settings& s) { s.anticheat.timer.decay = -0.0f; }, ""},
        {"lag", [](Settings& s) { s.anticheat.timer.max_lag_ms = -0.5; },
         "anticheat.timer: tolerance_ms and max_lag_ms are numbers of milliseconds from 0 up"},
        {"tolerance zero", [](Settings& s) { s.anticheat.prediction.tolerance = 0; },
         "anticheat.prediction: tolerance is a number of blocks above 0"},
        {"tolerance negative zero", [](Settings& s) { s.anticheat.prediction.tolerance = -0.0; },
         "anticheat.prediction: tolerance is a number of blocks above 0"},
    });
}

// The mute and tempban lengths matter only while their "after" count is on. The rows that zero
// just the length are refused, so both counts are on by default.
TEST(SettingsValidation, chat_filter_and_prune_rules) {
    expect_rules({
        {"window", [](Settings& s) { s.chat_filter.window_minutes = 0; },
         "chat_filter.window_minutes must be 1 or more"},
        {"mute", [](Settings& s) { s.chat_filter.mute_minutes = 0; },
         "chat_filter.mute_minutes must be 1 or more when mute_after is"},
        {"mute off",
         [](Settings& s) {
             // With mute_after at 0 nobody is muted by count, and a length of 0 no longer matters.
             s.chat_filter.mute_minutes = 0;
             s.chat_filter.mute_after = 0;
         },
         ""},
        {"tempban", [](Settings& s) { s.chat_filter.tempban_hours = 0; },
         "chat_filter.tempban_hours must be 1 or more when tempban_after is"},
        {"negative ticks", [](Settings& s) { s.prune_chunks.min_inhabited_ticks = -5; },
         "prune_chunks: min_inhabited_ticks must be 0 or more, ring 0 to 8"},
        {"ring 9", [](Settings& s) { s.prune_chunks.ring = 9; },
         "prune_chunks: min_inhabited_ticks must be 0 or more, ring 0 to 8"},
        {"keep ../x",
         [](Settings& s) {
             // The first entry is fine, so the check has to go through the whole list and name the
             // entry that fails.
             s.prune_chunks.keep_files = {"ok", "../x"};
         },
         "prune_chunks.keep_files: \"../x\" must be a path inside the world folder"},
        {"keep a\\..\\b", [](Settings& s) { s.prune_chunks.keep_files = {"a\\..\\b"}; },
         "prune_chunks.keep_files: \"a\\\\..\\\\b\" must be a path inside the world folder"},
        {"keep absolute", [](Settings& s) { s.prune_chunks.keep_files = {"/etc/passwd"}; },
         "prune_chunks.keep_files: \"/etc/passwd\" must be a path inside the world folder"},
        {"a/..b and ... pass",
         [](Settings& s) {
             // Only a piece that is exactly ".." between separators leads upwards. "..b" and "..."
             // are ordinary names, so a search for two dots anywhere in the text would refuse too
             // much.
             s.prune_chunks.keep_files = {"a/..b", "..."};
         },
         ""},
    });
}

// A path must stay inside the server folder whichever way it is written: a leading slash or
// backslash, a drive prefix and a ".." piece are all refused, while an empty path passes. Messages
// quote the path with escapes, so a tab shows as \t. C0 AF is an overlong form of "/" that UTF-8
// forbids; each of its bytes is shown as U+FFFD, never as a slash.
TEST(SettingsValidation, server_folder_paths_ports_keep_and_properties) {
    expect_rules({
        {"absolute log before port",
         [](Settings& s) {
             // Port 0 is an error by itself, as a later row shows, so this one proves that paths
             // are checked before the port.
             s.server.port = 0;
             s.chat_filter.log = "/var/log/x";
         },
         "chat_filter.log \"/var/log/x\" must be a path inside the server folder"},
        {"drive prefix", [](Settings& s) { s.chat_filter.words_file = "C:words.txt"; },
         "chat_filter.words_file \"C:words.txt\" must be a path inside the server folder"},
        {"backslash root", [](Settings& s) { s.anticheat.log = "\\x"; },
         "anticheat.log \"\\\\x\" must be a path inside the server folder"},
        {"parent piece, quoted with escapes", [](Settings& s) { s.anticheat.strikes = "a/../\t"; },
         "anticheat.strikes \"a/../\\t\" must be a path inside the server folder"},
        {"bytes that are not UTF-8 are not shown as what they imitate",
         [](Settings& s) { s.anticheat.log = "../\xC0\xAF"; },
         "anticheat.log \"../\xEF\xBF\xBD\xEF\xBF\xBD\" must be a path inside the server folder"},
        {"empty path passes", [](Settings& s) { s.anticheat.log = ""; }, ""},
        {"port 0", [](Settings& s) { s.server.port = 0; },
         "server.port must be a port number from 1 to 65535"},
        {"hold 0", [](Settings& s) { s.proxy.hold_seconds = 0; },
         "proxy.hold_seconds must be from 1 to 3600"},
        {"hold 3601", [](Settings& s) { s.proxy.hold_seconds = 3601; },
         "proxy.hold_seconds must be from 1 to 3600"},
        {"proxy on the game port before port 0",
         [](Settings& s) {
             // Both ports are 0, hence equal, and the clash with the proxy is reported ahead of
             // the invalid port number.
             s.proxy.enabled = true;
             s.proxy.game_port = 0;
             s.server.port = 0;
         },
         "proxy.game_port is server.port: the game listens behind the proxy, on its own port"},
        {"proxy off on the same port", [](Settings& s) { s.proxy.game_port = 25565; }, ""},
        {"keep 0", [](Settings& s) { s.backups.keep = 0; },
         "backups.keep is 0: use 1 to 1000 (to stop automatic backups, set backups.every = \"0\")"},
        {"keep 1001", [](Settings& s) { s.backups.keep = 1001; },
         "backups.keep is 1001: use 1 to 1000 (to stop automatic backups, set backups.every = "
         "\"0\")"},
        {"keep 1 and 1000", [](Settings& s) { s.backups.keep = 1000; }, ""},
        {"owned property, earlier row wins",
         [](Settings& s) {
             // gamemode is added first and also sorts first, yet motd is named: the validator
             // walks its own list of owned properties, not the user's table. The server-port row
             // gives an integer, so it is the key that counts, whatever value it has.
             s.properties.insert_or_assign("gamemode", toml::Value("creative"));
             s.properties.insert_or_assign("motd", toml::Value("hi"));
         },
         "[properties] sets motd: set server.motd instead"},
        {"server-port",
         [](Settings& s) { s.properties.insert_or_assign("server-port", toml::Value(1)); },
         "[properties] sets server-port: set server.port instead"},
        {"free property",
         [](Settings& s) { s.properties.insert_or_assign("spawn-protection", toml::Value(0)); },
         ""},
    });
}

TEST(SettingsValidation, transfer_limits_argument) {
    Transfer transfer;
    // Transfer is off by default, and then there is no argument to pass at all.
    EXPECT_EQ(transfer_limits_arg(transfer), std::nullopt);
    transfer.enabled = true;
    // A wait of 0 is still written out instead of being left off. The whole text is compared, so a
    // changed default or a changed order of the keys fails here too.
    transfer.stop_wait_seconds = 0;
    EXPECT_EQ(transfer_limits_arg(transfer),
              "expect_seconds=10,max_expect_seconds=60,max_expected=64,max_freeze_seconds=30,max_"
              "hold_seconds=60,"
              "stop_wait_seconds=0");
}

}  // namespace
}  // namespace velmora::server_launch
