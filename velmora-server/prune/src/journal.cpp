// Writing, reading and checking a prune transaction's journal.
#include "velmora/server/prune/journal.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "velmora/core/json_record.hpp"
#include "velmora/core/try.hpp"

#include "velmora/world/region.hpp"

namespace velmora::server::prune {
namespace {

using nlohmann::json;

std::unexpected<world::IoError> refused(const core::Error& error) {
    return std::unexpected(world::IoError::invalid_data(error.message));
}

// Takes any strings in any number, including none; journal_is_valid decides later which lists are
// acceptable.
std::expected<std::vector<std::string>, core::Error> read_kinds(core::JsonRecordReader& in) {
    VELMORA_TRY(in.begin_array("a sequence"));
    std::vector<std::string> out;
    while (true) {
        VELMORA_TRY_ASSIGN(const bool more, in.next_element());
        if (!more) return out;
        VELMORA_TRY_ASSIGN(auto kind, in.read_string());
        out.push_back(std::move(kind));
    }
}

// Accepts two layouts: an object with its fields in either order, such as
// {"kinds":["k"],"name":"n"}, or an array in fixed order, such as ["n",["k"]].
std::expected<Journal, core::Error> read_journal(std::string_view text) {
    core::JsonRecordReader in(text);
    Journal journal;
    VELMORA_TRY_ASSIGN(const auto form, in.begin_record("struct Journal"));
    if (form == core::JsonRecordReader::Form::Array) {
        for (int i = 0; i < 2; ++i) {
            VELMORA_TRY_ASSIGN(const bool more, in.next_element());
            // At this point i elements have been read, so ["n"] is reported as invalid length 1.
            if (!more)
                return std::unexpected(in.error(
                    fmt::format("invalid length {}, expected struct Journal with 2 elements", i)));
            if (i == 0) {
                VELMORA_TRY_ASSIGN(journal.name, in.read_string());
            } else {
                VELMORA_TRY_ASSIGN(journal.kinds, read_kinds(in));
            }
        }
        VELMORA_TRY(in.end_fixed_array());
    } else {
        bool has_name = false, has_kinds = false;
        while (true) {
            VELMORA_TRY_ASSIGN(const auto key, in.next_key());
            if (!key) break;
            // One pointer answers two questions: null means the field is unknown, and otherwise it
            // leads to the flag telling whether the field was already read.
            bool* seen = *key == "name" ? &has_name : *key == "kinds" ? &has_kinds : nullptr;
            if (!seen)
                return std::unexpected(
                    in.error(fmt::format("unknown field `{}`, expected `name` or `kinds`", *key)));
            // A repeated field is refused before its value is read, so a second "name" can never
            // replace the first.
            if (*seen) return std::unexpected(in.error(fmt::format("duplicate field `{}`", *key)));
            *seen = true;
            if (*key == "name") {
                VELMORA_TRY_ASSIGN(journal.name, in.read_string());
            } else {
                VELMORA_TRY_ASSIGN(journal.kinds, read_kinds(in));
            }
        }
        if (!has_name) return std::unexpected(in.error("missing field `name`"));
        if (!has_kinds) return std::unexpected(in.error("missing field `kinds`"));
    }
    VELMORA_TRY(in.finish());
    return journal;
}

}  // namespace

// Gives text such as {"name":"n","kinds":["k"]}. A default nlohmann object sorts its keys and
// would put "kinds" first. The strings must be valid UTF-8, or dump() throws.
std::string journal_text(const Journal& journal) {
    json kinds_array = json::array();
    for (const auto& kind : journal.kinds) kinds_array.push_back(kind);
    // dump() of a string is its JSON form, escapes included; built by hand to fix the order.
    return fmt::format(R"({{"name":{},"kinds":{}}})", json(journal.name).dump(),
                       kinds_array.dump());
}

// Checks the form only. The name and kinds can still be anything, so journal_is_valid has to pass
// before they are used to build paths.
std::expected<Journal, world::IoError> parse_journal(std::string_view text) {
    auto journal = read_journal(text);
    if (!journal) return refused(journal.error());
    return std::move(*journal);
}

bool journal_is_valid(const Journal& journal) {
    const std::filesystem::path name(journal.name);
    // The name is joined to folder paths, so it must be a bare file name. One with a folder part,
    // such as "../a", differs from its own filename() and is refused.
    if (!world::region::parse_region_file_name(name) || name.filename() != name) return false;
    // A journal that names no kind is refused as well.
    if (journal.kinds.empty() || journal.kinds.size() > 3) return false;
    std::set<std::string_view> distinct;
    // The set holds views into the journal's own strings, which outlive it. Each kind must be in
    // the known list and appear once, so that no file is handled twice.
    for (const auto& kind : journal.kinds) {
        if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) return false;
        if (!distinct.insert(kind).second) return false;
    }
    return true;
}

}  // namespace velmora::server::prune
