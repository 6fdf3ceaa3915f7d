// A game's disconnect reason, JSON text, as an NBT text component.
#include "velmora/server/proxy/reason_component.hpp"

#include <limits>
#include <vector>

namespace velmora::server::proxy {

namespace {

// A value with nothing inside it; a string inside an array becomes {"text": …}.
core::NbtTag scalar_to_nbt(const nlohmann::json& value, bool in_array) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null:
            return core::NbtTag::of_string("");
        // NBT has no boolean type; a byte of 1 or 0 takes its place.
        case json::value_t::boolean:
            return core::NbtTag::of_byte(value.get<bool>() ? 1 : 0);
        case json::value_t::number_integer: {
            const auto n = value.get<std::int64_t>();
            // Numbers that don't fit 32 bits are kept as their digits instead of being cut:
            // -3000000000 becomes the string "-3000000000".
            if (n >= std::numeric_limits<std::int32_t>::min() &&
                n <= std::numeric_limits<std::int32_t>::max())
                return core::NbtTag::of_int(static_cast<std::int32_t>(n));
            return core::NbtTag::of_string(value.dump());
        }
        // The parser gives numbers without a minus as unsigned, so 5 comes here and -5 goes to the
        // case above.
        case json::value_t::number_unsigned: {
            const auto n = value.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return core::NbtTag::of_int(static_cast<std::int32_t>(n));
            return core::NbtTag::of_string(value.dump());
        }
        case json::value_t::number_float:
            return core::NbtTag::of_string(value.dump());
        case json::value_t::string: {
            auto text = core::NbtTag::of_string(value.get_ref<const std::string&>());
            if (!in_array) return text;
            // Components in a list are usually compounds, and wrapping gives strings the same
            // form: ["a", {"text":"b"}] becomes two compounds.
            core::NbtCompound wrapped;
            wrapped.insert("text", std::move(text));
            return core::NbtTag(std::move(wrapped));
        }
        default:  // binary values do not come out of the parser
            return core::NbtTag::of_string("");
    }
}

// One array or object being converted: where its parent puts it, and what is done so far.
struct Frame {
    // Not owned: the parsed JSON must stay alive and unchanged during the conversion.
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
    std::string key;  // the entry name in a parent object
    core::NbtList list;
    core::NbtCompound compound;
};

}  // namespace

// Walks the tree with its own stack instead of recursion, so deep nesting in a game's reason
// doesn't use up the thread's stack. A finished container moves into its parent, and the last one
// is the result.
core::NbtTag json_to_nbt(const nlohmann::json& value) {
    if (!value.is_structured()) return scalar_to_nbt(value, false);
    std::vector<Frame> stack;
    stack.push_back(Frame{&value, value.cbegin(), {}, {}, {}});
    for (;;) {
        auto& top = stack.back();
        const bool array = top.value->is_array();
        if (top.next == top.value->cend()) {
            core::NbtTag done =
                array ? core::NbtTag(std::move(top.list)) : core::NbtTag(std::move(top.compound));
            // Taken out before pop_back destroys the frame.
            std::string key = std::move(top.key);
            stack.pop_back();
            if (stack.empty()) return done;
            auto& parent = stack.back();
            if (parent.value->is_array())
                parent.list.push_back(std::move(done));
            else
                parent.compound.insert(key, std::move(done));
            continue;
        }
        // Advanced before a child is pushed, so the parent goes on with the next entry afterwards.
        // The push may move the stack and leave top invalid, which is why that branch continues at
        // once.
        const auto at = top.next++;
        const auto& child = *at;
        // Array iterators have no key, and asking for one throws.
        std::string key = array ? std::string() : at.key();
        if (child.is_structured()) {
            stack.push_back(Frame{&child, child.cbegin(), std::move(key), {}, {}});
            continue;
        }
        if (array)
            top.list.push_back(scalar_to_nbt(child, true));
        else
            top.compound.insert(key, scalar_to_nbt(child, false));
    }
}

// Parsing is set not to throw. Text that isn't JSON, such as Bye or an empty reason, becomes a
// plain string, so the player still gets it.
core::NbtTag reason_component(std::string_view text) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return core::NbtTag::of_string(text);
    return json_to_nbt(parsed);
}

}  // namespace velmora::server::proxy
