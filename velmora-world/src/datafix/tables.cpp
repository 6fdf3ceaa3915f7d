// The upgrade tables: the mapping of `datafix-tables.json` onto its record, and the
// one-time load behind `tables()`.
#include "velmora/world/datafix/tables.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "velmora/core/json_record.hpp"
#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"

namespace velmora::datafix::tables {
namespace {

using core::Error;
using core::JsonRecordReader;
template <class T>
using Result = std::expected<T, Error>;

// Built from the same macro list as read_field_at, so position i here names the field that
// read_field_at fills for index i. The size is written out: a longer macro list does not compile,
// and a shorter one leaves empty names at the end. The message about 32 elements in
// Raw::deserialize has to change along with it.
constexpr std::array<std::string_view, 32> keys = {
#define VELMORA_DATAFIX_NAME(key, type) #key,
    VELMORA_DATAFIX_TABLES(VELMORA_DATAFIX_NAME)
#undef VELMORA_DATAFIX_NAME
};

// Moves on to the next tuple element and fails if the array has already ended. The index is then
// also the number of elements found: for ["a"] read as a pair, slot 1 reports an invalid length 1,
// expected a tuple of size 2.
Result<void> read_tuple_slot(JsonRecordReader& in, int index, int size) {
    VELMORA_TRY_ASSIGN(auto more, in.next_element());
    if (!more)
        return std::unexpected(
            in.error(fmt::format("invalid length {}, expected a tuple of size {}", index, size)));
    return {};
}

// Gives read_string the form of a free function, which the function pointer taken by read_list
// requires.
Result<std::string> read_name(JsonRecordReader& in) {
    return in.read_string();
}

Result<Pair> read_pair(JsonRecordReader& in) {
    VELMORA_TRY(in.begin_array("a tuple of size 2"));
    Pair pair;
    VELMORA_TRY(read_tuple_slot(in, 0, 2));
    VELMORA_TRY_ASSIGN(pair.first, in.read_string());
    VELMORA_TRY(read_tuple_slot(in, 1, 2));
    VELMORA_TRY_ASSIGN(pair.second, in.read_string());
    VELMORA_TRY(in.end_fixed_array());
    return pair;
}

// The number comes first here, as in [5, "a"]; read_named_number expects the opposite order, ["a",
// 5]. Each slot is read with a fixed type, so the two forms cannot stand in for each other.
Result<NumberedName> read_numbered_name(JsonRecordReader& in) {
    VELMORA_TRY(in.begin_array("a tuple of size 2"));
    NumberedName out;
    VELMORA_TRY(read_tuple_slot(in, 0, 2));
    VELMORA_TRY_ASSIGN(out.number, in.read_i32());
    VELMORA_TRY(read_tuple_slot(in, 1, 2));
    VELMORA_TRY_ASSIGN(out.name, in.read_string());
    VELMORA_TRY(in.end_fixed_array());
    return out;
}

Result<NamedNumber> read_named_number(JsonRecordReader& in) {
    VELMORA_TRY(in.begin_array("a tuple of size 2"));
    NamedNumber out;
    VELMORA_TRY(read_tuple_slot(in, 0, 2));
    VELMORA_TRY_ASSIGN(out.name, in.read_string());
    VELMORA_TRY(read_tuple_slot(in, 1, 2));
    VELMORA_TRY_ASSIGN(out.number, in.read_i32());
    VELMORA_TRY(in.end_fixed_array());
    return out;
}

// Reads elements until the array ends. An empty array gives an empty vector, and the first element
// that fails ends the whole read with its error, dropping those already read.
template <class Element>
Result<std::vector<Element>> read_list(JsonRecordReader& in,
                                       Result<Element> (*element)(JsonRecordReader&)) {
    VELMORA_TRY(in.begin_array("a sequence"));
    std::vector<Element> out;
    while (true) {
        VELMORA_TRY_ASSIGN(auto more, in.next_element());
        if (!more) return out;
        VELMORA_TRY_ASSIGN(auto value, element(in));
        out.push_back(std::move(value));
    }
}

// The third slot holds a list of pairs, so an entry looks like ["a", "b", [["c", "d"]]].
Result<TemplateRename> read_template_rename(JsonRecordReader& in) {
    VELMORA_TRY(in.begin_array("a tuple of size 3"));
    TemplateRename out;
    VELMORA_TRY(read_tuple_slot(in, 0, 3));
    VELMORA_TRY_ASSIGN(out.structure, in.read_string());
    VELMORA_TRY(read_tuple_slot(in, 1, 3));
    VELMORA_TRY_ASSIGN(out.piece, in.read_string());
    VELMORA_TRY(read_tuple_slot(in, 2, 3));
    VELMORA_TRY_ASSIGN(out.renames, read_list<Pair>(in, &read_pair));
    VELMORA_TRY(in.end_fixed_array());
    return out;
}

// The read_field overloads let one macro line in read_field_at serve every table: the type of the
// field picks the reader. A table of a new type needs an overload here and must suit shrink as
// well.
Result<void> read_field(JsonRecordReader& in, Names& out) {
    VELMORA_TRY_ASSIGN(out, read_list<std::string>(in, &read_name));
    return {};
}
Result<void> read_field(JsonRecordReader& in, Pairs& out) {
    VELMORA_TRY_ASSIGN(out, read_list<Pair>(in, &read_pair));
    return {};
}
Result<void> read_field(JsonRecordReader& in, NumberedNames& out) {
    VELMORA_TRY_ASSIGN(out, read_list<NumberedName>(in, &read_numbered_name));
    return {};
}
Result<void> read_field(JsonRecordReader& in, NamedNumbers& out) {
    VELMORA_TRY_ASSIGN(out, read_list<NamedNumber>(in, &read_named_number));
    return {};
}
Result<void> read_field(JsonRecordReader& in, TemplateRenames& out) {
    VELMORA_TRY_ASSIGN(out, read_list<TemplateRename>(in, &read_template_rename));
    return {};
}

// The field at position `index` of the table.
Result<void> read_field_at(JsonRecordReader& in, Raw& raw, std::size_t index) {
    // The macro expands to one test per table, and i counts up in each of them, so exactly the
    // table at the index is read. For index 2 the first two tests fail and the third reads its
    // field. An index past the last table reads nothing and returns success, so callers keep it
    // below keys.size().
    std::size_t i = 0;
    Result<void> result;
#define VELMORA_DATAFIX_READ(key, type) \
    if (i++ == index) result = read_field(in, raw.key);
    VELMORA_DATAFIX_TABLES(VELMORA_DATAFIX_READ)
#undef VELMORA_DATAFIX_READ
    return result;
}

std::string expected_keys() {
    std::string out = "one of ";
    for (std::size_t i = 0; i < keys.size(); ++i)
        out += fmt::format("{}`{}`", i == 0 ? "" : ", ", keys[i]);
    return out;
}

// Gives back the spare capacity that push_back and string reading may leave, worthwhile because
// the tables stay in memory until the process ends. The last branch takes the element types made
// of a name and a number.
template <class List>
void shrink(List& list) {
    list.shrink_to_fit();
    for (auto& element : list) {
        if constexpr (std::is_same_v<typename List::value_type, std::string>) {
            element.shrink_to_fit();
        } else if constexpr (std::is_same_v<typename List::value_type, Pair>) {
            element.first.shrink_to_fit();
            element.second.shrink_to_fit();
        } else if constexpr (std::is_same_v<typename List::value_type, TemplateRename>) {
            element.structure.shrink_to_fit();
            element.piece.shrink_to_fit();
            shrink(element.renames);
        } else {
            element.name.shrink_to_fit();
        }
    }
}

// Every failure leaves through tables_unavailable, which throws, so the dereferences after each
// check are only reached with a value present. When the path itself is unknown, the bare file name
// stands in for it in the message.
std::unique_ptr<const Tables> load_tables() {
    auto path = tables_file_path();
    if (!path) tables_unavailable("datafix-tables.json", path.error());
    auto bytes = read_tables_file(*path);
    if (!bytes) tables_unavailable(*path, bytes.error());
    auto raw = Raw::deserialize(*bytes);
    if (!raw)
        tables_unavailable(*path, Error(fmt::format("{}: {}", path->string(), raw.error().message),
                                        std::make_error_code(std::errc::invalid_argument)));
    auto out = std::make_unique<Tables>();
    // Raw is the base part of Tables, and only that part is assigned.
    static_cast<Raw&>(*out) = std::move(*raw);
#define VELMORA_DATAFIX_SHRINK(key, type) shrink(out->key);
    VELMORA_DATAFIX_TABLES(VELMORA_DATAFIX_SHRINK)
#undef VELMORA_DATAFIX_SHRINK
    return out;
}

// Published once; a failed load publishes nothing, so the next caller loads again.
std::atomic<const Tables*> loaded{nullptr};
std::mutex loading;  // held by the one thread that loads; the others wait on it

}  // namespace

// Accepts two forms of the record: an array with the tables in macro order, or an object with the
// tables by name in whatever order. Both are strict, so a success means that every table was read
// from the text and none was left empty by default.
Result<Raw> Raw::deserialize(std::string_view text) {
    JsonRecordReader in(text);
    Raw raw;
    VELMORA_TRY_ASSIGN(auto form, in.begin_record("struct Raw"));
    if (form == JsonRecordReader::Form::Array) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            VELMORA_TRY_ASSIGN(auto more, in.next_element());
            if (!more)
                return std::unexpected(in.error(
                    fmt::format("invalid length {}, expected struct Raw with 32 elements", i)));
            VELMORA_TRY(read_field_at(in, raw, i));
        }
        VELMORA_TRY(in.end_fixed_array());
    } else {
        // Marks the tables already read. It catches a repeated name before the second value
        // overwrites the first, and afterwards shows which tables never came; the first missing
        // one in macro order is reported.
        std::array<bool, keys.size()> seen{};
        while (true) {
            VELMORA_TRY_ASSIGN(auto key, in.next_key());
            if (!key) break;
            std::size_t index = 0;
            while (index < keys.size() && keys[index] != *key) ++index;
            if (index == keys.size())
                return std::unexpected(in.error(
                    fmt::format("unknown field `{}`, expected {}", *key, expected_keys())));
            if (seen[index])
                return std::unexpected(in.error(fmt::format("duplicate field `{}`", *key)));
            seen[index] = true;
            VELMORA_TRY(read_field_at(in, raw, index));
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!seen[i])
                return std::unexpected(in.error(fmt::format("missing field `{}`", keys[i])));
    }
    VELMORA_TRY(in.finish());
    return raw;
}

Result<std::filesystem::path> tables_file_path() {
    std::filesystem::path folder;
    // The environment variable takes precedence over the folder compiled in for development.
    // Without either, the lookup fails here before any file is touched.
    if (const char* resources = std::getenv("VELMORA_RESOURCES")) {
        folder = resources;  // an empty value is the current folder
    } else {
#ifdef VELMORA_WORLD_DEV_RESOURCES
        folder = VELMORA_WORLD_DEV_RESOURCES;
#else
        return std::unexpected(Error("VELMORA_RESOURCES is not set"));
#endif
    }
    return folder / "datafix-tables.json";
}

Result<std::string> read_tables_file(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(core::file_error(path, bytes.error()));
    return std::move(*bytes);
}

// Does not return. The exception passes up through the fix that asked for a table to upgrade(),
// which turns it into an error result; the original error code is kept.
void tables_unavailable(const std::filesystem::path& path, const Error& error) {
    throw TablesUnavailable(Error(
        fmt::format("{} ({}): upgrading data saved before Minecraft 1.13 needs the data fixers' "
                    "tables of the prepared resources; prepare them again "
                    "(velmora-prepare --prepare)",
                    error.message, path.string()),
        error.code));
}

// After the first load callers take only the atomic read and no lock. Its acquire pairs with the
// release store below, so a thread that sees the pointer also sees the filled tables.
const Tables& tables() {
    if (const Tables* ready = loaded.load(std::memory_order_acquire)) return *ready;
    const std::lock_guard lock(loading);
    // Looks again under the lock, since another thread may have finished loading while this one
    // waited. Without it each waiting thread would load and publish a copy of its own.
    if (const Tables* ready = loaded.load(std::memory_order_acquire)) return *ready;
    // Kept for the life of the process, like any other static table.
    const Tables* made = load_tables().release();
    loaded.store(made, std::memory_order_release);
    return *made;
}

}  // namespace velmora::datafix::tables
