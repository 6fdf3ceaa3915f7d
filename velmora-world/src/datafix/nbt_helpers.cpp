// The NBT helpers of the upgrade.
#include "velmora/world/datafix/nbt_helpers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velmora::datafix {
namespace {

// Upper case is refused, which keeps the capitalised legacy ids from parsing. The slash is missing
// because only a path may contain it; parse_namespaced_id allows it there.
bool namespace_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Drops the fraction toward zero and clamps what does not fit, because casting an out-of-range
// float to an integer is undefined in C++. So -2.7 becomes -2, and 1e10 as int32 becomes
// 2147483647.
template <class Int, class Float>
Int truncate_saturating(Float value) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(value)) return 0;
    // The bounds as the float type: min is a power of two and exact; max rounds up to 2^n.
    constexpr auto low = static_cast<Float>(std::numeric_limits<Int>::min());
    constexpr auto high = static_cast<Float>(std::numeric_limits<Int>::max());
    if (value <= low) return std::numeric_limits<Int>::min();
    // The comparison must include equality: from float to int32 the bound is 2147483648.0, one
    // more than the type can hold.
    if (value >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// One element that is not a number fails the whole list, so no shortened result can come out. An
// empty list gives an empty vector, not nullopt.
template <class Out, class Narrow>
std::optional<std::vector<Out>> numbers_of(const core::NbtList& list, Narrow narrow) {
    std::vector<Out> out;
    out.reserve(list.size());
    for (const auto& element : list) {
        auto number = nbt_as_number(element);
        if (!number) return std::nullopt;
        out.push_back(narrow(*number));
    }
    return out;
}

// Array elements are always numbers, so this cannot fail as numbers_of can. Wrapping them in
// NbtNumber lets both share the same narrowing functions.
template <class Out, class Array, class Narrow>
std::vector<Out> convert(const Array& array, Narrow narrow) {
    std::vector<Out> out;
    out.reserve(array.size());
    for (auto v : array) out.push_back(narrow(NbtNumber(v)));
    return out;
}

// A missing key, a value that is no number and a stored zero all give 0; uuid_from_long_pair
// treats the three alike.
std::int64_t long_or_zero(const NbtTag& tag, std::string_view key) {
    const NbtTag* value = tag.get(key);
    if (!value) return 0;
    auto number = nbt_as_number(*value);
    return number ? narrow_to_long(*number) : 0;
}

}  // namespace

// The parts are views into the text, or the literal "minecraft", so the result must not outlive
// the text it was parsed from.
std::optional<NamespacedId> parse_namespaced_id(std::string_view text) {
    NamespacedId id{"minecraft", text};
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        // An empty namespace keeps the default, so ":stone" reads as "minecraft" and "stone". Only
        // the first colon splits: "a:b:c" leaves "b:c" as the path, which the check below rejects.
        // An empty path passes.
        if (colon > 0) id.namespace_ = text.substr(0, colon);
        id.path = text.substr(colon + 1);
    }
    for (char c : id.namespace_)
        if (!namespace_char(c)) return std::nullopt;
    for (char c : id.path)
        if (!namespace_char(c) && c != '/') return std::nullopt;
    return id;
}

// "stone" becomes "minecraft:stone", while text that does not parse, such as "Stone", comes back
// unchanged.
std::string normalize_namespaced_id(std::string_view text) {
    const auto id = parse_namespaced_id(text);
    if (!id) return std::string(text);
    std::string out;
    out.reserve(id->namespace_.size() + 1 + id->path.size());
    out.append(id->namespace_).append(1, ':').append(id->path);
    return out;
}

// Only the stored id is normalised, so the argument needs its namespace: "minecraft:stone" matches
// a stored "stone", but "stone" does not.
bool id_is(const NbtTag& tag, std::string_view id) {
    const NbtTag* value = tag.get("id");
    const auto* text = value ? value->as_string() : nullptr;
    return text && normalize_namespaced_id(core::java_string_to_string(*text)) == id;
}

// An end tag turns into a compound first, so a default can be filled directly. With any other tag
// that is not a compound the value is dropped without notice.
void nbt_put(NbtTag& tag, core::JavaStringView key, NbtTag value) {
    if (tag.is_end()) tag = NbtTag(NbtCompound{});
    if (auto* compound = tag.as_compound())
        compound->insert(core::JavaString(key), std::move(value));
}

// Keeps the same rules as the overload above and has to be changed along with it.
void nbt_put(NbtTag& tag, std::string_view key, NbtTag value) {
    if (tag.is_end()) tag = NbtTag(NbtCompound{});
    if (auto* compound = tag.as_compound()) compound->insert(key, std::move(value));
}

std::optional<NbtTag> nbt_remove(NbtTag& tag, std::string_view key) {
    auto* compound = tag.as_compound();
    if (!compound) return std::nullopt;
    return compound->remove(key);
}

// A missing old key leaves the new one alone. Because removal comes first, giving the same name
// twice keeps the entry.
void nbt_rename(NbtTag& tag, std::string_view old_key, std::string_view new_key) {
    auto value = nbt_remove(tag, old_key);
    if (value) nbt_put(tag, new_key, std::move(*value));
}

// The number keeps its stored type, since the narrowing functions treat floats and integers
// differently. Strings are not parsed, and arrays are not numbers.
std::optional<NbtNumber> nbt_as_number(const NbtTag& tag) {
    switch (tag.type()) {
        case core::NbtType::Byte:
            return NbtNumber(*tag.as_byte());
        case core::NbtType::Short:
            return NbtNumber(*tag.as_short());
        case core::NbtType::Int:
            return NbtNumber(*tag.as_int());
        case core::NbtType::Long:
            return NbtNumber(*tag.as_long());
        case core::NbtType::Float:
            return NbtNumber(*tag.as_float());
        case core::NbtType::Double:
            return NbtNumber(*tag.as_double());
        default:
            return std::nullopt;
    }
}

std::int32_t narrow_to_int(const NbtNumber& number) {
    return std::visit(
        [](auto v) -> std::int32_t {
            using T = decltype(v);
            if constexpr (std::is_floating_point_v<T>) {
                return truncate_saturating<std::int32_t>(v);
            } else {
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            }
        },
        number);
}

// Goes through int first, so floats saturate at 32 bits and only then wrap to 8: 300.7 becomes 300
// and then 44, while 1e10 ends as -1.
std::int8_t narrow_to_byte(const NbtNumber& number) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(narrow_to_int(number)));
}

std::int64_t narrow_to_long(const NbtNumber& number) {
    return std::visit(
        [](auto v) -> std::int64_t {
            if constexpr (std::is_floating_point_v<decltype(v)>) {
                return truncate_saturating<std::int64_t>(v);
            } else {
                return v;
            }
        },
        number);
}

std::int32_t nbt_as_int(const NbtTag* tag, std::int32_t fallback) {
    if (!tag) return fallback;
    auto number = nbt_as_number(*tag);
    return number ? narrow_to_int(*number) : fallback;
}

// The number is compared in its own type and not narrowed first, so 0.5 is true although
// narrow_to_int would make it 0.
bool nbt_as_bool(const NbtTag* tag, bool fallback) {
    if (!tag) return fallback;
    auto number = nbt_as_number(*tag);
    if (!number) return fallback;
    // NaN is not equal to zero, and -0.0 is.
    return std::visit([](auto v) { return v != 0; }, *number);
}

// Array elements become tags of the matching width. A null tag or one of another type gives an
// empty result, just as an empty list does.
std::vector<NbtTag> nbt_list_values(const NbtTag* tag) {
    std::vector<NbtTag> out;
    if (!tag) return out;
    if (const auto* list = tag->as_list()) {
        out.assign(list->begin(), list->end());
    } else if (const auto* bytes = tag->as_byte_array()) {
        for (auto v : *bytes) out.push_back(NbtTag::of_byte(v));
    } else if (const auto* ints = tag->as_int_array()) {
        for (auto v : *ints) out.push_back(NbtTag::of_int(v));
    } else if (const auto* longs = tag->as_long_array()) {
        for (auto v : *longs) out.push_back(NbtTag::of_long(v));
    }
    return out;
}

// An array of the wanted type is copied as it is and the other forms are narrowed. Nullopt means
// no usable sequence, which callers can tell from an empty one.
std::optional<std::vector<std::int32_t>> nbt_to_int_vec(const NbtTag* tag) {
    if (!tag) return std::nullopt;
    if (const auto* ints = tag->as_int_array()) return std::vector<std::int32_t>(*ints);
    if (const auto* list = tag->as_list()) return numbers_of<std::int32_t>(*list, narrow_to_int);
    if (const auto* bytes = tag->as_byte_array())
        return convert<std::int32_t>(*bytes, narrow_to_int);
    if (const auto* longs = tag->as_long_array())
        return convert<std::int32_t>(*longs, narrow_to_int);
    return std::nullopt;
}

// Wider elements wrap to 8 bits, so an int 200 comes out as -56.
std::optional<std::vector<std::int8_t>> nbt_to_byte_vec(const NbtTag* tag) {
    if (!tag) return std::nullopt;
    if (const auto* bytes = tag->as_byte_array()) return std::vector<std::int8_t>(*bytes);
    if (const auto* list = tag->as_list()) return numbers_of<std::int8_t>(*list, narrow_to_byte);
    if (const auto* ints = tag->as_int_array()) return convert<std::int8_t>(*ints, narrow_to_byte);
    if (const auto* longs = tag->as_long_array())
        return convert<std::int8_t>(*longs, narrow_to_byte);
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> nbt_to_long_vec(const NbtTag* tag) {
    if (!tag) return std::nullopt;
    if (const auto* longs = tag->as_long_array()) return std::vector<std::int64_t>(*longs);
    if (const auto* list = tag->as_list()) return numbers_of<std::int64_t>(*list, narrow_to_long);
    if (const auto* bytes = tag->as_byte_array())
        return convert<std::int64_t>(*bytes, narrow_to_long);
    if (const auto* ints = tag->as_int_array()) return convert<std::int64_t>(*ints, narrow_to_long);
    return std::nullopt;
}

NbtTag nbt_int_array(std::span<const std::int32_t> values) {
    return NbtTag(core::NbtIntArray(values.begin(), values.end()));
}

// All three coordinates must be numbers, otherwise the tag is returned as it came. Fractions are
// cut toward zero: X 1.9, Y 64, Z -3.5 gives [1, 64, -3].
NbtTag block_pos_to_int_array(NbtTag tag) {
    if (!tag.as_compound()) return tag;
    std::int32_t xyz[3];
    const char* const keys[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        const NbtTag* value = tag.get(keys[i]);
        auto number = value ? nbt_as_number(*value) : std::nullopt;
        if (!number) return tag;
        xyz[i] = narrow_to_int(*number);
    }
    return nbt_int_array(xyz);
}

// Both halves must be nonzero; one zero or missing half already means no id. Each long is split
// with its upper 32 bits first, so a most half of 0x0000000100000002 starts the array with 1, 2.
std::optional<NbtTag> uuid_from_long_pair(const NbtTag& tag, std::string_view most_key,
                                          std::string_view least_key) {
    const std::int64_t most = long_or_zero(tag, most_key);
    const std::int64_t least = long_or_zero(tag, least_key);
    if (most == 0 || least == 0) return std::nullopt;
    const auto high = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32);
    };
    const auto low = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    };
    const std::int32_t ints[4] = {high(most), low(most), high(least), low(least)};
    return nbt_int_array(ints);
}

// The new id is built before anything is removed, so an incomplete pair stays in the tag
// untouched.
void replace_uuid_pair(NbtTag& tag, std::string_view prefix, std::string_view new_key) {
    const std::string most = fmt::format("{}Most", prefix);
    const std::string least = fmt::format("{}Least", prefix);
    auto uuid = uuid_from_long_pair(tag, most, least);
    if (!uuid) return;
    (void)nbt_remove(tag, most);
    (void)nbt_remove(tag, least);
    // Written after both removals, so the entry would survive even if new_key were one of the old
    // names.
    nbt_put(tag, new_key, std::move(*uuid));
}

}  // namespace velmora::datafix
