// Record decoding driven by one declarative table per record: each row names a field number,
// the field's name as error texts show it, and the member it fills. How a member is read
// follows from its C++ type alone (see decode_value), so a table row is all a field needs:
//   std::uint32_t / std::uint64_t / bool   varint (32-bit members keep the low 32 bits)
//   float / double                         32-bit / 64-bit little-endian
//   std::string                            length-delimited, valid UTF-8
//   std::optional<scalar>                  as the scalar, and present once met
//   std::vector<number or bool>            one element in its own wire type, or a packed run
//   std::int32_t                           varint, the low 32 bits as a signed number
//   field<…, Encoding::zigzag>             sint32: the zigzag decoding of the low 32 bits
//   std::vector<std::string>               one string per occurrence
//   std::vector<Record>                    one record per occurrence
//   std::optional<Record>                  a single record; later occurrences merge into it
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora/core/utf8.hpp"
#include "wire_decoder.hpp"

namespace velmora::capture::wire {

// Where the text form of a record is written, at the current nesting depth.
struct TextWriter {
    std::string out;
    int depth = 0;
};

enum class Encoding { plain, zigzag };

template <class Record>
struct FieldRow {
    std::uint32_t number;
    std::string_view name;
    bool (*decode)(Record&, Decoder&, WireType, int budget);
    void (*print)(const Record&, TextWriter&, std::string_view name);
};

// Specialised once per record with `name` and `fields` (rows in field-number order).
template <class Record>
struct RecordTable;

template <class Member>
struct MemberOf;
template <class Owner, class Value>
struct MemberOf<Value Owner::*> {
    using owner = Owner;
    using value = Value;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
inline constexpr bool is_scalar_v =
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::int32_t>;

template <class T>
constexpr WireType scalar_wire_type() {
    if constexpr (std::is_same_v<T, float>)
        return WireType::ThirtyTwoBit;
    else if constexpr (std::is_same_v<T, double>)
        return WireType::SixtyFourBit;
    else
        return WireType::Varint;
}

// One scalar in its own wire type (already checked).
template <class T, Encoding E = Encoding::plain>
inline bool read_scalar(Decoder& d, T& out) {
    if constexpr (std::is_same_v<T, float>) {
        std::uint32_t bits = 0;
        if (!d.read_fixed32(bits)) return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        std::uint64_t bits = 0;
        if (!d.read_fixed64(bits)) return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    } else {
        std::uint64_t value = 0;
        if (!d.read_varint(value)) return false;
        if constexpr (std::is_same_v<T, bool>) {
            out = value != 0;
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            const auto low = static_cast<std::uint32_t>(value);
            if constexpr (E == Encoding::zigzag)
                out = static_cast<std::int32_t>((low >> 1) ^ (~(low & 1) + 1));
            else
                out = static_cast<std::int32_t>(low);
        } else {
            out = static_cast<T>(value);
        }
        return true;
    }
}

template <class Record>
bool decode_fields(Record& record, Decoder& d, const std::uint8_t* limit, int budget);

// A length-delimited record whose fields get one unit less of budget than its container's.
template <class Record>
bool decode_nested(Record& record, Decoder& d, WireType type, int budget) {
    if (type != WireType::LengthDelimited)
        return d.wrong_wire_type(type, WireType::LengthDelimited);
    std::size_t length = 0;
    if (!d.read_length(length)) return false;
    const std::uint8_t* limit = d.position() + length;
    if (!decode_fields(record, d, limit, budget - 1)) return false;
    if (d.position() > limit) return d.fail("delimited length exceeded");
    return true;
}

template <class T, Encoding E>
bool decode_scalar_list(std::vector<T>& list, Decoder& d, WireType type) {
    constexpr WireType own = scalar_wire_type<T>();
    if (type == own) {
        T value{};
        if (!read_scalar<T, E>(d, value) || !d.charge(sizeof(T))) return false;
        list.push_back(value);
        return true;
    }
    if (type != WireType::LengthDelimited) return d.wrong_wire_type(type, own);
    std::size_t length = 0;
    if (!d.read_length(length)) return false;
    const std::uint8_t* limit = d.position() + length;
    if constexpr (own != WireType::Varint && std::endian::native == std::endian::little) {
        // Whole fixed-width runs go in one copy; a ragged run takes the element path below,
        // which reports its last element the way the wire rules say.
        if (length == 0) return true;
        if (length % sizeof(T) == 0) {
            const std::size_t count = length / sizeof(T);
            if (!d.charge(length)) return false;
            const std::size_t old = list.size();
            list.resize(old + count);
            std::memcpy(list.data() + old, d.take(length), length);
            return true;
        }
    }
    std::size_t count = 0;
    while (d.position() < limit) {
        T value{};
        if (!read_scalar<T, E>(d, value)) return false;
        list.push_back(value);
        ++count;
    }
    if (d.position() > limit) return d.fail("delimited length exceeded");
    return d.charge(count * sizeof(T));
}

inline bool decode_string(std::string& out, Decoder& d, WireType type) {
    if (type != WireType::LengthDelimited)
        return d.wrong_wire_type(type, WireType::LengthDelimited);
    std::size_t length = 0;
    if (!d.read_length(length)) return false;
    const auto* bytes = reinterpret_cast<const char*>(d.take(length));
    const std::string_view text(bytes, length);
    if (!core::is_valid_utf8(text))
        return d.fail("invalid string value: data is not UTF-8 encoded");
    if (!d.charge(length)) return false;
    out.assign(text);
    return true;
}

// Reads one occurrence of a field into a member of type T; `budget` is that of the record
// holding the member.
template <class T, Encoding E = Encoding::plain>
bool decode_value(T& member, Decoder& d, WireType type, int budget) {
    if constexpr (is_scalar_v<T>) {
        constexpr WireType own = scalar_wire_type<T>();
        if (type != own) return d.wrong_wire_type(type, own);
        return read_scalar<T, E>(d, member);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return decode_string(member, d, type);
    } else if constexpr (IsOptional<T>::value) {
        using Inner = typename T::value_type;
        if constexpr (is_scalar_v<Inner>) {
            Inner value{};
            if (!decode_value<Inner, E>(value, d, type, budget)) return false;
            member = value;
            return true;
        } else {
            if (type != WireType::LengthDelimited)
                return d.wrong_wire_type(type, WireType::LengthDelimited);
            if (!member) {
                if (!d.charge(sizeof(Inner))) return false;
                member.emplace();
            }
            return decode_nested(*member, d, type, budget);
        }
    } else if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        if constexpr (is_scalar_v<Element>) {
            return decode_scalar_list<Element, E>(member, d, type);
        } else if constexpr (std::is_same_v<Element, std::string>) {
            std::string text;
            if (!decode_string(text, d, type) || !d.charge(sizeof(std::string))) return false;
            member.push_back(std::move(text));
            return true;
        } else {
            if (type != WireType::LengthDelimited)
                return d.wrong_wire_type(type, WireType::LengthDelimited);
            if (!d.charge(sizeof(Element))) return false;
            // Built in place: any failure discards the whole capture, so a half-read element
            // is never seen.
            return decode_nested(member.emplace_back(), d, type, budget);
        }
    } else {
        static_assert(sizeof(T) == 0, "no wire decoding for this member type");
    }
}

template <auto Member, Encoding E>
bool decode_member(typename MemberOf<decltype(Member)>::owner& record, Decoder& d, WireType type,
                   int budget) {
    return decode_value<typename MemberOf<decltype(Member)>::value, E>(record.*Member, d, type,
                                                                       budget);
}

// The text form of numbers and strings as protoc prints them: the shortest of 6 or 9 (float)
// and 15 or 17 (double) significant digits that reads back, C escapes with octal for bytes
// outside printable ASCII.
void print_number(std::string& out, float value);
void print_number(std::string& out, double value);
void print_quoted(std::string& out, std::string_view text);

template <class Record>
void print_fields(const Record& record, TextWriter& writer);

inline void print_line_start(TextWriter& writer, std::string_view name) {
    writer.out.append(static_cast<std::size_t>(writer.depth) * 2, ' ');
    writer.out += name;
}

template <class T>
void print_scalar(TextWriter& writer, std::string_view name, const T& value) {
    print_line_start(writer, name);
    writer.out += ": ";
    if constexpr (std::is_same_v<T, bool>)
        writer.out += value ? "true" : "false";
    else if constexpr (std::is_floating_point_v<T>)
        print_number(writer.out, value);
    else if constexpr (std::is_same_v<T, std::string>)
        print_quoted(writer.out, value);
    else
        writer.out += std::to_string(value);
    writer.out += '\n';
}

template <class Record>
void print_record(TextWriter& writer, std::string_view name, const Record& record) {
    print_line_start(writer, name);
    writer.out += " {\n";
    ++writer.depth;
    print_fields(record, writer);
    --writer.depth;
    writer.out.append(static_cast<std::size_t>(writer.depth) * 2, ' ');
    writer.out += "}\n";
}

template <class T>
bool is_default(const T& value) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<std::uint32_t>(value) == 0;
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<std::uint64_t>(value) == 0;
    else if constexpr (std::is_same_v<T, std::string>)
        return value.empty();
    else
        return value == T{};
}

template <class T>
void print_value(TextWriter& writer, std::string_view name, const T& member) {
    if constexpr (is_scalar_v<T> || std::is_same_v<T, std::string>) {
        if (!is_default(member)) print_scalar(writer, name, member);
    } else if constexpr (IsOptional<T>::value) {
        if (!member) return;
        if constexpr (is_scalar_v<typename T::value_type>)
            print_scalar(writer, name, *member);
        else
            print_record(writer, name, *member);
    } else {
        using Element = typename T::value_type;
        for (const auto& element : member) {
            if constexpr (is_scalar_v<Element> || std::is_same_v<Element, std::string>)
                print_scalar(writer, name, static_cast<Element>(element));
            else
                print_record(writer, name, element);
        }
    }
}

template <auto Member>
void print_member(const typename MemberOf<decltype(Member)>::owner& record, TextWriter& writer,
                  std::string_view name) {
    print_value(writer, name, record.*Member);
}

template <auto Member, Encoding E = Encoding::plain>
constexpr FieldRow<typename MemberOf<decltype(Member)>::owner> field(std::uint32_t number,
                                                                     std::string_view name) {
    return {number, name, &decode_member<Member, E>, &print_member<Member>};
}

// The fields of one record up to `limit` (the end of its bytes). A defined field that fails
// adds this record's pair; key errors and failed skips add none.
template <class Record>
bool decode_fields(Record& record, Decoder& d, const std::uint8_t* limit, int budget) {
    constexpr auto& rows = RecordTable<Record>::fields;
    while (d.position() < limit) {
        std::uint32_t number = 0;
        WireType type{};
        if (!d.read_key(number, type)) return false;
        const FieldRow<Record>* row = nullptr;
        if (number - 1 < rows.size() && rows[number - 1].number == number) {
            row = &rows[number - 1];
        } else {
            for (const auto& candidate : rows)
                if (candidate.number == number) row = &candidate;
        }
        if (row == nullptr) {
            if (!d.skip(type, number, budget)) return false;
            continue;
        }
        if (!row->decode(record, d, type, budget)) {
            d.failure().context.emplace_back(RecordTable<Record>::name, row->name);
            return false;
        }
    }
    return true;
}

template <class Record>
void print_fields(const Record& record, TextWriter& writer) {
    for (const auto& row : RecordTable<Record>::fields) row.print(record, writer, row.name);
}

}  // namespace velmora::capture::wire
