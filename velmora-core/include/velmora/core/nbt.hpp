// The in-memory NBT value tree: one tag (`NbtTag`), a compound keyed by Java strings
// (`NbtCompound`), and the Java-compatible text helpers that go with them.
//
// Text is held as Java holds it, in UTF-16 code units (`JavaString`), because NBT comes
// from Java programs and unpaired surrogates must survive a read and a write unchanged.
// Compounds are sorted vectors: look-up is logarithmic and the writer needs no sort.
//
// Deep trees are copied and compared with work lists and destroyed with recursion capped at a
// few dozen levels, so a value nested any number of levels deep is safe on a small stack.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/nbt_block_cache.hpp"

namespace velmora::core {

// UTF-16 code units; any sequence is valid. The string compares by unsigned unit value with
// a proper prefix first, which is Java's String.compareTo order. Its storage comes from the
// thread's block cache: a chunk read makes and frees hundreds of texts of a few sizes.
using JavaString =
    std::basic_string<char16_t, std::char_traits<char16_t>, NbtBlockAllocator<char16_t>>;
using JavaStringView = std::u16string_view;

enum class NbtType : std::uint8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

// "No value": the End tag.
struct NbtEnd {
    friend bool operator==(NbtEnd, NbtEnd) = default;
};

class NbtTag;
class NbtCompound;

// A compound key. Keys are nearly always short, so up to INLINE_UNITS units live inside the
// key itself; a longer key takes exactly its length on the heap. Reads as a JavaStringView.
class NbtKey {
  public:
    static constexpr std::size_t INLINE_UNITS = 14;

    NbtKey() noexcept = default;
    NbtKey(JavaStringView units) { assign(units); }  // NOLINT: keys are written as texts
    NbtKey(const JavaString& units) : NbtKey(JavaStringView(units)) {}
    NbtKey(const char16_t* units) : NbtKey(JavaStringView(units)) {}
    NbtKey(const NbtKey& other) : NbtKey(other.view()) {}
    NbtKey(NbtKey&& other) noexcept : size_(other.size_) {
        std::memcpy(units_, other.units_, sizeof units_);
        other.size_ = 0;
    }
    NbtKey& operator=(const NbtKey& other) {
        if (this != &other) *this = NbtKey(other);
        return *this;
    }
    NbtKey& operator=(NbtKey&& other) noexcept {
        if (this != &other) {
            release();
            size_ = other.size_;
            std::memcpy(units_, other.units_, sizeof units_);
            other.size_ = 0;
        }
        return *this;
    }
    ~NbtKey() { release(); }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] bool on_heap() const noexcept { return size_ > INLINE_UNITS; }
    [[nodiscard]] const char16_t* data() const noexcept { return on_heap() ? heap() : units_; }
    [[nodiscard]] JavaStringView view() const noexcept { return {data(), size_}; }
    operator JavaStringView() const noexcept { return view(); }  // NOLINT: a key reads as text
    [[nodiscard]] JavaString str() const { return JavaString(view()); }

    friend bool operator==(const NbtKey& a, JavaStringView b) noexcept { return a.view() == b; }
    friend std::weak_ordering operator<=>(const NbtKey& a, JavaStringView b) noexcept {
        return a.view() <=> b;
    }

  private:
    void assign(JavaStringView units) {
        size_ = static_cast<std::uint32_t>(units.size());
        if (units.size() <= INLINE_UNITS) {
            if (!units.empty()) std::memcpy(units_, units.data(), units.size() * sizeof(char16_t));
            return;
        }
        auto* block = new char16_t[units.size()];
        std::memcpy(block, units.data(), units.size() * sizeof(char16_t));
        std::memcpy(units_, &block, sizeof block);
    }
    [[nodiscard]] char16_t* heap() const noexcept {
        char16_t* block;
        std::memcpy(&block, units_, sizeof block);
        return block;
    }
    void release() noexcept {
        if (on_heap()) delete[] heap();
    }

    alignas(8) char16_t units_[INLINE_UNITS];  // the units, or the heap block's address
    std::uint32_t size_ = 0;
};
namespace nbt_detail {
class TreeReader;
}

using NbtByteArray = std::vector<std::int8_t>;
using NbtIntArray = std::vector<std::int32_t>;
using NbtLongArray = std::vector<std::int64_t>;
// A list carries no element type; its elements may differ in type.
using NbtList = std::vector<NbtTag, NbtBlockAllocator<NbtTag>>;

// An ordered map from Java string keys to tags, kept sorted by key.
class NbtCompound {
  public:
    struct Entry;
    using Entries = std::vector<Entry, NbtBlockAllocator<Entry>>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    NbtCompound() = default;

    // Builds a compound from entries in any order; of repeated keys the last value wins.
    [[nodiscard]] static NbtCompound from_entries(Entries entries);

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] const_iterator begin() const noexcept;
    [[nodiscard]] const_iterator end() const noexcept;
    [[nodiscard]] iterator begin() noexcept;
    [[nodiscard]] iterator end() noexcept;
    [[nodiscard]] const Entries& entries() const noexcept { return entries_; }
    void reserve(std::size_t count);
    void clear() noexcept;

    [[nodiscard]] const NbtTag* find(JavaStringView key) const;
    [[nodiscard]] NbtTag* find(JavaStringView key);
    // Look-up by UTF-8 text through a per-thread buffer: no allocation once warm.
    [[nodiscard]] const NbtTag* get(std::string_view key) const;
    [[nodiscard]] NbtTag* get(std::string_view key);
    [[nodiscard]] bool contains(JavaStringView key) const { return find(key) != nullptr; }

    // The value under `key` in `tag`, or null when `tag` is not a compound or lacks the key.
    [[nodiscard]] static const NbtTag* get(const NbtTag& tag, std::string_view key);

    // Inserts or replaces; a replaced key keeps its place. Gives the value it replaced.
    std::optional<NbtTag> insert(JavaString key, NbtTag value);
    std::optional<NbtTag> insert(std::string_view key, NbtTag value);
    std::optional<NbtTag> remove(JavaStringView key);
    std::optional<NbtTag> remove(std::string_view key);

    friend bool operator==(const NbtCompound& a, const NbtCompound& b);

  private:
    friend class NbtTag;
    friend class nbt_detail::TreeReader;  // hands over entries it has already seen sorted
    Entries entries_;
};

class NbtTag {
  public:
    using Value =
        std::variant<NbtEnd, std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                     NbtByteArray, JavaString, NbtList, NbtCompound, NbtIntArray, NbtLongArray>;

    NbtTag() noexcept = default;  // End
    NbtTag(NbtEnd) noexcept {}
    explicit NbtTag(NbtByteArray v) noexcept : value_(std::move(v)) {}
    explicit NbtTag(JavaString v) noexcept : value_(std::move(v)) {}
    explicit NbtTag(NbtList v) noexcept : value_(std::move(v)) {}
    explicit NbtTag(NbtCompound v) noexcept : value_(std::move(v)) {}
    explicit NbtTag(NbtIntArray v) noexcept : value_(std::move(v)) {}
    explicit NbtTag(NbtLongArray v) noexcept : value_(std::move(v)) {}

    // Scalars by name, so an integer literal never picks a width by accident.
    [[nodiscard]] static NbtTag of_byte(std::int8_t v) {
        return NbtTag(Value(std::in_place_index<1>, v));
    }
    [[nodiscard]] static NbtTag of_short(std::int16_t v) {
        return NbtTag(Value(std::in_place_index<2>, v));
    }
    [[nodiscard]] static NbtTag of_int(std::int32_t v) {
        return NbtTag(Value(std::in_place_index<3>, v));
    }
    [[nodiscard]] static NbtTag of_long(std::int64_t v) {
        return NbtTag(Value(std::in_place_index<4>, v));
    }
    [[nodiscard]] static NbtTag of_float(float v) {
        return NbtTag(Value(std::in_place_index<5>, v));
    }
    [[nodiscard]] static NbtTag of_double(double v) {
        return NbtTag(Value(std::in_place_index<6>, v));
    }
    // Float and Double from their IEEE 754 bits, kept exactly.
    [[nodiscard]] static NbtTag of_float_bits(std::uint32_t bits);
    [[nodiscard]] static NbtTag of_double_bits(std::uint64_t bits);
    // A String from UTF-8 text.
    [[nodiscard]] static NbtTag of_string(std::string_view utf8);

    NbtTag(const NbtTag& other);
    NbtTag(NbtTag&& other) noexcept = default;
    NbtTag& operator=(const NbtTag& other);
    NbtTag& operator=(NbtTag&& other) noexcept;
    ~NbtTag();

    [[nodiscard]] NbtType type() const noexcept { return static_cast<NbtType>(value_.index()); }
    [[nodiscard]] std::uint8_t type_id() const noexcept {
        return static_cast<std::uint8_t>(value_.index());
    }
    [[nodiscard]] bool is_end() const noexcept { return value_.index() == 0; }

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    [[nodiscard]] Value& value() noexcept { return value_; }

    // Each gives the payload when the tag has that type, otherwise null.
    [[nodiscard]] const std::int8_t* as_byte() const noexcept { return std::get_if<1>(&value_); }
    [[nodiscard]] const std::int16_t* as_short() const noexcept { return std::get_if<2>(&value_); }
    [[nodiscard]] const std::int32_t* as_int() const noexcept { return std::get_if<3>(&value_); }
    [[nodiscard]] const std::int64_t* as_long() const noexcept { return std::get_if<4>(&value_); }
    [[nodiscard]] const float* as_float() const noexcept { return std::get_if<5>(&value_); }
    [[nodiscard]] const double* as_double() const noexcept { return std::get_if<6>(&value_); }
    [[nodiscard]] const NbtByteArray* as_byte_array() const noexcept {
        return std::get_if<7>(&value_);
    }
    [[nodiscard]] const JavaString* as_string() const noexcept { return std::get_if<8>(&value_); }
    [[nodiscard]] const NbtList* as_list() const noexcept { return std::get_if<9>(&value_); }
    [[nodiscard]] const NbtCompound* as_compound() const noexcept {
        return std::get_if<10>(&value_);
    }
    [[nodiscard]] const NbtIntArray* as_int_array() const noexcept {
        return std::get_if<11>(&value_);
    }
    [[nodiscard]] const NbtLongArray* as_long_array() const noexcept {
        return std::get_if<12>(&value_);
    }
    [[nodiscard]] std::int8_t* as_byte() noexcept { return std::get_if<1>(&value_); }
    [[nodiscard]] std::int16_t* as_short() noexcept { return std::get_if<2>(&value_); }
    [[nodiscard]] std::int32_t* as_int() noexcept { return std::get_if<3>(&value_); }
    [[nodiscard]] std::int64_t* as_long() noexcept { return std::get_if<4>(&value_); }
    [[nodiscard]] float* as_float() noexcept { return std::get_if<5>(&value_); }
    [[nodiscard]] double* as_double() noexcept { return std::get_if<6>(&value_); }
    [[nodiscard]] NbtByteArray* as_byte_array() noexcept { return std::get_if<7>(&value_); }
    [[nodiscard]] JavaString* as_string() noexcept { return std::get_if<8>(&value_); }
    [[nodiscard]] NbtList* as_list() noexcept { return std::get_if<9>(&value_); }
    [[nodiscard]] NbtCompound* as_compound() noexcept { return std::get_if<10>(&value_); }
    [[nodiscard]] NbtIntArray* as_int_array() noexcept { return std::get_if<11>(&value_); }
    [[nodiscard]] NbtLongArray* as_long_array() noexcept { return std::get_if<12>(&value_); }

    // The value under `key` when this is a compound; see NbtCompound::get.
    [[nodiscard]] const NbtTag* get(std::string_view key) const {
        return NbtCompound::get(*this, key);
    }

    // Structural equality; Float and Double compare by bits, so NaN equals the same NaN.
    friend bool operator==(const NbtTag& a, const NbtTag& b);

  private:
    explicit NbtTag(Value v) noexcept : value_(std::move(v)) {}
    void dismantle() noexcept;

    Value value_;
};

struct NbtCompound::Entry {
    NbtKey key;
    NbtTag value;
};

// UTF-8 to UTF-16 units; a character above U+FFFF becomes a surrogate pair. Bytes that are
// not UTF-8 become U+FFFD each.
[[nodiscard]] JavaString java_string_from_str(std::string_view text);
// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string java_string_to_string(JavaStringView units);

// A UUID as its two 64-bit halves.
struct JavaUuid {
    std::uint64_t most_significant = 0;
    std::uint64_t least_significant = 0;
    friend bool operator==(const JavaUuid&, const JavaUuid&) = default;
};

// UUID text read with the leniencies of Java's UUID.fromString: five '-'-separated
// hexadecimal pieces of any length, each at most 0x7FFFFFFFFFFFFFFF, at most 36 units.
[[nodiscard]] std::optional<JavaUuid> parse_java_uuid(std::string_view text);

}  // namespace velmora::core

template <>
struct std::hash<velmora::core::JavaString> {
    std::size_t operator()(const velmora::core::JavaString& s) const noexcept {
        return std::hash<velmora::core::JavaStringView>()(s);
    }
};
