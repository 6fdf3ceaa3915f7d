// The running game's mods and the install's provenance document.
#include "velmora/server/admin/mod_inventory.hpp"

#include <fmt/format.h>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server_launch/engine_discovery.hpp"
#include "velmora/server_launch/settings.hpp"

namespace velmora::server::admin {
namespace {

using json = nlohmann::json;
using Read = std::expected<void, std::string>;

// Answers which mods the running game has loaded and joins them with the provenance from the
// install's native-mods.json. mods_json asks the game over a connection, and
// RuntimeMods::from_json_value maps the reply through read_mod_list and read_mod, each passing the
// first failure up as text. Trouble with the game or its reply becomes a refusal, while trouble
// with the file only leaves null fields, an empty list or a false "found" in the answer.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // A line break becomes the two characters \n and skips the append below, so the raw break
        // never reaches the message. Other control characters pass through unchanged.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + '"';
}

// How the mapping names a value it did not expect.
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "unit value";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
        // both cases need the same wording.
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            // Keeps a whole float distinct from an integer: 5.0 may format as "5" and becomes
            // "5.0". The letter n catches nan and inf, and e catches exponents, none of which take
            // a suffix.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case json::value_t::string:
            return "string " + quoted(value.get<std::string>());
        case json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

// Returns a bare std::unexpected, which converts to the result type of whichever reader returns
// it.
std::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", found(value), expected));
}

std::unexpected<std::string> invalid_length(std::size_t n, std::string_view expected) {
    return std::unexpected(fmt::format("invalid length {}, expected {}", n, expected));
}

std::unexpected<std::string> missing(std::string_view name) {
    return std::unexpected(fmt::format("missing field `{}`", name));
}

// Converts nothing: the number 5 fails with "invalid type: integer `5`, expected a string".
std::expected<std::string, std::string> read_text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// Accepts the object or the array form and reports only the first problem. Members other than id
// and version are ignored in an object, but extra elements fail in an array.
std::expected<RuntimeMod, std::string> read_mod(const json& value) {
    RuntimeMod mod;
    if (value.is_object()) {
        // The members come in name order, so a bad id shows before a bad version.
        const auto id = value.find("id");
        const auto version = value.find("version");
        if (id != value.end()) {
            VELMORA_TRY_ASSIGN(auto text, read_text(*id));
            mod.id = std::move(text);
        }
        if (version != value.end()) {
            VELMORA_TRY_ASSIGN(auto text, read_text(*version));
            mod.version = std::move(text);
        }
        // Absence is checked after the types of the members present, so {"version": 5} reports the
        // wrong type and not the missing id.
        if (id == value.end()) return missing("id");
        if (version == value.end()) return missing("version");
        return mod;
    }
    if (value.is_array()) {
        constexpr std::string_view two = "struct RuntimeMod with 2 elements";
        if (value.empty()) return invalid_length(0, two);
        VELMORA_TRY_ASSIGN(auto id, read_text(value[0]));
        // Elements are read before the length is judged: [5] fails on the type of 5, while ["a"]
        // fails with "invalid length 1".
        if (value.size() == 1) return invalid_length(1, two);
        VELMORA_TRY_ASSIGN(auto version, read_text(value[1]));
        // Surplus elements are noticed last, so ["a", "1", null] gives "invalid length 3, expected
        // fewer elements in array".
        if (value.size() > 2) return invalid_length(value.size(), "fewer elements in array");
        return RuntimeMod{std::move(id), std::move(version)};
    }
    return invalid_type(value, "struct RuntimeMod");
}

// One bad element fails the whole list; an empty array is a valid empty list.
std::expected<std::vector<RuntimeMod>, std::string> read_mod_list(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<RuntimeMod> mods;
    for (const auto& element : value) {
        VELMORA_TRY_ASSIGN(auto mod, read_mod(element));
        mods.push_back(std::move(mod));
    }
    return mods;
}

// Returns a reference into the document or to the shared static null, so the document must outlive
// the result. A document that isn't an object counts as having no members.
const json& member_or_null(const json& document, std::string_view key) {
    static const json null;
    if (!document.is_object()) return null;
    const auto it = document.find(key);
    return it == document.end() ? null : *it;
}

// Finds the game program from the folder's settings and the release root, if there is one, then
// reads the file beside it. A failure at any step gives nullopt, with no reason kept.
std::optional<std::string> provenance_text(const ServerState& state) {
    auto settings = server_launch::Settings::load(state.folder());
    if (!settings) return std::nullopt;
    std::optional<std::filesystem::path> release_root;
    if (state.release()) release_root = state.release()->root;
    auto program = server_launch::find_game_program(*settings, state.folder(), release_root);
    if (!program) return std::nullopt;
    auto text = platform::read_whole_file(program->parent_path() / "native-mods.json");
    // Invalid UTF-8 counts as unreadable, so "found" becomes false; malformed JSON in valid UTF-8
    // still counts as found.
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::expected<RuntimeMods, std::string> RuntimeMods::from_json_value(const json& value) {
    if (value.is_object()) {
        const auto mods = value.find("mods");
        if (mods == value.end()) return missing("mods");
        VELMORA_TRY_ASSIGN(auto list, read_mod_list(*mods));
        return RuntimeMods{std::move(list)};
    }
    if (value.is_array()) {
        if (value.empty()) return invalid_length(0, "struct RuntimeMods with 1 element");
        VELMORA_TRY_ASSIGN(auto list, read_mod_list(value[0]));
        // Checked after the list itself is read, so a bad mod in the first element is reported
        // before a surplus second one.
        if (value.size() > 1) return invalid_length(value.size(), "fewer elements in array");
        return RuntimeMods{std::move(list)};
    }
    return invalid_type(value, "struct RuntimeMods");
}

// An element that isn't an object still yields an entry, with all three fields null.
json native_mod_json(const json& element) {
    return json{{"id", member_or_null(element, "id")},
                {"sha256", member_or_null(element, "sha256")},
                {"version", member_or_null(element, "version")}};
}

json mod_provenance(const ServerState& state) {
    const auto text = provenance_text(state);
    json document = nullptr;
    if (text) {
        // The false argument turns off exceptions, so bad JSON comes back as a discarded value.
        // Replacing that with null lets the lookups below yield null fields.
        document = json::parse(*text, nullptr, false);
        if (document.is_discarded()) document = nullptr;
    }
    json native = json::array();
    // The reference points into document or to the static null, and both outlive the loop. If
    // "mods" is absent or not an array, native stays an empty array.
    if (const auto& mods = member_or_null(document, "mods"); mods.is_array())
        for (const auto& element : mods) native.push_back(native_mod_json(element));
    return json{{"engine",
                 {{"base", member_or_null(document, "base")},
                  {"found", text.has_value()},
                  {"hooks", member_or_null(document, "hooks")},
                  {"target", member_or_null(document, "target")},
                  {"velmora", member_or_null(document, "velmora")}}},
                {"native", std::move(native)}};
}

Answer mods_json(const ServerState& state, const GameConnector& connect) {
    VELMORA_TRY_ASSIGN(auto connection, connect_running_game(state, connect));
    auto reply = connection->request("server-mods");
    if (!reply) return std::unexpected(no_answer(reply.error()));
    // A reply object without "mods" ends as a 409 reading "the game's mod inventory is
    // unavailable: missing field `mods`".
    auto mods = RuntimeMods::from_json_value(*reply);
    if (!mods)
        return std::unexpected(
            Refusal{409, "the game's mod inventory is unavailable: " + mods.error()});
    connection.reset();  // the connection is done before the files are read
    json listed = json::array();
    for (const auto& mod : mods->mods) listed.push_back({{"id", mod.id}, {"version", mod.version}});
    // Nothing from here on is a refusal: unreadable provenance still goes out beside the mods,
    // with "found" false.
    return json{{"mods", std::move(listed)}, {"provenance", mod_provenance(state)}};
}

}  // namespace velmora::server::admin
