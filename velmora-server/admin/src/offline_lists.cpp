// The list commands on the list files, with the game's replies.
#include "velmora/server/admin/offline_lists.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/server/admin/names.hpp"
#include "velmora/server_files/user_lists.hpp"
#include "velmora/server_launch/settings_edit.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server::admin {
namespace {

namespace sf = server_files;
using Outcome = std::expected<ListEditOutcome, core::Error>;

// Carries out console-style list commands directly on the server folder's files and words the
// replies. edit_user_lists_offline matches the word and argument count, packs what the commands
// share into a Context and calls one function per word. Each list command loads a fresh list
// through read_list, looks for the entry, then adds or removes it; a failed load ends the command
// instead of letting it go on with an empty list. A request that changes nothing is a normal
// outcome with changed set to false, while errors are kept for bad input and failed work. No lock
// is taken here; moderate holds moderation_lock around the call.
template <class Entry>
std::expected<sf::UserList<Entry>, core::Error> read_list(const std::filesystem::path& folder,
                                                          std::string_view file,
                                                          platform::Clock& clock) {
    sf::UserList<Entry> list(folder / file, clock);
    VELMORA_TRY(list.load_or_keep());
    return list;
}

Outcome reply(std::string output, bool changed) {
    return ListEditOutcome{std::move(output), changed};
}

// Joins everything after the target with single spaces: {"Steve", "was", "rude"} gives "was rude".
// With the target alone the result is nullopt, which lets the callers tell "no reason" from an
// empty one.
std::optional<std::string> reason_of(std::span<const std::string> args) {
    if (args.size() < 2) return std::nullopt;
    std::string reason = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) reason.append(" ").append(args[i]);
    return reason;
}

// Holds references only, so it must not outlive the arguments of edit_user_lists_offline, which
// builds it for the length of one call.
struct Context {
    const std::filesystem::path& folder;
    const server_launch::Settings& settings;
    platform::Clock& clock;
    const ProfileLookup& lookup;

    // The online_mode setting decides which kind of profile is looked up, and so which UUID is
    // compared with the list and stored in it.
    std::expected<sf::ResolvedProfile, core::Error> resolve(std::string_view name) const {
        return lookup_player_or_error(name, settings.server.online_mode, lookup);
    }
};

Outcome op(const Context& c, const std::string& name) {
    VELMORA_TRY_ASSIGN(auto list, read_list<sf::OpEntry>(c.folder, sf::ops_file_name, c.clock));
    VELMORA_TRY_ASSIGN(auto profile, c.resolve(name));
    // Compares by UUID rather than by name, so an operator listed under another name is still
    // recognised.
    if (list.find(sf::format_uuid(profile.uuid)))
        return reply("Nothing changed. The player already is an operator", false);
    // The level comes from the server's settings at the moment of the command and is stored in the
    // entry; a later change of the setting does not pass through here.
    const auto level = server_launch::effective_op_permission_level(c.settings, c.folder);
    VELMORA_TRY(list.add(sf::OpEntry{profile.uuid, profile.name, level, false}));
    return reply(fmt::format("Made {} a server operator", name), true);
}

Outcome deop(const Context& c, const std::string& name) {
    VELMORA_TRY_ASSIGN(auto list, read_list<sf::OpEntry>(c.folder, sf::ops_file_name, c.clock));
    // Searches the stored names and does no profile lookup, so an operator can be removed even
    // when the account services don't answer. pardon and the whitelist's "remove" work the same
    // way.
    const auto entry = sf::find_entry_by_name(list.entries(), name);
    if (!entry) return reply("Nothing changed. The player is not an operator", false);
    VELMORA_TRY(list.remove(entry->uuid));
    return reply(fmt::format("Made {} no longer a server operator", name), true);
}

Outcome ban(const Context& c, std::span<const std::string> args) {
    VELMORA_TRY_ASSIGN(auto profile, c.resolve(args[0]));
    VELMORA_TRY_ASSIGN(auto list,
                       read_list<sf::BanEntry>(c.folder, sf::banned_players_file_name, c.clock));
    const auto reason = reason_of(args);
    // The nullopt after the source is the expiry, so the ban has no end date. A missing reason is
    // stored as missing; the default wording below appears only in the reply.
    sf::BanEntry entry{profile.uuid, profile.name, platform::wall_millis(c.clock),
                       "Server",     std::nullopt, reason};
    VELMORA_TRY_ASSIGN(const auto added, list.add(std::move(entry)));
    // The list itself reports a player who is already banned, so no separate search is needed
    // before the add.
    if (added == sf::AddOutcome::left_alone)
        return reply("Nothing changed. The player is already banned", false);
    // The reply repeats the name as it was typed, while the entry keeps the name from the profile.
    return reply(fmt::format("Banned {}: {}", args[0], reason.value_or("Banned by an operator.")),
                 true);
}

Outcome pardon(const Context& c, const std::string& name) {
    VELMORA_TRY_ASSIGN(auto list,
                       read_list<sf::BanEntry>(c.folder, sf::banned_players_file_name, c.clock));
    const auto entry = sf::find_entry_by_name(list.entries(), name);
    if (!entry) return reply("Nothing changed. The player isn't banned", false);
    VELMORA_TRY(list.remove(entry->uuid));
    return reply(fmt::format("Unbanned {}", name), true);
}

Outcome ban_ip(const Context& c, std::span<const std::string> args) {
    // Only addresses are accepted here, although the console command built by moderation_command
    // may carry a player name: finding a player's address is not attempted.
    if (!is_ip_address(args[0]))
        return std::unexpected(core::Error("Invalid IP address or unknown player"));
    VELMORA_TRY_ASSIGN(auto list,
                       read_list<sf::IpBanEntry>(c.folder, sf::banned_ips_file_name, c.clock));
    const auto reason = reason_of(args);
    VELMORA_TRY_ASSIGN(const auto added,
                       list.add(sf::IpBanEntry::create(args[0], "Server", reason, c.clock)));
    if (added == sf::AddOutcome::left_alone)
        return reply("Nothing changed. That IP is already banned", false);
    return reply(
        fmt::format("Banned IP {}: {}", args[0], reason.value_or("Banned by an operator.")), true);
}

Outcome pardon_ip(const Context& c, const std::string& address) {
    if (!is_ip_address(address)) return std::unexpected(core::Error("Invalid IP address"));
    VELMORA_TRY_ASSIGN(auto list,
                       read_list<sf::IpBanEntry>(c.folder, sf::banned_ips_file_name, c.clock));
    // The key is the text as stored: another spelling of the same address is not found.
    if (!list.find(address)) return reply("Nothing changed. That IP isn't banned", false);
    VELMORA_TRY(list.remove_key(address));
    return reply(fmt::format("Unbanned IP {}", address), true);
}

// Both the word and the exact argument count must match, or the call ends in the usage error:
// "add" without a name and "on" with an extra argument are refused alike.
Outcome whitelist(const Context& c, std::span<const std::string> args) {
    const std::string& what = args[0];
    const bool on = c.settings.server.whitelist;
    if (args.size() == 1 && (what == "on" || what == "off")) {
        const bool wanted = what == "on";
        // Asking for the state already set is answered without writing server.toml.
        if (wanted == on)
            return reply(on ? "Whitelist is already turned on" : "Whitelist is already turned off",
                         false);
        // server.properties follows from server.toml before the next start.
        VELMORA_TRY(server_launch::edit_server_toml_key(c.folder, "server", "whitelist",
                                                        server_launch::toml::Value(wanted)));
        return reply(fmt::format("Whitelist is now turned {}", what), true);
    }
    if (args.size() == 1 && what == "list") {
        VELMORA_TRY_ASSIGN(
            auto list, read_list<sf::WhitelistEntry>(c.folder, sf::whitelist_file_name, c.clock));
        const auto entries = list.entries();
        const char* state = on ? "on" : "off";
        if (entries.empty())
            return reply(
                fmt::format("There are no whitelisted players (the whitelist is {})", state),
                false);
        std::string names;
        // The separator goes in front of each name but the first, so Alex and Steve give "There
        // are 2 whitelisted player(s): Alex, Steve (the whitelist is on)".
        for (const auto* entry : entries) {
            if (!names.empty()) names += ", ";
            names += entry->name;
        }
        return reply(fmt::format("There are {} whitelisted player(s): {} (the whitelist is {})",
                                 entries.size(), names, state),
                     false);
    }
    if (args.size() == 2 && what == "add") {
        VELMORA_TRY_ASSIGN(
            auto list, read_list<sf::WhitelistEntry>(c.folder, sf::whitelist_file_name, c.clock));
        VELMORA_TRY_ASSIGN(auto profile, c.resolve(args[1]));
        if (list.contains(profile.uuid)) return reply("Player is already whitelisted", false);
        VELMORA_TRY(list.add(sf::WhitelistEntry{profile.uuid, profile.name}));
        return reply(fmt::format("Added {} to the whitelist", args[1]), true);
    }
    if (args.size() == 2 && what == "remove") {
        VELMORA_TRY_ASSIGN(
            auto list, read_list<sf::WhitelistEntry>(c.folder, sf::whitelist_file_name, c.clock));
        const auto entry = sf::find_entry_by_name(list.entries(), args[1]);
        if (!entry) return reply("Player is not whitelisted", false);
        VELMORA_TRY_ASSIGN(const bool removed, list.remove(entry->uuid));
        // A removal that found nothing gets the same reply as a missing entry, so changed is true
        // only if an entry really went away.
        if (!removed) return reply("Player is not whitelisted", false);
        return reply(fmt::format("Removed {} from the whitelist", args[1]), true);
    }
    return std::unexpected(core::Error(std::string(list_usage)));
}

}  // namespace

std::expected<sf::ResolvedProfile, core::Error> lookup_player_or_error(
    std::string_view name, bool online, const ProfileLookup& lookup) {
    // An invalid name has no profile in either mode (the offline UUID would take any text).
    std::optional<sf::ResolvedProfile> profile;
    if (sf::is_valid_player_name(name))
        profile = lookup ? lookup(name, online) : sf::lookup_profile(name, online);
    if (profile) return std::move(*profile);
    // Offline, no account service is involved, so the message leaves out the hint that the
    // services may not have answered.
    if (!online) return std::unexpected(core::Error("That player does not exist"));
    return std::unexpected(core::Error(fmt::format(
        "That player does not exist (no Minecraft account is named {}, or the services didn't "
        "answer)",
        name)));
}

std::expected<ListEditOutcome, core::Error> edit_user_lists_offline(
    const std::filesystem::path& folder, const server_launch::Settings& settings,
    std::string_view word, std::span<const std::string> args, const OfflineEditOptions& options) {
    const Context c{folder, settings,
                    options.clock != nullptr ? *options.clock : platform::Clock::system(),
                    options.lookup};
    // These count checks are what guarantee that args[0] exists; the command functions index it
    // without looking. Keep a minimum of one argument for any word added here.
    const auto n = args.size();
    if (word == "op" && n == 1) return op(c, args[0]);
    if (word == "deop" && n == 1) return deop(c, args[0]);
    if (word == "ban" && n >= 1) return ban(c, args);
    if (word == "pardon" && n == 1) return pardon(c, args[0]);
    if (word == "ban-ip" && n >= 1) return ban_ip(c, args);
    if (word == "pardon-ip" && n == 1) return pardon_ip(c, args[0]);
    if (word == "whitelist" && (n == 1 || n == 2)) return whitelist(c, args);
    return std::unexpected(core::Error(std::string(list_usage)));
}

}  // namespace velmora::server::admin
