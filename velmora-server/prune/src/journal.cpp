// Writing, reading and checking a prune transaction's journal.
#include "velmora/server/prune/journal.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "velmora/world/region.hpp"

namespace velmora::server::prune {
namespace {

using nlohmann::json;

std::unexpected<world::IoError> refused(std::string text) {
    return std::unexpected(world::IoError::invalid_data(std::move(text)));
}

std::string type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::string:
            return fmt::format("string {}", value.dump());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return fmt::format("number `{}`", value.dump());
    }
}

std::expected<std::string, world::IoError> as_string(const json& value) {
    if (!value.is_string())
        return refused(fmt::format("invalid type: {}, expected a string", type_name(value)));
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, world::IoError> as_strings(const json& value) {
    if (!value.is_array())
        return refused(fmt::format("invalid type: {}, expected a sequence", type_name(value)));
    std::vector<std::string> out;
    for (const auto& item : value) {
        auto text = as_string(item);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

}  // namespace

std::string journal_text(const Journal& journal) {
    json kinds_array = json::array();
    for (const auto& kind : journal.kinds) kinds_array.push_back(kind);
    // dump() of a string is its JSON form, escapes included; built by hand to fix the order.
    return fmt::format(R"({{"name":{},"kinds":{}}})", json(journal.name).dump(),
                       kinds_array.dump());
}

std::expected<Journal, world::IoError> parse_journal(std::string_view text) {
    // nlohmann keeps the last of repeated keys; the callback sees every one.
    std::optional<std::string> repeated;
    std::set<std::string> seen;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second && !repeated)
            repeated = parsed.get<std::string>();
        return true;
    };
    json document;
    try {
        document = json::parse(text, watch);
    } catch (const json::parse_error& error) {
        return refused(error.what());
    }
    Journal journal;
    if (document.is_array()) {
        if (document.size() != 2)
            return refused(fmt::format("invalid length {}, expected struct Journal with 2 elements",
                                       document.size()));
        auto name = as_string(document[0]);
        if (!name) return std::unexpected(name.error());
        auto kinds_list = as_strings(document[1]);
        if (!kinds_list) return std::unexpected(kinds_list.error());
        return Journal{std::move(*name), std::move(*kinds_list)};
    }
    if (!document.is_object())
        return refused(
            fmt::format("invalid type: {}, expected struct Journal", type_name(document)));
    if (repeated) return refused(fmt::format("duplicate field `{}`", *repeated));
    for (const auto& [key, value] : document.items())
        if (key != "name" && key != "kinds")
            return refused(fmt::format("unknown field `{}`, expected `name` or `kinds`", key));
    for (const char* field : {"name", "kinds"})
        if (!document.contains(field)) return refused(fmt::format("missing field `{}`", field));
    auto name = as_string(document["name"]);
    if (!name) return std::unexpected(name.error());
    auto kinds_list = as_strings(document["kinds"]);
    if (!kinds_list) return std::unexpected(kinds_list.error());
    return Journal{std::move(*name), std::move(*kinds_list)};
}

bool journal_is_valid(const Journal& journal) {
    const std::filesystem::path name(journal.name);
    if (!world::region::parse_region_file_name(name) || name.filename() != name) return false;
    if (journal.kinds.empty() || journal.kinds.size() > 3) return false;
    std::set<std::string_view> distinct;
    for (const auto& kind : journal.kinds) {
        if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) return false;
        if (!distinct.insert(kind).second) return false;
    }
    return true;
}

}  // namespace velmora::server::prune
