// The NBT reader: file and network roots, payloads under NbtLimits, and the reader options
// (heap quota, strict mode, streamed list, capped values).
//
// Containers are read with an explicit stack of frames rather than recursion, so nesting
// costs heap in proportion to the input, never native stack. Every count is checked against
// the bytes present before anything is reserved. A list is read straight into storage of its
// count when the input left can still hold its elements and those that the open lists above
// it still owe; otherwise the input is short anyway, and its elements gather as they really
// arrive. A compound starts with room for as many entries as the last one closed at its depth
// had, while the input left could hold that many besides what is owed and claimed already.
// Containers that close with room to spare give it back, so a decoded value keeps no spare
// capacity and holds memory in proportion to its input, and the heap quota charges those
// same bytes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "nbt_modified_utf8.hpp"
#include "nbt_wire.hpp"
#include "velmora/core/nbt_codec.hpp"
#include "velmora/core/try.hpp"

namespace velmora::core {

std::string NbtError::text() const {
    return fmt::format("NBT at byte {}: {}", offset, message);
}

namespace nbt_detail {

namespace {

// What a decoded value really holds, as the heap quota charges it.
constexpr std::uint64_t SLOT_COST = sizeof(NbtTag);  // a tag's own place in its container
constexpr std::uint64_t KEY_COST = sizeof(NbtKey);   // the key half of a compound entry
const std::size_t INLINE_UNITS = JavaString().capacity();

// Heap bytes of a text of `units` units: none while it fits inside the string itself.
std::uint64_t text_heap(std::size_t units) {
    return units <= INLINE_UNITS ? 0 : 2 * (static_cast<std::uint64_t>(units) + 1);
}

// Heap bytes of a key of `units` units.
std::uint64_t key_heap(std::size_t units) {
    return units <= NbtKey::INLINE_UNITS ? 0 : 2 * static_cast<std::uint64_t>(units);
}

// Compounds at depths below this remember their shape for the next one at the same depth.
constexpr std::size_t SHAPE_DEPTHS = 16;
// The fewest input bytes of one compound entry: type id, key length and a one-byte value.
constexpr std::uint64_t MIN_ENTRY = 4;
// A compound under duplicate tracking switches from a linear scan to a hash index here.
constexpr std::size_t LINEAR_KEY_SCAN = 32;
// Scratch stacks larger than this are freed after a read instead of kept for the next one.
constexpr std::size_t KEPT_SCRATCH = 4096;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Java's String.compareTo order: unit by unit as unsigned numbers, a proper prefix first.
inline bool key_less(JavaStringView a, JavaStringView b) noexcept {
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

// Big-endian values of type T read off the input, for a vector to take in one pass with no
// zeroing and no second swap pass.
template <class T>
struct BigEndianValues {
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    const std::uint8_t* at = nullptr;

    T operator*() const {
        std::make_unsigned_t<T> v;
        std::memcpy(&v, at, sizeof v);
        if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
        return static_cast<T>(v);
    }
    BigEndianValues& operator++() {
        at += sizeof(T);
        return *this;
    }
    BigEndianValues operator++(int) {
        BigEndianValues old = *this;
        at += sizeof(T);
        return old;
    }
    friend bool operator==(BigEndianValues a, BigEndianValues b) { return a.at == b.at; }
    friend difference_type operator-(BigEndianValues a, BigEndianValues b) {
        return (a.at - b.at) / static_cast<difference_type>(sizeof(T));
    }
};

template <class T>
void load_array(std::vector<T>& out, const std::uint8_t* data, std::uint64_t count) {
    if (count == 0) return;
    if constexpr (sizeof(T) == 1) {
        out.assign(reinterpret_cast<const T*>(data), reinterpret_cast<const T*>(data) + count);
    } else {
        out.assign(BigEndianValues<T>{data}, BigEndianValues<T>{data + count * sizeof(T)});
    }
}

}  // namespace

class TreeReader {
  public:
    explicit TreeReader(NbtReader& reader) : r_(reader) {
        take_scratch();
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
    ~TreeReader() { give_back_scratch(); }
    TreeReader(const TreeReader&) = delete;
    TreeReader& operator=(const TreeReader&) = delete;

    std::expected<NbtTag, NbtError> read(std::uint8_t type, std::uint64_t depth,
                                         std::uint32_t mask);
    std::expected<void, NbtError> validate(std::uint8_t type, std::uint64_t depth);

    static std::expected<std::optional<NbtTag>, NbtError> next_element(NbtListElements& elements);

  private:
    struct Frame {
        bool is_list = false;
        bool track_keys = false;  // duplicates must be known as they come (strict or quota)
        bool sorted = true;       // entries so far in strictly ascending key order
        bool reserved = false;    // a list's storage holds its count; its elements are owed
        std::uint8_t element_type = 0;
        std::uint32_t mask = 0;
        std::uint64_t depth = 0;
        std::uint64_t remaining = 0;      // list elements still to read
        NbtList items;                    // a list's elements so far
        NbtCompound::Entries entries;     // a compound's entries so far
        std::uint64_t claim = 0;          // input bytes the entries reserved for it would need
        std::size_t replaces = SIZE_MAX;  // the entry that the pending key repeats
        std::unique_ptr<std::unordered_map<JavaString, std::size_t>> index;  // past LINEAR_KEY_SCAN
    };

    // The scratch stacks of the thread's last read, kept for the next one; a reader nested
    // in another (a capped value, a streamed list) finds them taken and starts its own.
    struct Scratch {
        std::vector<Frame> frames;  // all closed: they hold nothing but their own fields
        JavaString text;
        std::array<std::uint32_t, SHAPE_DEPTHS> shapes{};
    };
    static Scratch& spare() {
        thread_local Scratch scratch;
        return scratch;
    }
    void take_scratch() {
        Scratch& s = spare();
        frames_ = std::move(s.frames);
        text_ = std::move(s.text);
        shapes_ = s.shapes;
        s = Scratch{};
    }
    void give_back_scratch() noexcept {
        // Frames still open after a failed read may hold elements and room: let them go.
        if (open_ != 0) frames_.clear();
        open_ = 0;
        Scratch& s = spare();
        if (s.frames.capacity() != 0) return;
        if (frames_.capacity() > KEPT_SCRATCH || text_.capacity() > KEPT_SCRATCH) return;
        s.frames = std::move(frames_);
        s.text = std::move(text_);
        s.shapes = shapes_;
    }

    // A frame for a new container, reusing one that an earlier container closed: a fresh
    // frame is zeroed as a whole, a reused one only has its fields set.
    Frame& push_frame() {
        if (open_ == frames_.size()) {
            frames_.emplace_back();
            return frames_[open_++];
        }
        Frame& frame = frames_[open_++];
        frame.is_list = false;
        frame.track_keys = false;
        frame.sorted = true;
        frame.reserved = false;
        frame.element_type = 0;
        frame.mask = 0;
        frame.remaining = 0;
        frame.claim = 0;
        frame.replaces = SIZE_MAX;
        return frame;
    }
    void pop_frame() {
        Frame& frame = frames_[--open_];
        frame.items.clear();
        frame.entries.clear();
        frame.index.reset();
    }
    Frame& top() { return frames_[open_ - 1]; }

    bool fail(const char* message, std::uint64_t offset) {
        error_ = NbtError{message, offset};
        return false;
    }

    // The checks of every fixed-size read; on success the position has advanced.
    const std::uint8_t* take(std::uint64_t size) {
        const std::uint64_t pos = r_.position;
        if (size > std::numeric_limits<std::uint64_t>::max() - pos)
            return fail("length overflow", pos), nullptr;
        const std::uint64_t end = pos + size;
        if (end > r_.limits.max_bytes) return fail("byte limit exceeded", pos), nullptr;
        if (end > r_.input.size()) return fail("truncated input", pos), nullptr;
        r_.position = end;
        return r_.input.data() + pos;
    }

    bool charge(std::uint64_t cost, std::uint64_t offset) {
        if (!r_.heap_quota) return true;
        auto& quota = *r_.heap_quota;
        if (cost > std::numeric_limits<std::uint64_t>::max() - quota.total ||
            quota.total + cost > quota.bound) {
            return fail("heap quota exceeded", offset);
        }
        quota.total += cost;
        return true;
    }

    std::uint64_t input_left() const {
        return r_.input.size() - std::min<std::uint64_t>(r_.position, r_.input.size());
    }
    std::uint64_t budget_left() const {
        return r_.limits.max_bytes > r_.position ? r_.limits.max_bytes - r_.position : 0;
    }

    // A 2-byte length and its body, decoded into the scratch text.
    bool read_text() {
        const std::uint8_t* len = take(2);
        if (len == nullptr) return false;
        const std::uint64_t size = load_u16(len);
        const std::uint64_t pos = r_.position;
        if (pos + size > r_.limits.max_bytes) return fail("byte limit exceeded", pos);
        if (pos + size > r_.input.size()) return fail("truncated input", pos);
        r_.position = pos + size;
        const std::uint8_t* bytes = r_.input.data() + pos;
        if (size <= SHORT_TEXT && r_.input.size() - pos >= SHORT_TEXT &&
            decode_short_ascii(bytes, size, text_)) {
            return true;
        }
        if (!decode_modified_utf8_into(bytes, size, text_)) {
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

    // Reads one tag into `out`, or opens a frame for a List or Compound. `slot_paid`: its
    // place was charged with its list.
    bool begin(std::uint8_t type, std::uint64_t depth, std::uint32_t mask, NbtTag& out,
               bool slot_paid);
    bool begin_array(std::uint8_t type, NbtTag& out);
    inline bool scalar(std::uint8_t type, NbtTag& out);
    bool read_loop();
    bool compound_step();
    bool stream_entry(Frame& frame);
    bool capped_entry(Frame& frame, std::uint8_t type);
    template <class Container>
    void deliver(Container&& done);
    // The place of the value of the entry being read.
    NbtTag& pending_value(Frame& frame) {
        return frame.replaces != SIZE_MAX ? frame.entries[frame.replaces].value
                                          : frame.entries.back().value;
    }
    void drop_pending(Frame& frame) {
        if (frame.replaces == SIZE_MAX) frame.entries.pop_back();
    }
    NbtCompound finish_compound(Frame& frame);
    NbtList finish_list(Frame& frame);
    std::size_t find_key(Frame& frame);
    bool at_path_end(std::uint32_t mask, std::uint64_t depth) const {
        for (std::size_t i = 0; i < capped_paths_.size(); ++i) {
            if ((mask >> i & 1U) != 0 && capped_paths_[i].size() == depth) return true;
        }
        return false;
    }
    std::uint32_t child_mask(std::uint32_t mask, std::uint64_t depth, JavaStringView key) const {
        std::uint32_t child = 0;
        for (std::size_t i = 0; i < capped_paths_.size(); ++i) {
            if ((mask >> i & 1U) != 0 && capped_paths_[i].size() > depth &&
                capped_paths_[i][depth] == key) {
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
    std::vector<Frame> frames_;  // the first `open_` are the open containers, innermost last
    std::size_t open_ = 0;
    std::uint64_t owed_ = 0;     // input bytes the open lists' elements still need
    std::uint64_t claimed_ = 0;  // input bytes the open compounds' reservations need
    std::array<std::uint32_t, SHAPE_DEPTHS>
        shapes_{};     // entries of the last compound closed at a depth
    JavaString text_;  // the text just decoded
    NbtTag result_;
};

// A Byte to Double payload into `out`.
bool TreeReader::scalar(std::uint8_t type, NbtTag& out) {
    switch (type) {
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
    }
    return true;
}

bool TreeReader::begin(std::uint8_t type, std::uint64_t depth, std::uint32_t mask, NbtTag& out,
                       bool slot_paid) {
    const std::uint64_t start = r_.position;
    if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", start);
    ++r_.nodes;
    if ((type == 9 || type == 10) && depth >= r_.limits.max_depth)
        return fail("depth limit exceeded", start);
    // Unknown ids cost nothing, but are still charged: a spent quota fails them first.
    if (!charge(type <= 12 && !slot_paid ? SLOT_COST : 0, start)) return false;
    switch (type) {
        case 0:
            return true;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return scalar(type, out);
        case 7:
        case 11:
        case 12:
            return begin_array(type, out);
        case 8: {
            if (!read_text()) return false;
            if (!charge(text_heap(text_.size()), r_.position)) return false;
            out.value().emplace<8>(text_);  // a copy of exactly the text's length
            return true;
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
            if (count != 0 && (element_type == 0 || element_type > 12))
                return fail("invalid list element type", pos);
            const std::uint64_t nodes_left =
                r_.limits.max_nodes > r_.nodes ? r_.limits.max_nodes - r_.nodes : 0;
            if (nodes_left < count) return fail("node limit exceeded", pos);
            const std::uint64_t minimum = count * min_payload(element_type);
            if (minimum > input_left()) return fail("truncated list", pos);
            if (minimum > budget_left()) return fail("byte limit exceeded", pos);
            // The elements' places, charged before any of them is read.
            if (!charge(SLOT_COST * count, pos)) return false;
            Frame& frame = push_frame();
            frame.is_list = true;
            frame.element_type = element_type;
            frame.depth = depth;
            frame.remaining = count;
            // The elements of the open lists take disjoint bytes, so past the input left the
            // read must fail: only then do the elements gather without a reservation.
            if (minimum <= input_left() - std::min(owed_, input_left())) {
                frame.items.reserve(count);
                frame.reserved = true;
                owed_ += minimum;
            }
            return true;
        }
        case 10: {
            Frame& frame = push_frame();
            frame.depth = depth;
            frame.mask = mask;
            frame.track_keys = r_.strict || r_.heap_quota.has_value();
            // Compounds at one depth mostly have one shape: room for as many entries as the
            // last one had, while the input left could hold them besides what is owed.
            if (depth < SHAPE_DEPTHS && shapes_[depth] != 0) {
                const std::uint64_t claim = shapes_[depth] * MIN_ENTRY;
                const std::uint64_t left = input_left();
                if (claim <= left - std::min(left, owed_ + claimed_)) {
                    frame.entries.reserve(shapes_[depth]);
                    frame.claim = claim;
                    claimed_ += claim;
                }
            }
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
    if (size > input_left() || size > budget_left())
        return fail("collection exceeds available bytes", pos);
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

std::size_t TreeReader::find_key(Frame& frame) {
    const auto& entries = frame.entries;
    if (entries.size() < LINEAR_KEY_SCAN) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key == text_) return i;
        }
        return SIZE_MAX;
    }
    if (!frame.index) {
        frame.index = std::make_unique<std::unordered_map<JavaString, std::size_t>>();
        for (std::size_t i = 0; i < entries.size(); ++i)
            frame.index->emplace(entries[i].key.str(), i);
    }
    auto it = frame.index->find(text_);
    return it == frame.index->end() ? SIZE_MAX : it->second;
}

NbtCompound TreeReader::finish_compound(Frame& frame) {
    auto& entries = frame.entries;
    if (!frame.sorted) {
        // Of a run of equal keys the last value wins, in the run's place.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const NbtCompound::Entry& a, const NbtCompound::Entry& b) {
                             return key_less(a.key, b.key);
                         });
        auto out = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it + 1 != entries.end() && it->key == (it + 1)->key) continue;
            if (out != it) *out = std::move(*it);
            ++out;
        }
        entries.erase(out, entries.end());
    }
    if (frame.depth < SHAPE_DEPTHS)
        shapes_[frame.depth] = static_cast<std::uint32_t>(entries.size());
    claimed_ -= frame.claim;
    if (entries.capacity() != entries.size()) entries.shrink_to_fit();
    NbtCompound compound;
    compound.entries_ = std::move(entries);
    return compound;
}

NbtList TreeReader::finish_list(Frame& frame) {
    NbtList list = std::move(frame.items);
    if (list.capacity() != list.size()) list.shrink_to_fit();
    return list;
}

// Hands a completed container to the frame below it, or makes it the result.
template <class Container>
void TreeReader::deliver(Container&& done) {
    if (open_ == 0) {
        result_.value().template emplace<Container>(std::move(done));
        return;
    }
    Frame& parent = top();
    if (parent.is_list) {
        if constexpr (std::is_same_v<Container, NbtCompound>) {
            if (done.size() == 1 && done.begin()->key.empty()) {
                parent.items.push_back(std::move(done.begin()->value));
                return;
            }
        }
        parent.items.emplace_back().value().template emplace<Container>(std::move(done));
        return;
    }
    pending_value(parent).value().template emplace<Container>(std::move(done));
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
    if (raw != 0 && (element_type == 0 || element_type > 12))
        return fail("invalid list element type", pos);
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
    pending_value(frame).value().emplace<NbtList>();
    return true;
}

bool TreeReader::capped_entry(Frame& frame, std::uint8_t type) {
    const std::uint64_t saved_position = r_.position;
    const std::uint64_t saved_nodes = r_.nodes;
    const NbtLimits saved_limits = r_.limits;
    const auto& caps = *r_.capped_values;
    r_.limits.max_bytes =
        std::min(saved_limits.max_bytes, saturating_add(saved_position, caps.byte_cap));
    r_.limits.max_depth =
        std::min(saved_limits.max_depth, saturating_add(frame.depth + 1, caps.depth_cap));
    r_.strict = true;
    auto value = TreeReader(r_).read(type, frame.depth + 1, 0);
    r_.limits = saved_limits;
    r_.strict = false;
    if (value) {
        pending_value(frame) = std::move(*value);
        return true;
    }
    r_.position = saved_position;
    r_.nodes = saved_nodes;
    drop_pending(frame);
    if (!validate(type, frame.depth + 1)) return false;
    ++r_.dropped_values;
    return true;
}

// Entries of the compound on top of the stack, up to its end or to one that opens a container
// of its own: values of the other types are read here in a row, and the frame stays put.
bool TreeReader::compound_step() {
    Frame& frame = top();
    while (true) {
        const std::uint8_t* p = take(1);
        if (p == nullptr) return false;
        const std::uint8_t type = p[0];
        if (type == 0) {
            NbtCompound compound = finish_compound(frame);
            pop_frame();
            deliver(std::move(compound));
            return true;
        }
        if (!read_text()) return false;
        if (!charge(KEY_COST + key_heap(text_.size()), r_.position)) return false;
        frame.replaces = SIZE_MAX;
        if (frame.track_keys) {
            frame.replaces = find_key(frame);
            if (r_.strict && frame.replaces != SIZE_MAX) return fail("duplicate key", r_.position);
        }
        if (frame.replaces == SIZE_MAX) {
            // A new entry waits on the stack, its key copied inline or at exactly its length.
            if (frame.sorted && !frame.entries.empty() &&
                !key_less(frame.entries.back().key, text_)) {
                frame.sorted = false;
            }
            if (frame.index) frame.index->emplace(text_, frame.entries.size());
            frame.entries.emplace_back(JavaStringView(text_));
        }
        if (type == 9 && frame.depth <= 1 && r_.streamed_list && text_ == stream_key_) {
            if (!stream_entry(frame)) return false;
            continue;
        }
        if (r_.capped_values && !r_.strict && frame.mask != 0 && text_ == capped_key_ &&
            at_path_end(frame.mask, frame.depth)) {
            if (!capped_entry(frame, type)) return false;
            continue;
        }
        if (type == 9 || type == 10) {
            const std::uint32_t mask = (type == 10 && frame.mask != 0 && !r_.strict)
                                           ? child_mask(frame.mask, frame.depth, text_)
                                           : 0;
            // Filled when it closes (deliver); `begin` only opens its frame.
            return begin(type, frame.depth + 1, mask, pending_value(frame), false);
        }
        if (type >= 1 && type <= 6) {
            // The common case, without the checks that only containers need.
            const std::uint64_t start = r_.position;
            if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", start);
            ++r_.nodes;
            if (!charge(SLOT_COST, start) || !scalar(type, pending_value(frame))) return false;
            continue;
        }
        if (!begin(type, frame.depth + 1, 0, pending_value(frame), false)) return false;
    }
}

bool TreeReader::read_loop() {
    while (open_ != 0) {
        Frame& frame = top();
        if (!frame.is_list) {
            if (!compound_step()) return false;
            continue;
        }
        if (frame.remaining == 0) {
            NbtList done = finish_list(frame);
            pop_frame();
            deliver(std::move(done));
            continue;
        }
        --frame.remaining;
        const std::uint8_t type = frame.element_type;
        const std::uint64_t depth = frame.depth + 1;
        if (frame.reserved) owed_ -= min_payload(type);
        if (type == 9 || type == 10) {
            // Placed when it closes; `result_` is only the unused out-parameter here.
            if (!begin(type, depth, 0, result_, true)) return false;
            continue;
        }
        if (type >= 1 && type <= 6) {
            if (r_.nodes >= r_.limits.max_nodes) return fail("node limit exceeded", r_.position);
            ++r_.nodes;
            if (!scalar(type, frame.items.emplace_back())) return false;
            continue;
        }
        if (!begin(type, depth, 0, frame.items.emplace_back(), true)) return false;
    }
    return true;
}

std::expected<NbtTag, NbtError> TreeReader::read(std::uint8_t type, std::uint64_t depth,
                                                 std::uint32_t mask) {
    try {
        if (!begin(type, depth, mask, result_, false) || !read_loop())
            return std::unexpected(error_);
    } catch (const std::bad_alloc&) {
        // Memory ran out before any limit did: a failed read, like any other.
        return std::unexpected(NbtError{"heap quota exceeded", r_.position});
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
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
                return take(min_payload(t)) != nullptr;
            case 7:
            case 11:
            case 12: {
                const std::uint8_t* p = take(4);
                if (p == nullptr) return false;
                const std::uint32_t raw = load_u32(p);
                const std::uint64_t pos = r_.position;
                if ((raw & 0x80000000U) != 0) return fail("negative collection length", pos);
                const std::uint64_t size = raw * (t == 7 ? 1ULL : t == 11 ? 4ULL : 8ULL);
                if (size > input_left() || size > budget_left())
                    return fail("collection exceeds available bytes", pos);
                return take(size) != nullptr;
            }
            case 8:
                return check_text();
            case 9:
            case 10: {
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
                if (raw != 0 && (element_type == 0 || element_type > 12))
                    return fail("invalid list element type", pos);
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

std::expected<NbtTag, NbtError> read_nbt_tag(NbtReader& reader, std::uint8_t type,
                                             std::uint64_t depth) {
    return nbt_detail::TreeReader(reader).read(type, depth, reader.path_mask);
}

std::expected<void, NbtError> validate_nbt_tag(NbtReader& reader, std::uint8_t type,
                                               std::uint64_t depth) {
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
        if (!nbt_detail::decode_modified_utf8_into(input.data() + 3, n, named.name))
            named.name.clear();
        reader.position = n + 3;
    }
    VELMORA_TRY_ASSIGN(named.value, read_nbt_tag(reader, type, 0));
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
    VELMORA_TRY_ASSIGN(NbtTag value, read_nbt_tag(reader, type, 0));
    return NetworkNbt{std::move(value), reader.position};
}

std::expected<NetworkNbt, NbtError> read_network_nbt(NbtBytes input, NbtLimits limits,
                                                     NbtHeapQuota& quota) {
    if (limits.max_bytes == 0) return std::unexpected(NbtError{"byte limit exceeded", 0});
    if (input.empty()) return std::unexpected(NbtError{"truncated input", 0});
    const std::uint8_t type = input[0];
    if (type == 0) return NetworkNbt{NbtTag(), 1};
    NbtReader reader(input, limits);
    reader.position = 1;
    reader.heap_quota = quota;
    VELMORA_TRY_ASSIGN(NbtTag value, read_nbt_tag(reader, type, 0));
    quota = *reader.heap_quota;
    return NetworkNbt{std::move(value), reader.position};
}

}  // namespace velmora::core
