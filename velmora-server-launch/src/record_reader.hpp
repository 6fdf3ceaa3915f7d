// The table-driven record reader and writer. Every settings record is described once by a
// RecordLayout: its name in wrong-kind messages and its fields in declaration order, each field
// a key, a reader that fills one member and a writer that puts it into a TOML table.
// read_record then applies the common rules to any record: a table is walked in ascending key
// order, an array is read positionally, anything else is the wrong kind; unknown keys are
// refused with the record's key list; absent keys keep the value the caller pre-filled (the
// record's defaults); the first failure ends the read. write_record gives the table form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "read_node.hpp"
#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server_launch::reading {

template <class T>
using Read = std::expected<T, TomlReadError>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string name_list(std::span<const std::string_view> names);

// What the wrong-kind and invalid-value messages say was found.
[[nodiscard]] std::string describe(const Node& node, Form form);

[[nodiscard]] TomlReadError invalid_type(const Node& node, Form form, std::string_view expected);
[[nodiscard]] TomlReadError unknown_field(std::string_view key,
                                          std::span<const std::string_view> names);

// Primitive readers.
[[nodiscard]] Read<bool> read_bool(const Node& node, Form form);
[[nodiscard]] Read<std::string> read_string(const Node& node, Form form);
[[nodiscard]] Read<std::int64_t> read_integer(const Node& node, Form form, std::int64_t min,
                                              std::int64_t max, std::string_view type_name);
[[nodiscard]] Read<double> read_f64(const Node& node, Form form);
[[nodiscard]] Read<float> read_f32(const Node& node, Form form);
[[nodiscard]] Read<std::vector<std::string>> read_string_list(const Node& node, Form form);
// A name out of a fixed set, as its index: a string, or a one-entry table naming it.
[[nodiscard]] Read<std::size_t> read_variant(const Node& node, Form form,
                                             std::span<const std::string_view> names);

// Primitive writers. A NaN loses its sign, so every NaN prints the same; a float widens
// exactly.
[[nodiscard]] toml::Value float_value(double number);
[[nodiscard]] toml::Value integer_value(std::int64_t number);
[[nodiscard]] toml::Value text_list(const std::vector<std::string>& items);

template <class R>
struct FieldSpec {
    std::string_view key;
    Read<void> (*read)(const Node& node, Form form, R& record);
    // Puts the member under `key`, or leaves it out.
    void (*write)(const R& record, std::string_view key, toml::Table& table);
};

template <class R>
struct RecordLayout {
    std::string_view expected;  // "struct Server"
    std::span<const FieldSpec<R>> fields;

    [[nodiscard]] std::vector<std::string_view> names() const {
        std::vector<std::string_view> list;
        for (const auto& field : fields) list.push_back(field.key);
        return list;
    }

    // A key's index in declaration order, or the unknown-field error listing every key.
    [[nodiscard]] Read<std::size_t> classify(std::string_view key) const {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key) return i;
        return std::unexpected(unknown_field(key, names()));
    }
};

template <class R>
[[nodiscard]] Read<void> read_record(const RecordLayout<R>& layout, const Node& node, Form form,
                                     R& record) {
    switch (node.kind) {
        case NodeKind::table:
            for (const Entry& entry : node.entries) {
                auto index = layout.classify(entry.key);
                if (!index) return std::unexpected(std::move(index.error().at(entry.key_range)));
                auto done = layout.fields[*index].read(*entry.value, form, record);
                if (!done) {
                    auto error = std::move(done).error();
                    error.in_key(entry.key, entry.value->range);
                    return std::unexpected(std::move(error));
                }
            }
            return {};
        case NodeKind::array: {
            const std::size_t count = std::min(node.elements.size(), layout.fields.size());
            for (std::size_t i = 0; i < count; ++i) {
                auto done = layout.fields[i].read(*node.elements[i], form, record);
                if (!done) {
                    auto error = std::move(done).error();
                    error.at(node.elements[i]->range);
                    return std::unexpected(std::move(error));
                }
            }
            // A surplus is only found on reaching it, after every field was read.
            if (form == Form::value && node.elements.size() > layout.fields.size())
                return std::unexpected(TomlReadError("invalid length " +
                                                     std::to_string(node.elements.size()) +
                                                     ", expected fewer elements in array"));
            return {};
        }
        case NodeKind::datetime:
            return std::unexpected(unknown_field("$__toml_private_datetime", layout.names()));
        default:
            return std::unexpected(invalid_type(node, form, layout.expected));
    }
}

template <class R>
[[nodiscard]] toml::Table write_record(const RecordLayout<R>& layout, const R& record) {
    toml::Table table;
    for (const auto& field : layout.fields) field.write(record, field.key, table);
    return table;
}

// Field readers are built from a member pointer and a value reader taking (node, form) and
// giving the member's type; nested records use their own layout.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};

template <auto Member, auto Reader>
Read<void> read_member(const Node& node, Form form,
                       typename MemberOf<decltype(Member)>::Record& record) {
    auto value = Reader(node, form);
    if (!value) return std::unexpected(std::move(value).error());
    record.*Member = std::move(*value);
    return {};
}

// A nested record: the member already holds the parent's default for it, and the nested
// reader fills in what the table gives on top of that.
template <auto Member, const auto& Layout>
Read<void> read_nested(const Node& node, Form form,
                       typename MemberOf<decltype(Member)>::Record& record) {
    return read_record(Layout, node, form, record.*Member);
}

template <auto Member, auto Writer>
void write_member(const typename MemberOf<decltype(Member)>::Record& record, std::string_view key,
                  toml::Table& table) {
    table.insert_or_assign(std::string(key), Writer(record.*Member));
}

template <auto Member, const auto& Layout>
void write_nested(const typename MemberOf<decltype(Member)>::Record& record, std::string_view key,
                  toml::Table& table) {
    table.insert_or_assign(std::string(key), toml::Value(write_record(Layout, record.*Member)));
}

// An optional section is left out while it holds its defaults.
template <auto Member, const auto& Layout>
void write_optional(const typename MemberOf<decltype(Member)>::Record& record, std::string_view key,
                    toml::Table& table) {
    if (!(record.*Member).is_default()) write_nested<Member, Layout>(record, key, table);
}

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else
        return "i64";
}

template <class T>
Read<T> read_int(const Node& node, Form form) {
    auto value = read_integer(node, form, std::numeric_limits<T>::min(),
                              std::numeric_limits<T>::max(), integer_name<T>());
    if (!value) return std::unexpected(std::move(value).error());
    return static_cast<T>(*value);
}

template <class E, const auto& Names>
Read<E> read_enum(const Node& node, Form form) {
    auto index = read_variant(node, form, Names);
    if (!index) return std::unexpected(std::move(index).error());
    return static_cast<E>(*index);
}

// The reader of a member by its type: the primitive kinds, and lists of texts.
template <class T>
constexpr auto reader_for() {
    if constexpr (std::is_same_v<T, bool>)
        return &read_bool;
    else if constexpr (std::is_same_v<T, std::string>)
        return &read_string;
    else if constexpr (std::is_same_v<T, float>)
        return &read_f32;
    else if constexpr (std::is_same_v<T, double>)
        return &read_f64;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return &read_string_list;
    else
        return &read_int<T>;
}

template <class E, const auto& Names>
toml::Value write_enum(E value) {
    return toml::Value(Names[static_cast<std::size_t>(value)]);
}

inline toml::Value write_bool(bool flag) {
    return toml::Value(flag);
}
inline toml::Value write_string(const std::string& text) {
    return toml::Value(text);
}
inline toml::Value write_f32(float number) {
    return float_value(static_cast<double>(number));
}

template <class T>
toml::Value write_int(T number) {
    return integer_value(static_cast<std::int64_t>(number));
}

// The writer of a member by its type, matching reader_for.
template <class T>
constexpr auto writer_for() {
    if constexpr (std::is_same_v<T, bool>)
        return &write_bool;
    else if constexpr (std::is_same_v<T, std::string>)
        return &write_string;
    else if constexpr (std::is_same_v<T, float>)
        return &write_f32;
    else if constexpr (std::is_same_v<T, double>)
        return &float_value;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return &text_list;
    else
        return &write_int<T>;
}

template <auto Member>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Record> field(std::string_view key) {
    using Type = typename MemberOf<decltype(Member)>::Type;
    return {key, &read_member<Member, reader_for<Type>()>,
            &write_member<Member, writer_for<Type>()>};
}

// A member with its own reader; it is written as its type is.
template <auto Member, auto Reader>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Record> field_with(std::string_view key) {
    using Type = typename MemberOf<decltype(Member)>::Type;
    return {key, &read_member<Member, Reader>, &write_member<Member, writer_for<Type>()>};
}

// An enum, read and written as its name.
template <auto Member, const auto& Names>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Record> enum_field(std::string_view key) {
    using Type = typename MemberOf<decltype(Member)>::Type;
    return {key, &read_member<Member, &read_enum<Type, Names>>,
            &write_member<Member, &write_enum<Type, Names>>};
}

template <auto Member, const auto& Layout>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Record> nested(std::string_view key) {
    return {key, &read_nested<Member, Layout>, &write_nested<Member, Layout>};
}

// A nested record left out of the TOML form while it holds its defaults.
template <auto Member, const auto& Layout>
constexpr FieldSpec<typename MemberOf<decltype(Member)>::Record> optional_nested(
    std::string_view key) {
    return {key, &read_nested<Member, Layout>, &write_optional<Member, Layout>};
}

}  // namespace velmora::server_launch::reading
