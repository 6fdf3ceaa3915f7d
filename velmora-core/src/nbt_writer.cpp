// The NBT writer: the network and file forms under NbtLimits, with mixed lists wrapped in
// ""-keyed compounds. Containers are walked with an explicit stack, like the reader.
#include <algorithm>
#include <bit>
#include <cstring>

#include "velmora/core/nbt_codec.hpp"
#include "velmora/core/try.hpp"

namespace velmora::core {

namespace {

// Appends one tag tree to the writer's output, without the type byte of the outermost value, which
// the caller writes. begin() emits a scalar, string or array in full, but for a list or compound
// it just opens it and pushes a frame; write() then loops over the top frame, emitting one child
// per turn. The bool helpers return false on failure and leave the reason in error, and bytes
// already appended stay in the output.
class TreeWriter {
  public:
    explicit TreeWriter(NbtWriter& writer) : w_(writer) {}

    std::expected<void, NbtError> write(const NbtTag& value, std::uint64_t depth);
    bool text(JavaStringView units);

    // Set by fail() and array(); meaningful after a helper has returned false.
    NbtError error;

  private:
    struct Frame {
        enum Kind { List, Compound, Wrapper } kind;
        // Points into the caller's tree, so the tree must stay alive and unchanged until write()
        // returns.
        const NbtTag* container;
        // The next child to emit; equal to the child count once the container is finished.
        std::size_t index;
        std::uint64_t depth;
        // The type byte written in the list header, kept because a value of 10 means that elements
        // may need wrapping. Compound and Wrapper frames store 0.
        std::uint8_t element_type;
    };

    // Records the current output size as the error offset, so it must run before anything of the
    // rejected item is appended. Returning false lets callers write return fail(...).
    bool fail(const char* message) {
        error = NbtError{message, w_.output.size()};
        return false;
    }
    bool room(std::uint64_t size) {
        // Comparing size first keeps the subtraction from wrapping below zero, and subtracting
        // instead of adding keeps a huge size from overflowing. With max_bytes 10 and 8 bytes
        // written, size 2 passes (8 > 8 is false) and size 3 fails (8 > 7).
        if (size > w_.limits.max_bytes || w_.output.size() > w_.limits.max_bytes - size) {
            return fail("byte limit exceeded");
        }
        return true;
    }
    bool byte(std::uint8_t b) {
        if (!room(1)) return false;
        w_.output.push_back(b);
        return true;
    }
    // Appends v in big-endian order with no limit check; number() is the checked way in.
    template <class U>
    void put(U v) {
        if constexpr (std::endian::native == std::endian::little && sizeof(U) > 1)
            v = std::byteswap(v);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        w_.output.insert(w_.output.end(), p, p + sizeof(U));
    }
    template <class U>
    bool number(U v) {
        if (!room(sizeof(U))) return false;
        put(v);
        return true;
    }
    bool count(std::size_t n) {
        // The count must fit a signed 32-bit integer, so 2147483647 is the largest accepted; the
        // cast below then loses nothing.
        if (n >= 2147483648ULL) return fail("collection too long");
        return number(static_cast<std::uint32_t>(n));
    }
    // A byte array's body is one append; int and long arrays are checked element by
    // element, done at once here: the error names the first element that does not fit.
    template <class T>
    bool array(const std::vector<T>& values) {
        if (!count(values.size())) return false;
        const std::uint64_t size = values.size() * sizeof(T);
        // Cannot wrap: count() has just succeeded through room(), so the output is no longer than
        // max_bytes.
        const std::uint64_t left = w_.limits.max_bytes - w_.output.size();
        if (size > left) {
            // Rounds the remaining space down to whole elements. With 10 bytes left and 4-byte
            // elements, fitting is 8, so the offset is where the third element would start.
            const std::uint64_t fitting = sizeof(T) == 1 ? 0 : left / sizeof(T) * sizeof(T);
            error = NbtError{"byte limit exceeded", w_.output.size() + fitting};
            return false;
        }
        // An empty vector may have a null data(), which must not reach memcpy.
        if (size == 0) return true;
        const std::size_t at = w_.output.size();
        w_.output.resize(at + size);
        std::uint8_t* out = w_.output.data() + at;
        if constexpr (sizeof(T) == 1 || std::endian::native == std::endian::big) {
            std::memcpy(out, values.data(), size);
        } else {
            using U = std::make_unsigned_t<T>;
            for (std::size_t i = 0; i < values.size(); ++i) {
                U v = std::byteswap(static_cast<U>(values[i]));
                // memcpy because out follows bytes of arbitrary length and need not be aligned for
                // U.
                std::memcpy(out + i * sizeof(T), &v, sizeof(T));
            }
        }
        return true;
    }

    bool begin(const NbtTag& value, std::uint64_t depth);

    NbtWriter& w_;
    std::vector<Frame> frames_;
};

// Picks the type byte of the list header: 0 for an empty list, the shared type when all elements
// agree, and 10 (compound) for a mixed list. Ints alone give 3; an int beside a string gives 10.
std::uint8_t list_element_type(const NbtList& list) {
    if (list.empty()) return 0;
    const std::uint8_t first = list.front().type_id();
    for (const auto& element : list) {
        if (element.type_id() != first) return 10;
    }
    return first;
}

// Asked for elements of a list whose type byte is 10. A non-compound must be wrapped to fit that
// type. A compound whose sole key is empty is wrapped too, as it would otherwise look exactly like
// a wrapper around its value.
bool needs_wrapper(const NbtTag& element) {
    const NbtCompound* compound = element.as_compound();
    return compound == nullptr || (compound->size() == 1 && compound->entries()[0].key.empty());
}

// Writes a 16-bit length and then the string in modified UTF-8. The length counts encoded bytes,
// not UTF-16 units, so a first pass measures the string before anything is appended. Surrogates
// are not paired: each half takes three bytes by itself.
bool TreeWriter::text(JavaStringView units) {
    std::uint64_t size = 0;
    bool narrow = true;
    for (char16_t u : units) {
        if (u >= 0x0001 && u <= 0x007F) {
            size += 1;
        } else {
            // U+0000 also lands here and takes two bytes, C0 80, so the encoded text contains no
            // zero byte.
            narrow = false;
            size += u <= 0x07FF ? 2 : 3;
        }
    }
    if (size > 65535) {
        if (!w_.lenient_long_strings) return fail("modified UTF-8 exceeds 65535 bytes");
        // In lenient mode an over-long string is replaced by an empty one, not cut short.
        return number(static_cast<std::uint16_t>(0));
    }
    if (!number(static_cast<std::uint16_t>(size))) return false;
    // All units are one byte, so size equals units.size() and one room check covers the copy. The
    // slower loop below checks per unit, so its error offset is that of the first unit that does
    // not fit.
    if (narrow) {
        if (!room(size)) return false;
        const std::size_t at = w_.output.size();
        w_.output.resize(at + size);
        for (std::size_t i = 0; i < units.size(); ++i)
            w_.output[at + i] = static_cast<std::uint8_t>(units[i]);
        return true;
    }
    for (char16_t u : units) {
        if (u >= 0x0001 && u <= 0x007F) {
            if (!byte(static_cast<std::uint8_t>(u))) return false;
        } else if (u <= 0x07FF) {
            if (!room(2)) return false;
            // Five high bits, then six low bits: 0x00E9 becomes C3 A9.
            w_.output.push_back(static_cast<std::uint8_t>(0xC0 | (u >> 6)));
            w_.output.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
        } else {
            if (!room(3)) return false;
            // Four, six and six bits: 0x20AC becomes E2 82 AC.
            w_.output.push_back(static_cast<std::uint8_t>(0xE0 | (u >> 12)));
            w_.output.push_back(static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F)));
            w_.output.push_back(static_cast<std::uint8_t>(0x80 | (u & 0x3F)));
        }
    }
    return true;
}

// Checks and appends one value; a container pushes a frame after its header.
bool TreeWriter::begin(const NbtTag& value, std::uint64_t depth) {
    // The count lives in the NbtWriter, so it runs on across several writes to the same writer.
    if (w_.nodes >= w_.limits.max_nodes) return fail("node limit exceeded");
    ++w_.nodes;
    const NbtType type = value.type();
    // Depth limits containers alone. With max_depth 1, a root list at depth 0 may hold ints at
    // depth 1 but not another list.
    if ((type == NbtType::List || type == NbtType::Compound) && depth >= w_.limits.max_depth) {
        return fail("depth limit exceeded");
    }
    switch (type) {
        case NbtType::End:
            return true;
        case NbtType::Byte:
            return number(static_cast<std::uint8_t>(*value.as_byte()));
        case NbtType::Short:
            return number(static_cast<std::uint16_t>(*value.as_short()));
        case NbtType::Int:
            return number(static_cast<std::uint32_t>(*value.as_int()));
        case NbtType::Long:
            return number(static_cast<std::uint64_t>(*value.as_long()));
        case NbtType::Float: {
            auto bits = std::bit_cast<std::uint32_t>(*value.as_float());
            // An all-ones exponent with a non-zero fraction is a NaN; infinities have a zero
            // fraction and pass unchanged. The replacement drops both the sign and the payload
            // bits.
            if (w_.canonical_nan && (bits & 0x7F800000U) == 0x7F800000U &&
                (bits & 0x007FFFFFU) != 0) {
                bits = 0x7FC00000U;
            }
            return number(bits);
        }
        case NbtType::Double: {
            auto bits = std::bit_cast<std::uint64_t>(*value.as_double());
            if (w_.canonical_nan && (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL &&
                (bits & 0x000FFFFFFFFFFFFFULL) != 0) {
                bits = 0x7FF8000000000000ULL;
            }
            return number(bits);
        }
        case NbtType::ByteArray:
            return array(*value.as_byte_array());
        case NbtType::String:
            return text(*value.as_string());
        case NbtType::List: {
            const NbtList& list = *value.as_list();
            // Scans the whole list before the header goes out, so a refused list adds no bytes of
            // its own.
            for (const auto& element : list) {
                if (element.is_end()) return fail("End cannot be a list element");
            }
            const std::uint8_t element_type = list_element_type(list);
            if (!byte(element_type) || !count(list.size())) return false;
            frames_.push_back({Frame::List, &value, 0, depth, element_type});
            return true;
        }
        case NbtType::Compound:
            frames_.push_back({Frame::Compound, &value, 0, depth, 0});
            return true;
        case NbtType::IntArray:
            return array(*value.as_int_array());
        case NbtType::LongArray:
            return array(*value.as_long_array());
    }
    return true;
}

std::expected<void, NbtError> TreeWriter::write(const NbtTag& value, std::uint64_t depth) {
    // A scalar root is finished here and pushes no frame, so the loop is skipped.
    if (!begin(value, depth)) return std::unexpected(error);
    while (!frames_.empty()) {
        Frame& frame = frames_.back();
        switch (frame.kind) {
            case Frame::Wrapper:
                // The wrapped element is complete: close its compound.
                frames_.pop_back();
                if (!byte(0)) return std::unexpected(error);
                break;
            case Frame::List: {
                const NbtList& list = *frame.container->as_list();
                if (frame.index == list.size()) {
                    // No closing byte: the count in the header already marks where the list ends.
                    frames_.pop_back();
                    break;
                }
                // The index advances before begin(), which may push a frame and reallocate
                // frames_, leaving the frame reference dangling. The depth is copied to d for the
                // same reason.
                const NbtTag& element = list[frame.index++];
                const std::uint64_t d = frame.depth;
                if (frame.element_type == 10 && needs_wrapper(element)) {
                    // The wrapper is a real compound in the output, so it passes the same depth
                    // and node checks as one from the tree: it sits at d + 1 and its element at d
                    // + 2.
                    if (d + 1 >= w_.limits.max_depth) {
                        fail("depth limit exceeded");
                        return std::unexpected(error);
                    }
                    if (w_.nodes >= w_.limits.max_nodes) {
                        fail("node limit exceeded");
                        return std::unexpected(error);
                    }
                    ++w_.nodes;
                    // The wrapper's single entry: type byte, then a zero name length. In a mixed
                    // list a byte tag of 5 becomes 01 00 00 05 00, the last zero being the
                    // wrapper's end byte.
                    if (!byte(element.type_id()) || !number(static_cast<std::uint16_t>(0))) {
                        return std::unexpected(error);
                    }
                    // Pushed before the element begins, so that a container element's frame lies
                    // above it and is finished before the wrapper is closed.
                    frames_.push_back({Frame::Wrapper, &element, 0, d + 1, 0});
                    if (!begin(element, d + 2)) return std::unexpected(error);
                } else if (!begin(element, d + 1)) {
                    return std::unexpected(error);
                }
                break;
            }
            case Frame::Compound: {
                const auto& entries = frame.container->as_compound()->entries();
                if (frame.index == entries.size()) {
                    frames_.pop_back();
                    if (!byte(0)) return std::unexpected(error);
                    break;
                }
                const auto& entry = entries[frame.index++];
                const std::uint64_t d = frame.depth;
                if (entry.value.is_end()) {
                    fail("End cannot be a named value");
                    return std::unexpected(error);
                }
                // The order is the wire order of an entry: type, name, payload. The short-circuit
                // stops at the first part that fails.
                if (!byte(entry.value.type_id()) || !text(entry.key) ||
                    !begin(entry.value, d + 1)) {
                    return std::unexpected(error);
                }
                break;
            }
        }
    }
    return {};
}

// The encoded size of a value (wrappers and over-long strings aside, which only make it
// differ a little), so the output is allocated once instead of growing through copies.
std::uint64_t encoded_size_hint(const NbtTag& root) {
    std::uint64_t size = 0;
    // A sum does not depend on visiting order, so a plain stack of pointers is enough. A compound
    // holding one int under the key "a" counts 1 + (1 + 3) + 4 = 9 bytes.
    std::vector<const NbtTag*> pending{&root};
    auto text_size = [](JavaStringView units) {
        std::uint64_t n = 2;
        for (char16_t u : units) n += (u >= 1 && u <= 0x7F) ? 1 : u <= 0x7FF ? 2 : 3;
        return n;
    };
    while (!pending.empty()) {
        const NbtTag& value = *pending.back();
        pending.pop_back();
        switch (value.type()) {
            case NbtType::End:
                break;
            case NbtType::Byte:
                size += 1;
                break;
            case NbtType::Short:
                size += 2;
                break;
            case NbtType::Int:
            case NbtType::Float:
                size += 4;
                break;
            case NbtType::Long:
            case NbtType::Double:
                size += 8;
                break;
            case NbtType::ByteArray:
                size += 4 + value.as_byte_array()->size();
                break;
            case NbtType::IntArray:
                size += 4 + 4 * value.as_int_array()->size();
                break;
            case NbtType::LongArray:
                size += 4 + 8 * value.as_long_array()->size();
                break;
            case NbtType::String:
                size += text_size(*value.as_string());
                break;
            case NbtType::List:
                size += 5;
                for (const auto& element : *value.as_list()) pending.push_back(&element);
                break;
            case NbtType::Compound:
                size += 1;
                for (const auto& entry : *value.as_compound()) {
                    size += 1 + text_size(entry.key);
                    pending.push_back(&entry.value);
                }
                break;
        }
    }
    return size;
}

}  // namespace

// depth is the number of containers already open around value, and counts towards max_depth. On
// failure the writer keeps the partial output.
std::expected<void, NbtError> write_nbt(NbtWriter& writer, const NbtTag& value,
                                        std::uint64_t depth) {
    return TreeWriter(writer).write(value, depth);
}

std::expected<void, NbtError> write_modified_utf8(NbtWriter& writer, JavaStringView units) {
    TreeWriter tree(writer);
    if (!tree.text(units)) return std::unexpected(tree.error);
    return {};
}

std::expected<std::vector<std::uint8_t>, NbtError> write_network_nbt(const NbtTag& value,
                                                                     NbtLimits limits) {
    // The type byte below is pushed without a room check, so a limit of zero has to be refused
    // first.
    if (limits.max_bytes == 0) return std::unexpected(NbtError{"byte limit exceeded", 0});
    NbtWriter writer(limits);
    // Capping at max_bytes keeps a huge tree from reserving more than could be written.
    writer.output.reserve(std::min<std::uint64_t>(limits.max_bytes, 1 + encoded_size_hint(value)));
    writer.output.push_back(value.type_id());
    VELMORA_TRY(write_nbt(writer, value, 0));
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return.
    return std::move(writer.output);
}

std::expected<std::vector<std::uint8_t>, NbtError> write_named_nbt(JavaStringView name,
                                                                   const NbtTag& value,
                                                                   NbtLimits limits) {
    if (limits.max_bytes == 0) return std::unexpected(NbtError{"byte limit exceeded", 0});
    NbtWriter writer(limits);
    writer.output.reserve(
        std::min<std::uint64_t>(limits.max_bytes, 3 + name.size() * 3 + encoded_size_hint(value)));
    writer.output.push_back(value.type_id());
    if (value.is_end()) return std::move(writer.output);  // the file form of End is the one byte
    VELMORA_TRY(write_modified_utf8(writer, name));
    VELMORA_TRY(write_nbt(writer, value, 0));
    return std::move(writer.output);
}

}  // namespace velmora::core
