// The NBT reader: file and network roots, payloads under NbtLimits, and the reader options
// (heap quota, strict mode, streamed list, capped values).
//
// Containers are read with an explicit stack of frames rather than recursion, so nesting
// costs heap in proportion to the input, never native stack. Every count is checked against
// the bytes present before anything is reserved, and reservations are capped besides: a
// claimed count only ever reserves what a few real elements would need.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "nbt_modified_utf8.hpp"
#include "nbt_wire.hpp"
#include "velmora/core/nbt_codec.hpp"

namespace velmora::core {

std::string NbtError::text() const { return fmt::format("NBT at byte {}: {}", offset, message); }

namespace nbt_detail {

namespace {

constexpr std::uint64_t TAG_COST[13] = {8, 9, 10, 12, 16, 12, 16, 24, 36, 36, 48, 24, 24};
constexpr std::uint64_t KEY_COST = 28;
constexpr std::uint64_t ENTRY_COST = 36;
constexpr std::uint64_t LIST_ELEMENT_COST = 4;
// Reserve no more than this many elements up front, whatever the count claims; and no more
// than RESERVE_BUDGET slots over all the containers open at once, so that a hostile nest
// claiming large counts at every level cannot add its reservations up beyond the input.
constexpr std::uint64_t MAX_RESERVE = 1024;
constexpr std::uint64_t COMPOUND_RESERVE = 8;
constexpr std::uint64_t RESERVE_BUDGET = 65536;
// A compound under duplicate tracking switches from a linear scan to a hash index here.
constexpr std::size_t LINEAR_KEY_SCAN = 32;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Java's String.compareTo order: unit by unit as unsigned numbers, a proper prefix first.
inline bool key_less(const JavaString& a, const JavaString& b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    const char16_t* x = a.data();
    const char16_t* y = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i];
    }
    return a.size() < b.size();
}

bool is_wrapper(const NbtTag& tag) {
    const NbtCompound* compound = tag.as_compound();
    return compound != nullptr && compound->size() == 1 && compound->entries()[0].key.empty();
}

NbtTag unwrap(NbtTag&& tag) {
    if (is_wrapper(tag)) {
        NbtTag inner = std::move(tag.as_compound()->begin()->value);
        return inner;
    }
    return std::move(tag);
}

template <class T>
void load_array(std::vector<T>& out, const std::uint8_t* data, std::uint64_t count) {
    if (count == 0) return;
    if constexpr (sizeof(T) == 1) {
        out.assign(reinterpret_cast<const T*>(data), reinterpret_cast<const T*>(data) + count);
    } else {
        // Copy, then swap in place: a loop the compiler turns into vector shuffles.
        using U = std::make_unsigned_t<T>;
        out.resize(count);
        std::memcpy(out.data(), data, count * sizeof(T));
        if constexpr (std::endian::native == std::endian::little) {
            T* values = out.data();
            for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<T>(std::byteswap(static_cast<U>(values[i])));
        }
    }
}

}  // namespace

class TreeReader {
public:
    explicit TreeReader(NbtReader& reader) : r_(reader) {
        if (r_.streamed_list) stream_key_ = java_string_from_str(r_.streamed_list->key);
        if (r_.capped_values) {
            capped_key_ = java_string_from_str(r_.capped_values->key);
            const auto& paths = r_.capped_values->paths;
            for (std::size_t i = 0; i < paths.size() && i < 31; ++i) {
                std::vector<JavaString> path;
                for (const auto& key : paths[i]) path.push_back(java_string_from_str(key));
                capped_paths_.push_back(std::move(path));
            }
        }
    }

    std::expected<NbtTag, NbtError> read(std::uint8_t type, std::uint64_t depth, std::uint32_t mask);
    std::expected<void, NbtError> validate(std::uint8_t type, std::uint64_t depth);

    static std::expected<std::optional<NbtTag>, NbtError> next_element(NbtListElements& elements);

private:
    struct Frame {
        bool is_list = false;
        bool track_keys = false;  // duplicates must be known as they come (strict or quota)
        std::uint8_t element_type = 0;
        std::uint32_t mask = 0;
        std::uint64_t depth = 0;
        std::uint64_t remaining = 0;
        std::uint64_t reserved = 0;  // slots taken from the reserve budget
        NbtList list;
        NbtCompound::Entries entries;
        JavaString key;                         // key of the entry being read
        std::size_t replaces = SIZE_MAX;        // index of the entry that key repeats
        bool sorted = true;                     // entries so far in strictly ascending key order
        std::unique_ptr<std::unordered_map<JavaString, std::size_t>> index;  // past LINEAR_KEY_SCAN
    };

    bool fail(const char* message, std::uint64_t offset) {
        error_ = NbtError{message, offset};
        return false;
    }

    // The checks of every fixed-size read; on success the position has advanced.
    const std::uint8_t* take(std::uint64_t size) {
        const std::uint64_t pos = r_.position;
        if (size > std::numeric_limits<std::uint64_t>::max() - pos) return fail("length overflow", pos), nullptr;
        const std::uint64_t end = pos + size;
        if (end > r_.limits.max_bytes) return fail("byte limit exceeded", pos), nullptr;
        if (end > r_.input.size()) return fail("truncated input", pos), nullptr;
        r_.position = end;
        return r_.input.data() + pos;
    }

    bool charge(std::uint64_t cost, std::uint64_t offset) {
        if (!r_.heap_quota) return true;
        auto& quota = *r_.heap_quota;
        if (cost > std::numeric_limits<std::uint64_t>::max() - quota.total || quota.total + cost > quota.bound) {
            return fail("heap quota exceeded", offset);
        }
        quota.total += cost;
        return true;
    }

    std::uint64_t input_left() const { return r_.input.size() - std::min<std::uint64_t>(r_.position, r_.input.size()); }
    std::uint64_t budget_left() const {
        return r_.limits.max_bytes > r_.position ? r_.limits.max_bytes - r_.position : 0;
    }

    // A 2-byte length and its body, decoded into `out`.
    bool read_text(JavaString& out) {
        const std::uint8_t* len = take(2);
        if (len == nullptr) return false;
        const std::uint64_t size = load_u16(len);
        const std::uint64_t pos = r_.position;
        if (pos + size > r_.limits.max_bytes) return fail("byte limit exceeded", pos);
        if (pos + size > r_.input.size()) return fail("truncated input", pos);
        r_.position = pos + size;
        if (!decode_modified_utf8_into(r_.input.data() + pos, size, out)) {
            return fail("invalid Java modified UTF-8", r_.position);
        }
        return true;
    }

    bool check_text() {
        const std::uint8_t* len = take(2);
        if (len == nullptr) return false;
        const std::uint64_t size = load_u16(len);
        const std::uint64_t pos = r_.position;
        if (pos + size > r_.limits.max_bytes) return fail("byte limit exceeded", pos);
        if (pos + size > r_.input.size()) return fail("truncated input", pos);
        r_.position = pos + size;
        if (!modified_utf8_is_valid(r_.input.data() + pos, size)) {
            return fail("invalid Java modified UTF-8", r_.position);
        }
        return true;
    }

    bool begin(std::uint8_t type, std::uint64_t depth, std::uint32_t mask, NbtTag& out, bool& pushed);
    bool begin_array(std::uint8_t type, NbtTag& out);
    bool compound_step(bool& pushed);
    bool stream_entry(Frame& frame);
    bool capped_entry(Frame& frame, std::uint8_t type);
    template <class Container>
    bool deliver(Container&& done);
    bool insert_entry(Frame& frame, NbtTag&& value, bool charge_new);
    static void note_order(Frame& frame) {
        if (frame.sorted && !frame.entries.empty() && !key_less(frame.entries.back().key, frame.key)) {
            frame.sorted = false;
        }
    }
    static NbtCompound finish_compound(Frame& frame) {
        if (!frame.sorted) return NbtCompound::from_entries(std::move(frame.entries));
        NbtCompound compound;  // already sorted without repeats, as most compounds are
        compound.entries_ = std::move(frame.entries);
        return compound;
    }
    std::size_t find_key(Frame& frame) const;
    bool at_path_end(std::uint32_t mask, std::uint64_t depth) const {
        for (std::size_t i = 0; i < capped_paths_.size(); ++i) {
            if ((mask >> i & 1U) != 0 && capped_paths_[i].size() == depth) return true;
        }
        return false;
    }
    std::uint32_t child_mask(std::uint32_t mask, std::uint64_t depth, const JavaString& key) const {
        std::uint32_t child = 0;
        for (std::size_t i = 0; i < capped_paths_.size(); ++i) {
            if ((mask >> i & 1U) != 0 && capped_paths_[i].size() > depth && capped_paths_[i][depth] == key) {
                child |= 1U << i;
            }
        }
        return child;
    }

    NbtReader& r_;
    NbtError error_;
    JavaString stream_key_;
    JavaString capped_key_;
    std::vector<std::vector<JavaString>> capped_paths_;
    std::vector<Frame> frames_;
    std::uint64_t reserve_budget_ = RESERVE_BUDGET;
    NbtTag result_;
    NbtTag unused_;  // the out-parameter of a container's begin, which leaves it alone
};

bool TreeReader::begin(std::uint8_t type, std::uint64_t depth, std::uint32_t mask, NbtTag& out, bool& pushed) {
    pushed = false;
    const std::uint64_t start = r_.position;
    if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", start);
    ++r_.nodes;
    if ((type == 9 || type == 10) && depth >= r_.limits.max_depth) return fail("depth limit exceeded", start);
    // Unknown ids cost nothing, but are still charged: a spent quota fails them first.
    if (!charge(type <= 12 ? TAG_COST[type] : 0, start)) return false;
    switch (type) {
        case 0:
            return true;
        case 1: {
            const std::uint8_t* p = take(1);
            if (p == nullptr) return false;
            out.value().emplace<1>(static_cast<std::int8_t>(p[0]));
            return true;
        }
        case 2: {
            const std::uint8_t* p = take(2);
            if (p == nullptr) return false;
            out.value().emplace<2>(static_cast<std::int16_t>(load_u16(p)));
            return true;
        }
        case 3: {
            const std::uint8_t* p = take(4);
            if (p == nullptr) return false;
            out.value().emplace<3>(static_cast<std::int32_t>(load_u32(p)));
            return true;
        }
        case 4: {
            const std::uint8_t* p = take(8);
            if (p == nullptr) return false;
            out.value().emplace<4>(static_cast<std::int64_t>(load_u64(p)));
            return true;
        }
        case 5: {
            const std::uint8_t* p = take(4);
            if (p == nullptr) return false;
            std::uint32_t bits = load_u32(p);
            if (bits == 0x80000000U) bits = 0;  // negative zero is stored as positive zero
            out.value().emplace<5>(std::bit_cast<float>(bits));
            return true;
        }
        case 6: {
            const std::uint8_t* p = take(8);
            if (p == nullptr) return false;
            std::uint64_t bits = load_u64(p);
            if (bits == 0x8000000000000000ULL) bits = 0;
            out.value().emplace<6>(std::bit_cast<double>(bits));
            return true;
        }
        case 7:
        case 11:
        case 12:
            return begin_array(type, out);
        case 8: {
            JavaString& text = out.value().emplace<8>();
            if (!read_text(text)) return false;
            return charge(2 * static_cast<std::uint64_t>(text.size()), r_.position);
        }
        case 9: {
            const std::uint8_t* p = take(1);
            if (p == nullptr) return false;
            const std::uint8_t element_type = p[0];
            p = take(4);
            if (p == nullptr) return false;
            const std::uint32_t raw = load_u32(p);
            const std::uint64_t pos = r_.position;
            if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
            const std::uint64_t count = raw;
            if (count != 0 && (element_type == 0 || element_type > 12)) return fail("invalid list element type", pos);
            const std::uint64_t nodes_left = r_.limits.max_nodes > r_.nodes ? r_.limits.max_nodes - r_.nodes : 0;
            if (nodes_left < count) return fail("node limit exceeded", pos);
            const std::uint64_t minimum = count * min_payload(element_type);
            if (minimum > input_left()) return fail("truncated list", pos);
            if (minimum > budget_left()) return fail("byte limit exceeded", pos);
            if (!charge(LIST_ELEMENT_COST * count, pos)) return false;
            Frame& frame = frames_.emplace_back();
            frame.is_list = true;
            frame.element_type = element_type;
            frame.depth = depth;
            frame.remaining = count;
            frame.reserved = std::min({count, MAX_RESERVE, reserve_budget_});
            reserve_budget_ -= frame.reserved;
            frame.list.reserve(frame.reserved);
            pushed = true;
            return true;
        }
        case 10: {
            Frame& frame = frames_.emplace_back();
            frame.depth = depth;
            frame.mask = mask;
            frame.track_keys = r_.strict || r_.heap_quota.has_value();
            frame.reserved = std::min(COMPOUND_RESERVE, reserve_budget_);
            reserve_budget_ -= frame.reserved;
            frame.entries.reserve(frame.reserved);
            pushed = true;
            return true;
        }
        default:
            return fail("unknown tag type", start);
    }
}

bool TreeReader::begin_array(std::uint8_t type, NbtTag& out) {
    const std::uint8_t* p = take(4);
    if (p == nullptr) return false;
    const std::uint32_t raw = load_u32(p);
    const std::uint64_t pos = r_.position;
    if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
    const std::uint64_t element_size = type == 7 ? 1 : type == 11 ? 4 : 8;
    const std::uint64_t size = raw * element_size;
    if (size > input_left() || size > budget_left()) return fail("collection exceeds available bytes", pos);
    if (!charge(size, pos)) return false;
    const std::uint8_t* data = r_.input.data() + pos;
    r_.position = pos + size;
    if (type == 7) {
        load_array(out.value().emplace<7>(), data, raw);
    } else if (type == 11) {
        load_array(out.value().emplace<11>(), data, raw);
    } else {
        load_array(out.value().emplace<12>(), data, raw);
    }
    return true;
}

std::size_t TreeReader::find_key(Frame& frame) const {
    if (frame.entries.size() < LINEAR_KEY_SCAN) {
        for (std::size_t i = 0; i < frame.entries.size(); ++i) {
            if (frame.entries[i].key == frame.key) return i;
        }
        return SIZE_MAX;
    }
    if (!frame.index) {
        frame.index = std::make_unique<std::unordered_map<JavaString, std::size_t>>();
        for (std::size_t i = 0; i < frame.entries.size(); ++i) frame.index->emplace(frame.entries[i].key, i);
    }
    auto it = frame.index->find(frame.key);
    return it == frame.index->end() ? SIZE_MAX : it->second;
}

bool TreeReader::insert_entry(Frame& frame, NbtTag&& value, bool charge_new) {
    if (frame.track_keys) {
        if (frame.replaces != SIZE_MAX) {
            frame.entries[frame.replaces].value = std::move(value);
            return true;
        }
        if (frame.index) frame.index->emplace(frame.key, frame.entries.size());
        note_order(frame);
        frame.entries.emplace_back(std::move(frame.key), std::move(value));
        return !charge_new || charge(ENTRY_COST, r_.position);
    }
    // Repeats are resolved when the compound is complete: the last value wins.
    note_order(frame);
    frame.entries.emplace_back(std::move(frame.key), std::move(value));
    return true;
}

// Hands a completed container to the frame below it, or makes it the result.
template <class Container>
bool TreeReader::deliver(Container&& done) {
    // Built where it goes, so no tag is made only to be moved and destroyed.
    auto place = [&done](NbtTag& slot) { slot.value().template emplace<Container>(std::move(done)); };
    if (frames_.empty()) {
        place(result_);
        return true;
    }
    Frame& parent = frames_.back();
    if (parent.is_list) {
        if constexpr (std::is_same_v<Container, NbtCompound>) {
            if (done.size() == 1 && done.begin()->key.empty()) {
                parent.list.push_back(std::move(done.begin()->value));
                return true;
            }
        }
        place(parent.list.emplace_back());
        return true;
    }
    if (!parent.track_keys) {
        note_order(parent);
        place(parent.entries.emplace_back(std::move(parent.key)).value);
        return true;
    }
    return insert_entry(parent, NbtTag(std::move(done)), true);
}

bool TreeReader::stream_entry(Frame& frame) {
    const std::uint64_t start = r_.position;
    if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", start);
    ++r_.nodes;
    if (frame.depth + 1 >= r_.limits.max_depth) return fail("depth limit exceeded", start);
    const std::uint8_t* p = take(1);
    if (p == nullptr) return false;
    const std::uint8_t element_type = p[0];
    p = take(4);
    if (p == nullptr) return false;
    const std::uint32_t raw = load_u32(p);
    const std::uint64_t pos = r_.position;
    if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
    if (raw != 0 && (element_type == 0 || element_type > 12)) return fail("invalid list element type", pos);
    if (raw > input_left()) return fail("truncated list", pos);

    std::optional<NbtStreamedList> option = std::move(r_.streamed_list);
    r_.streamed_list.reset();
    NbtListElements elements(r_, element_type, frame.depth + 2, raw);
    auto outcome = option->callback(elements);
    if (outcome && elements.failure_) outcome = std::unexpected(*elements.failure_);
    if (outcome) {
        while (true) {
            auto next = elements.next();
            if (!next) {
                outcome = std::unexpected(next.error());
                break;
            }
            if (!next->has_value()) break;
        }
    }
    r_.streamed_list = std::move(option);
    if (!outcome) {
        error_ = outcome.error();
        return false;
    }
    return insert_entry(frame, NbtTag(NbtList{}), false);
}

bool TreeReader::capped_entry(Frame& frame, std::uint8_t type) {
    const std::uint64_t saved_position = r_.position;
    const std::uint64_t saved_nodes = r_.nodes;
    const NbtLimits saved_limits = r_.limits;
    const auto& caps = *r_.capped_values;
    r_.limits.max_bytes = std::min(saved_limits.max_bytes, saturating_add(saved_position, caps.byte_cap));
    r_.limits.max_depth = std::min(saved_limits.max_depth, saturating_add(frame.depth + 1, caps.depth_cap));
    r_.strict = true;
    auto value = TreeReader(r_).read(type, frame.depth + 1, 0);
    r_.limits = saved_limits;
    r_.strict = false;
    if (value) return insert_entry(frame, std::move(*value), true);
    r_.position = saved_position;
    r_.nodes = saved_nodes;
    if (!validate(type, frame.depth + 1)) return false;
    ++r_.dropped_values;
    return true;
}

// One step of the compound on top of the stack: its end, or one entry.
bool TreeReader::compound_step(bool& pushed) {
    pushed = false;
    const std::uint8_t* p = take(1);
    if (p == nullptr) return false;
    const std::uint8_t type = p[0];
    Frame& frame = frames_.back();
    if (type == 0) {
        NbtCompound compound = finish_compound(frame);
        reserve_budget_ += frame.reserved;
        frames_.pop_back();
        return deliver(std::move(compound));
    }
    if (!read_text(frame.key)) return false;
    if (!charge(KEY_COST + 2 * static_cast<std::uint64_t>(frame.key.size()), r_.position)) return false;
    frame.replaces = SIZE_MAX;
    if (frame.track_keys) {
        frame.replaces = find_key(frame);
        if (r_.strict && frame.replaces != SIZE_MAX) return fail("duplicate key", r_.position);
    }
    if (type == 9 && frame.depth <= 1 && r_.streamed_list && frame.key == stream_key_) {
        return stream_entry(frame);
    }
    if (r_.capped_values && !r_.strict && frame.mask != 0 && frame.key == capped_key_ &&
        at_path_end(frame.mask, frame.depth)) {
        return capped_entry(frame, type);
    }
    const std::uint32_t mask =
        (type == 10 && frame.mask != 0 && !r_.strict) ? child_mask(frame.mask, frame.depth, frame.key) : 0;
    const std::uint64_t depth = frame.depth;
    // A container is handed over when it closes (deliver); it never writes `unused_`.
    if (type == 9 || type == 10) return begin(type, depth + 1, mask, unused_, pushed);
    if (!frame.track_keys) {
        // The usual entry: no repeats to look for and nothing to push, so the value is read
        // straight into its place.
        note_order(frame);
        NbtCompound::Entry& entry = frame.entries.emplace_back(std::move(frame.key));
        return begin(type, depth + 1, mask, entry.value, pushed);
    }
    NbtTag value;
    if (!begin(type, depth + 1, mask, value, pushed)) return false;
    return insert_entry(frame, std::move(value), true);
}

std::expected<NbtTag, NbtError> TreeReader::read(std::uint8_t type, std::uint64_t depth, std::uint32_t mask) {
    bool pushed = false;
    if (!begin(type, depth, mask, result_, pushed)) return std::unexpected(error_);
    while (!frames_.empty()) {
        Frame& frame = frames_.back();
        if (frame.is_list) {
            if (frame.remaining == 0) {
                NbtList done(std::move(frame.list));
                reserve_budget_ += frame.reserved;
                frames_.pop_back();
                if (!deliver(std::move(done))) return std::unexpected(error_);
                continue;
            }
            --frame.remaining;
            if (frame.element_type != 9 && frame.element_type != 10) {
                NbtTag& element = frame.list.emplace_back();  // pushes no frame: read in place
                if (!begin(frame.element_type, frame.depth + 1, 0, element, pushed)) return std::unexpected(error_);
                continue;
            }
            if (!begin(frame.element_type, frame.depth + 1, 0, unused_, pushed)) return std::unexpected(error_);
            continue;
        }
        if (!compound_step(pushed)) return std::unexpected(error_);
    }
    return std::move(result_);
}

std::expected<void, NbtError> TreeReader::validate(std::uint8_t type, std::uint64_t depth) {
    struct Level {
        bool is_list;
        std::uint8_t element_type;
        std::uint64_t remaining;
        std::uint64_t depth;
    };
    std::vector<Level> levels;
    // Checks one value; containers push a level instead of being walked here.
    auto one = [&](std::uint8_t t, std::uint64_t d) -> bool {
        const std::uint64_t start = r_.position;
        if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", start);
        ++r_.nodes;
        switch (t) {
            case 0:
                return true;
            case 1: case 2: case 3: case 4: case 5: case 6:
                return take(min_payload(t)) != nullptr;
            case 7: case 11: case 12: {
                const std::uint8_t* p = take(4);
                if (p == nullptr) return false;
                const std::uint32_t raw = load_u32(p);
                const std::uint64_t pos = r_.position;
                if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
                const std::uint64_t size = raw * (t == 7 ? 1ULL : t == 11 ? 4ULL : 8ULL);
                if (size > input_left() || size > budget_left()) return fail("collection exceeds available bytes", pos);
                return take(size) != nullptr;
            }
            case 8:
                return check_text();
            case 9: case 10: {
                if (d >= r_.limits.max_depth) return fail("depth limit exceeded", start);
                if (t == 10) {
                    levels.push_back({false, 0, 0, d});
                    return true;
                }
                const std::uint8_t* p = take(1);
                if (p == nullptr) return false;
                const std::uint8_t element_type = p[0];
                p = take(4);
                if (p == nullptr) return false;
                const std::uint32_t raw = load_u32(p);
                const std::uint64_t pos = r_.position;
                if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
                if (raw != 0 && (element_type == 0 || element_type > 12)) return fail("invalid list element type", pos);
                const std::uint64_t minimum = raw * min_payload(element_type);
                if (minimum > input_left()) return fail("truncated list", pos);
                if (minimum > budget_left()) return fail("byte limit exceeded", pos);
                levels.push_back({true, element_type, raw, d});
                return true;
            }
            default:
                return fail("unknown tag type", start);
        }
    };
    if (!one(type, depth)) return std::unexpected(error_);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.is_list) {
            if (level.remaining == 0) {
                levels.pop_back();
                continue;
            }
            --level.remaining;
            const std::uint8_t t = level.element_type;
            const std::uint64_t d = level.depth + 1;
            if (!one(t, d)) return std::unexpected(error_);
            continue;
        }
        const std::uint8_t* p = take(1);
        if (p == nullptr) return std::unexpected(error_);
        if (p[0] == 0) {
            levels.pop_back();
            continue;
        }
        const std::uint8_t t = p[0];
        const std::uint64_t d = level.depth + 1;
        if (!check_text()) return std::unexpected(error_);
        if (!one(t, d)) return std::unexpected(error_);
    }
    return {};
}

std::expected<std::optional<NbtTag>, NbtError> TreeReader::next_element(NbtListElements& elements) {
    if (elements.failure_) return std::unexpected(*elements.failure_);
    if (elements.remaining_ == 0) return std::optional<NbtTag>();
    --elements.remaining_;
    auto value = TreeReader(*elements.reader_).read(elements.type_, elements.depth_, 0);
    if (!value) {
        elements.failure_ = value.error();
        return std::unexpected(value.error());
    }
    return std::optional<NbtTag>(unwrap(std::move(*value)));
}

}  // namespace nbt_detail

std::expected<std::optional<NbtTag>, NbtError> NbtListElements::next() {
    return nbt_detail::TreeReader::next_element(*this);
}

std::expected<NbtTag, NbtError> read_nbt_tag(NbtReader& reader, std::uint8_t type, std::uint64_t depth) {
    return nbt_detail::TreeReader(reader).read(type, depth, reader.path_mask);
}

std::expected<void, NbtError> validate_nbt_tag(NbtReader& reader, std::uint8_t type, std::uint64_t depth) {
    return nbt_detail::TreeReader(reader).validate(type, depth);
}

std::expected<NamedNbt, NbtError> read_named_nbt(NbtBytes input, NbtLimits limits) {
    if (limits.max_bytes == 0) return std::unexpected(NbtError{"byte limit exceeded", 0});
    if (input.empty()) return std::unexpected(NbtError{"truncated input", 0});
    const std::uint8_t type = input[0];
    NbtReader reader(input, limits);
    reader.position = 1;
    NamedNbt named;
    if (type != 0) {
        if (limits.max_bytes < 3) return std::unexpected(NbtError{"byte limit exceeded", 1});
        if (input.size() < 3) return std::unexpected(NbtError{"truncated input", 1});
        const std::uint64_t n = nbt_detail::load_u16(input.data() + 1);
        if (n + 3 > limits.max_bytes) return std::unexpected(NbtError{"byte limit exceeded", 3});
        if (n + 3 > input.size()) return std::unexpected(NbtError{"truncated input", 3});
        // A root name that is not modified UTF-8 is only a name: read on with it empty.
        if (!nbt_detail::decode_modified_utf8_into(input.data() + 3, n, named.name)) named.name.clear();
        reader.position = n + 3;
    }
    auto value = read_nbt_tag(reader, type, 0);
    if (!value) return std::unexpected(std::move(value).error());
    named.value = std::move(*value);
    named.consumed = reader.position;
    return named;
}

std::expected<NetworkNbt, NbtError> read_network_nbt(NbtBytes input, NbtLimits limits) {
    if (limits.max_bytes == 0) return std::unexpected(NbtError{"byte limit exceeded", 0});
    if (input.empty()) return std::unexpected(NbtError{"truncated input", 0});
    const std::uint8_t type = input[0];
    if (type == 0) return NetworkNbt{NbtTag(), 1};
    NbtReader reader(input, limits);
    reader.position = 1;
    auto value = read_nbt_tag(reader, type, 0);
    if (!value) return std::unexpected(std::move(value).error());
    return NetworkNbt{std::move(*value), reader.position};
}

}  // namespace velmora::core
