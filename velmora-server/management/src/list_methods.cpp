// Reading the list files and sending list changes to the game.
#include "velmora/server/management/list_methods.hpp"

#include <array>
#include <functional>

#include "velmora/core/try.hpp"
#include "velmora/server/management/game_requests.hpp"
#include "velmora/server/management/value_codecs.hpp"
#include "velmora/server_files/user_lists.hpp"

namespace velmora::server::management {
namespace {

namespace files = server_files;

// Loads one list file and copies its entries out by value. `list` is local and gone on return, so
// the pointers it hands out must not leave this function. A failed load becomes an internal error
// that carries the loader's own message.
template <class Entry>
std::expected<std::vector<Entry>, RpcError> load_list(const std::filesystem::path& folder,
                                                      std::string_view file) {
    files::UserList<Entry> list(folder / file);
    if (auto loaded = list.load(); !loaded)
        return std::unexpected(RpcError{internal_error, loaded.error().message});
    std::vector<Entry> entries;
    for (const auto* entry : list.entries()) entries.push_back(*entry);
    return entries;
}

// The player shape shared by the allowlist, ban and operator replies, so a change here shows in
// all three.
nlohmann::json player_json(const files::Uuid& uuid, const std::string& name) {
    return {{"id", files::format_uuid(uuid)}, {"name", name}};
}

// Works for any entry type with source, reason, expires and unread_expires, which is how player
// bans and address bans share it. A missing reason or expiry leaves its key out instead of writing
// null.
template <class Entry>
void add_ban_fields(nlohmann::json& out, const Entry& entry) {
    out["source"] = entry.source;
    if (entry.reason) out["reason"] = *entry.reason;
    if (entry.expires) {
        // An expiry that can't be formatted is left out. The unread text is not tried then,
        // because the else belongs to the outer test.
        if (auto text = format_rfc3339_millis(*entry.expires)) out["expires"] = std::move(*text);
    } else if (entry.unread_expires) {
        out["expires"] = *entry.unread_expires;  // kept as the file has it
    }
}

using Reader = std::expected<nlohmann::json, RpcError> (*)(const std::filesystem::path&);
using EntriesReader = std::function<Parsed<nlohmann::json>(const nlohmann::json&)>;

// Each element through `reader`; `null_is_empty` for the address-ban methods.
EntriesReader each(Parsed<nlohmann::json> (*reader)(const nlohmann::json&), bool null_is_empty) {
    // The reader and the flag are captured by value, since the returned function is called long
    // after each() has ended.
    return [reader, null_is_empty](const nlohmann::json& value) -> Parsed<nlohmann::json> {
        // With the flag set, null counts as an empty list. Without it, null falls through to the
        // "Not a list" error below.
        if (value.is_null() && null_is_empty) return nlohmann::json::array();
        if (!value.is_array()) return std::unexpected(invalid_params_error("Not a list"));
        auto entries = nlohmann::json::array();
        for (const auto& element : value) {
            // The first bad element ends the whole parse. With three elements and a bad second
            // one, the caller gets that element's error and no entries, so a change is never sent
            // in part.
            VELMORA_TRY_ASSIGN(auto entry, reader(element));
            entries.push_back(std::move(entry));
        }
        return entries;
    };
}

// Wraps a bare string s as {"ip": s}, the form used when address bans are removed. Only the JSON
// type is checked here, not whether the text is an address.
Parsed<nlohmann::json> ip_element(const nlohmann::json& element) {
    if (!element.is_string()) return std::unexpected(detail_with_value("Not a string: ", element));
    return nlohmann::json{{"ip", element}};
}

// One row per list. `read` answers the plain method and also builds the reply after a change,
// while the other three turn the parameter of their verb into entries. There is no field for
// clear, as it takes no entries. `name` is only a view, so it must point at text that outlives the
// row, such as a literal.
struct ListKind {
    std::string_view name;
    Reader read;
    EntriesReader set;
    EntriesReader add;
    EntriesReader remove;
};

}  // namespace

// Reads the file afresh on each call and keeps nothing between calls, so the reply follows what is
// on disk. An empty list gives an empty array, not null.
std::expected<nlohmann::json, RpcError> read_allowlist(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto entries,
                       load_list<files::WhitelistEntry>(folder, files::whitelist_file_name));
    auto out = nlohmann::json::array();
    for (const auto& e : entries) out.push_back(player_json(e.uuid, e.name));
    return out;
}

std::expected<nlohmann::json, RpcError> read_bans(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto entries,
                       load_list<files::BanEntry>(folder, files::banned_players_file_name));
    auto out = nlohmann::json::array();
    for (const auto& e : entries) {
        // A brace list holding one pair that starts with a string becomes an object, so this is
        // {"player": {...}} and not an array. The ban fields are then added beside that key.
        nlohmann::json ban{{"player", player_json(e.uuid, e.name)}};
        add_ban_fields(ban, e);
        out.push_back(std::move(ban));
    }
    return out;
}

// Same steps as read_bans, but the ban is keyed by a plain "ip" string instead of a nested player
// object.
std::expected<nlohmann::json, RpcError> read_ip_bans(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto entries,
                       load_list<files::IpBanEntry>(folder, files::banned_ips_file_name));
    auto out = nlohmann::json::array();
    for (const auto& e : entries) {
        nlohmann::json ban{{"ip", e.ip}};
        add_ban_fields(ban, e);
        out.push_back(std::move(ban));
    }
    return out;
}

// The entry's `level` goes out as "permissionLevel", and the player's id and name are nested under
// "player" instead of lying beside the other fields.
std::expected<nlohmann::json, RpcError> read_operators(const std::filesystem::path& folder) {
    VELMORA_TRY_ASSIGN(const auto entries, load_list<files::OpEntry>(folder, files::ops_file_name));
    auto out = nlohmann::json::array();
    for (const auto& e : entries)
        out.push_back({{"bypassesPlayerLimit", e.bypassesPlayerLimit},
                       {"permissionLevel", e.level},
                       {"player", player_json(e.uuid, e.name)}});
    return out;
}

// Passes the change to the game and succeeds only if the game answers without a refusal. Nothing
// in this function writes the list file.
std::expected<void, RpcError> request_list_change(const std::filesystem::path& folder,
                                                  std::uint32_t connection, std::string_view path,
                                                  nlohmann::json entries) {
    // `path` doubles as the method name in the request, for example "allowlist/add", so the names
    // registered below are also what the game receives.
    const nlohmann::json request{{"entries", std::move(entries)}, {"method", path}};
    VELMORA_TRY_ASSIGN(const auto reply, ask_game(folder, management_line(connection, request)));
    // A refusal becomes an internal error with the game's text. Anything else in the reply is
    // dropped.
    if (auto refused = refusal_of(reply))
        return std::unexpected(RpcError{internal_error, *refused});
    return {};
}

// Registers five methods for each of the four lists, 20 in all: the bare name to read, plus set,
// add, remove and clear.
void add_list_methods(ManagementMethods& methods) {
    const auto players = each(normalize_player, false);
    // Removing needs only an identity, so bans and operators take plain players there, while
    // address bans take bare strings. Address bans also use different parsers for set and add.
    const std::array<ListKind, 4> lists{{
        {"allowlist", read_allowlist, players, players, players},
        {"bans", read_bans, each(parse_user_ban, false), each(parse_user_ban, false), players},
        {"ip_bans", read_ip_bans, each(parse_ip_ban, true), each(parse_incoming_ip_ban, true),
         each(ip_element, true)},
        {"operators", read_operators, each(parse_operator, false), each(parse_operator, false),
         players},
    }};
    for (const auto& list : lists) {
        // Copied out of the row because `lists` ends with this function, while the registered
        // handlers are called later.
        const Reader read = list.read;
        methods.add(list.name,
                    [read](const ManagementCall& call) { return read(call.state.folder()); });
        // This helper may capture by reference because it is only called within the same loop
        // pass. The handler it registers must hold its own copies of read, path and entries.
        const auto change = [&](std::string_view verb, EntriesReader entries) {
            const std::string path = std::string(list.name) + "/" + std::string(verb);
            methods.add(path,
                        [read, path, entries](
                            const ManagementCall& call) -> std::expected<nlohmann::json, RpcError> {
                            nlohmann::json given = nlohmann::json::array();
                            // An empty std::function tests false. That is the clear case, where
                            // the parameter is ignored and an empty array is sent.
                            if (entries) {
                                // Parsing comes before the request, so a bad parameter returns its
                                // error without the game being asked.
                                VELMORA_TRY_ASSIGN(given, entries(call.parameter));
                            }
                            VELMORA_TRY(request_list_change(call.state.folder(), call.connection,
                                                            path, std::move(given)));
                            // The answer is the list read back from its file after the game
                            // accepted the change, not an echo of the entries given.
                            return read(call.state.folder());
                        });
        };
        change("set", list.set);
        change("add", list.add);
        change("remove", list.remove);
        change("clear", nullptr);
    }
}

}  // namespace velmora::server::management
