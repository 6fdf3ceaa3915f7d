// The players listing: the game's online players with their operator level, and the lists.
#include "velmora/server/admin/players_listing.hpp"

#include "velmora/platform/file.hpp"
#include "velmora/server_files/ban_date.hpp"
#include "velmora/server_files/user_lists.hpp"
#include "velmora/server_launch/settings.hpp"
#include "velmora/server_launch/settings_properties.hpp"

namespace velmora::server::admin {
namespace {

namespace sf = server_files;
using json = nlohmann::json;

// A new list for the file with the load's outcome ignored: unreadable is empty.
template <class Entry>
sf::UserList<Entry> read_or_empty(const std::filesystem::path& folder, std::string_view file) {
    sf::UserList<Entry> list(folder / file);
    (void)list.load();
    return list;
}

// A missing time becomes JSON null, so the "expires" key is present even for a ban without an end.
json ban_date(const std::optional<std::int64_t>& millis) {
    return millis ? json(sf::format_ban_date(*millis)) : json(nullptr);
}

bool whitelist_enabled(const std::filesystem::path& folder) {
    // server.properties is what the game goes by; server.toml only when it says nothing.
    if (auto properties = server_launch::read_properties_file(folder / "server.properties")) {
        // Once the key is present it settles the matter: just the exact text "true" means on, and
        // any other value means off without a look at server.toml.
        if (const auto value = properties->get("white-list")) return *value == "true";
    }
    auto settings = server_launch::Settings::load(folder);
    // Settings that fail to load count as whitelist off.
    return settings && settings->server.whitelist;
}

// Copies the game's player entries and adds "op_level" to each one that is an object. A null
// reply, as players_json passes when the game gave no status, yields an empty array.
json online_players(const json& reply, const json& ops) {
    json online = json::array();
    if (!reply.is_object()) return online;
    const auto players = reply.find("players");
    if (players == reply.end() || !players->is_array()) return online;
    for (const auto& player : *players) {
        json copy = player;
        const auto uuid = player.is_object() ? player.find("uuid") : player.end();
        // Without a string "uuid" the key stays empty. It then matches none of the formatted UUIDs
        // in ops, and the level remains 0.
        const std::string key =
            uuid != player.end() && uuid->is_string() ? uuid->get<std::string>() : std::string();
        json level = 0;
        for (const auto& op : ops) {
            // The match is on text, so it relies on the game writing UUIDs in the same form as
            // format_uuid. at() finds both keys because players_listing builds each ops entry with
            // them.
            if (op.at("uuid") == key) {
                level = op.at("level");
                break;
            }
        }
        // Players are objects from the game; anything else is shown as it came.
        if (copy.is_object()) copy["op_level"] = std::move(level);
        online.push_back(std::move(copy));
    }
    return online;
}

}  // namespace

// Builds the part that player bans and address bans share; players_listing then adds "name" and
// "uuid", or "ip", to tell them apart.
json ban_entry_json(std::int64_t created, const std::string& source,
                    const std::optional<std::int64_t>& expires,
                    const std::optional<std::string>& reason) {
    return json{{"created", sf::format_ban_date(created)},
                {"expires", ban_date(expires)},
                {"reason", reason ? json(*reason) : json(nullptr)},
                {"source", source}};
}

// Reads the four list files anew on each call, so the lists are available with or without a
// running game. Only the online players and the player limit depend on status_reply.
json players_listing(const std::filesystem::path& folder, const json& status_reply) {
    const auto op_list = read_or_empty<sf::OpEntry>(folder, sf::ops_file_name);
    json ops = json::array();
    for (const auto* entry : op_list.entries())
        ops.push_back({{"level", entry->level},
                       {"name", entry->name},
                       {"uuid", sf::format_uuid(entry->uuid)}});

    json whitelisted = json::array();
    const auto whitelist = read_or_empty<sf::WhitelistEntry>(folder, sf::whitelist_file_name);
    for (const auto* entry : whitelist.entries())
        whitelisted.push_back({{"name", entry->name}, {"uuid", sf::format_uuid(entry->uuid)}});

    json bans = json::array();
    const auto ban_list = read_or_empty<sf::BanEntry>(folder, sf::banned_players_file_name);
    for (const auto* entry : ban_list.entries()) {
        json ban = ban_entry_json(entry->created, entry->source, entry->expires, entry->reason);
        ban["name"] = entry->name;
        ban["uuid"] = sf::format_uuid(entry->uuid);
        bans.push_back(std::move(ban));
    }

    json ip_bans = json::array();
    const auto ip_ban_list = read_or_empty<sf::IpBanEntry>(folder, sf::banned_ips_file_name);
    for (const auto* entry : ip_ban_list.entries()) {
        json ban = ban_entry_json(entry->created, entry->source, entry->expires, entry->reason);
        ban["ip"] = entry->ip;
        ip_bans.push_back(std::move(ban));
    }

    // Stays null when the reply is not an object or lacks the key, so a reader can tell an unknown
    // limit from a limit of 0.
    json max_players = nullptr;
    if (status_reply.is_object()) {
        if (const auto it = status_reply.find("max_players"); it != status_reply.end())
            max_players = *it;
    }
    // Elements in braces are evaluated from left to right, so online_players reads ops before the
    // "ops" member moves it away. Putting "ops" ahead of "online" would leave the players without
    // their levels.
    return json{{"bans", std::move(bans)},
                {"ip_bans", std::move(ip_bans)},
                {"max_players", std::move(max_players)},
                {"online", online_players(status_reply, ops)},
                {"ops", std::move(ops)},
                {"whitelist", {{"enabled", whitelist_enabled(folder)}, {"players", whitelisted}}}};
}

// A failed connection or status request is not passed on as an error: the reply stays null, and
// the caller still gets the lists from the files.
json players_json(const ServerState& state, const GameConnector& connect) {
    json reply = nullptr;
    if (auto connection = connect_running_game(state, connect)) {
        if (auto status = request_server_status(**connection)) reply = std::move(*status);
    }
    return players_listing(state.folder(), reply);
}

}  // namespace velmora::server::admin
