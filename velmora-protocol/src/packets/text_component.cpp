// The legacy JSON reader and the event key rewrite. Both recurse over nested components:
// the JSON side is bounded by the parser's 255 levels, the rewrite by its own level cap.
#include "velmora/protocol/packets/text_component.hpp"

#include <array>
#include <string>

#include "velmora/core/try.hpp"

namespace velmora::protocol {

namespace {

using core::JavaString;
using core::NbtCompound;
using core::NbtTag;
using datafix::json::Value;

// Network NBT stops at depth 512; a component tree built in memory deeper than that is left
// as it is below the cap rather than walked on an unbounded stack.
constexpr unsigned max_rewrite_depth = 512;

// An object must have at least one of these keys to count as a component; normalize_object rejects
// it otherwise.
constexpr std::array<std::u16string_view, 6> content_keys = {u"text",     u"translate", u"score",
                                                             u"selector", u"keybind",   u"nbt"};
// Values under these keys are turned into real booleans by normalize_style_flag.
constexpr std::array<std::u16string_view, 5> style_flags = {u"bold", u"italic", u"underlined",
                                                            u"strikethrough", u"obfuscated"};

// The parser stops at 255 levels; values built by callers are held to a cap of their own.
constexpr unsigned max_normalize_depth = 512;

// Declared ahead because the object and hover helpers call back into it for nested components.
DecodeResult<void> normalize(Value& value, unsigned depth);

DecodeResult<void> fail(const char* message) {
    return std::unexpected(DecodeError::from_str(message));
}

template <std::size_t N>
bool one_of(std::u16string_view key, const std::array<std::u16string_view, N>& keys) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

// Folds only ASCII letters, so "TRUE" and "True" match while " true" does not. The length test
// comes first and keeps the index inside the four-letter word.
bool equals_true_any_case(const JavaString& s) {
    if (s.size() != 4) return false;
    static constexpr char16_t word[] = u"true";
    for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = s[i] >= u'A' && s[i] <= u'Z' ? static_cast<char16_t>(s[i] + 32) : s[i];
        if (c != word[i]) return false;
    }
    return true;
}

// Booleans stay, numbers become false whatever their value, even 1, and strings are true only if
// they spell true. Null, arrays and objects are errors.
DecodeResult<void> normalize_style_flag(Value& v) {
    if (v.as_bool()) return {};
    if (v.as_number()) {
        v = Value(false);
        return {};
    }
    if (const auto* s = v.as_string()) {
        v = Value(equals_true_any_case(*s));
        return {};
    }
    return fail("invalid legacy style flag");
}

// Only the parts of a hover event that are themselves components are normalized. An event without
// a string action is left alone, as are the contents of actions not named below.
DecodeResult<void> normalize_hover_event(Value& event, unsigned depth) {
    const Value* action_value = event.get("action");
    if (!action_value || !action_value->as_string()) return {};
    const JavaString action = *action_value->as_string();
    for (auto& member : *event.as_object()) {
        if (member.key != u"contents" && member.key != u"value") continue;
        if (action == u"show_text") {
            VELMORA_TRY(normalize(member.value, depth + 1));
        } else if (action == u"show_entity" && member.value.as_object()) {
            // An entity description is not a component, so only its name is normalized.
            if (Value* name = member.value.get("name")) VELMORA_TRY(normalize(*name, depth + 1));
        }
    }
    return {};
}

// Checks that the object has content, normalizes its members in place, then shortens it if it is
// plain text. Members with other keys pass through unchanged.
DecodeResult<void> normalize_object(Value& value, unsigned depth) {
    auto& members = *value.as_object();
    bool has_content = false;
    for (const auto& m : members) has_content = has_content || one_of(m.key, content_keys);
    if (!has_content) return fail("missing legacy component content");
    for (auto& m : members) {
        if (m.key == u"extra" || m.key == u"separator") {
            VELMORA_TRY(normalize(m.value, depth + 1));
        } else if (m.key == u"with") {
            // A "with" that is not an array is skipped without an error.
            if (auto* args = m.value.as_array()) {
                for (auto& arg : *args) {
                    if (arg.is_null()) return fail("null legacy translation argument");
                    VELMORA_TRY(normalize(arg, depth + 1));
                }
            }
        } else if (m.key == u"text") {
            // This test must precede normalize, which would accept an array or object as a nested
            // component. Literal text may only be a boolean, number or string, and 5 becomes "5".
            if (!m.value.as_bool() && !m.value.as_number() && !m.value.as_string())
                return fail("invalid legacy literal text");
            VELMORA_TRY(normalize(m.value, depth + 1));
        } else if (one_of(m.key, style_flags)) {
            VELMORA_TRY(normalize_style_flag(m.value));
        } else if (m.key == u"hoverEvent" && m.value.as_object()) {
            VELMORA_TRY(normalize_hover_event(m.value, depth + 1));
        }
    }
    // An object holding nothing but text shrinks to the string, so {"text":"hi"} becomes "hi".
    // Running after the loop lets {"text":5} shrink too, as its number is a string by now.
    if (members.size() == 1 && members[0].key == u"text" && members[0].value.as_string()) {
        // The string is moved out first because it lives inside value, and assigning to value
        // destroys its members. The members reference must not be used after that.
        Value text = std::move(members[0].value);
        value = std::move(text);
    }
    return {};
}

// A missing key and a value of another type give the same empty result.
std::optional<JavaString> string_field(const NbtCompound& c, std::string_view key) {
    const NbtTag* t = c.get(key);
    if (!t || !t->as_string()) return std::nullopt;
    return *t->as_string();
}

// The older {"action", "value"} click event, or none when this one has no older form.
std::optional<NbtTag> downgrade_click(const NbtTag& event) {
    const NbtCompound* c = event.as_compound();
    if (!c) return std::nullopt;
    auto action = string_field(*c, "action");
    if (!action) return std::nullopt;
    std::optional<JavaString> value;
    if (*action == u"open_url") {
        value = string_field(*c, "url");
    } else if (*action == u"run_command" || *action == u"suggest_command") {
        value = string_field(*c, "command");
    } else if (*action == u"copy_to_clipboard") {
        value = string_field(*c, "value");
    } else if (*action == u"change_page") {
        // The page is an integer in the newer form and a string in the older one, so page 3
        // becomes "3".
        const NbtTag* page = c->get("page");
        if (page && page->as_int())
            value = core::java_string_from_str(std::to_string(*page->as_int()));
    }
    // Reached with no value when the action is not listed above or its field is missing or of the
    // wrong type.
    if (!value) return std::nullopt;
    NbtCompound out;
    out.insert("action", NbtTag(std::move(*action)));
    out.insert("value", NbtTag(std::move(*value)));
    return NbtTag(std::move(out));
}

void rewrite(NbtTag& tag, unsigned depth);

// Takes the event by value because it is taken apart and partly reused as the new contents.
std::optional<NbtTag> downgrade_hover(NbtTag event, unsigned depth) {
    NbtCompound* c = event.as_compound();
    if (!c) return std::nullopt;
    auto action = string_field(*c, "action");
    if (!action) return std::nullopt;
    // Removed before the branches, since two of them turn the rest of the event into contents,
    // where the action must not appear again.
    c->remove("action");
    NbtTag contents;
    if (*action == u"show_text") {
        auto value = c->remove("value");
        if (!value) return std::nullopt;
        contents = std::move(*value);
        rewrite(contents, depth + 1);
    } else if (*action == u"show_item") {
        contents = std::move(event);
    } else if (*action == u"show_entity") {
        // The order matters: "id" has to be freed as "type" before "uuid" takes its name. The
        // other way round, the UUID would end up under "type" and the entity type would be lost.
        if (auto id = c->remove("id")) c->insert("type", std::move(*id));
        if (auto uuid = c->remove("uuid")) c->insert("id", std::move(*uuid));
        if (NbtTag* name = c->get("name")) rewrite(*name, depth + 1);
        contents = std::move(event);
    } else {
        return std::nullopt;
    }
    NbtCompound out;
    out.insert("action", NbtTag(std::move(*action)));
    out.insert("contents", std::move(contents));
    return NbtTag(std::move(out));
}

void rewrite(NbtTag& tag, unsigned depth) {
    // Past the cap the walk stops without an error, and deeper components keep their newer keys.
    if (depth > max_rewrite_depth) return;
    if (auto* list = tag.as_list()) {
        // List elements use a level of their own: a component at depth 0 has its "extra" list at 1
        // and the elements at 2.
        for (auto& element : *list) rewrite(element, depth + 1);
        return;
    }
    NbtCompound* c = tag.as_compound();
    if (!c) return;
    // The newer key is removed in either case. If the event has no older form, the component
    // simply loses it.
    if (auto click = c->remove("click_event")) {
        if (auto older = downgrade_click(*click)) c->insert("clickEvent", std::move(*older));
    }
    if (auto hover = c->remove("hover_event")) {
        if (auto older = downgrade_hover(std::move(*hover), depth))
            c->insert("hoverEvent", std::move(*older));
    }
    for (std::string_view key : {"extra", "with", "separator", ""})
        if (NbtTag* nested = c->get(key)) rewrite(*nested, depth + 1);
}

// Rewrites a value in place so that primitives become strings and nested components follow the
// same rule. The first failure ends the walk, leaving earlier parts already changed, so a value
// that failed should be discarded.
DecodeResult<void> normalize(Value& value, unsigned depth) {
    if (depth > max_normalize_depth) return fail("legacy component nested too deeply");
    switch (value.tag()) {
        case 0:
            return fail("null legacy component");
        case 1:
            value = Value::string(*value.as_bool() ? "true" : "false");
            return {};
        case 2:
            // Uses the text stored with the number rather than formatting a numeric value.
            value = Value::string(value.as_number()->text);
            return {};
        case 3:
            return {};
        case 4:
            // An empty nested array passes; read_json_text_component refuses one only at the
            // outermost level.
            for (auto& element : *value.as_array()) VELMORA_TRY(normalize(element, depth + 1));
            return {};
        default:
            return normalize_object(value, depth);
    }
}

}  // namespace

DecodeResult<void> normalize_legacy_text_component(Value& value) {
    return normalize(value, 0);
}

// Turns a length-limited JSON string into NBT in stages: to UTF-16, parsed, normalized, converted.
// Normalizing comes before conversion because it settles the value types, such as numbers used as
// text, while they are still JSON.
DecodeResult<TextComponent> read_json_text_component(PacketReader& in) {
    VELMORA_TRY_ASSIGN(std::string text, in.read_string(legacy_text_max_units));
    const JavaString units = core::java_string_from_str(text);
    datafix::json::Reader reader{units, 0, datafix::json::Mode::StrictAnyCase};
    auto value = datafix::json::parse_value(reader, 0);
    if (!value) return std::unexpected(DecodeError::from_str("invalid legacy component JSON"));
    if (const auto* array = value->as_array(); array && array->empty())
        return std::unexpected(DecodeError::from_str("empty legacy component list"));
    VELMORA_TRY(normalize_legacy_text_component(*value));
    auto tag = datafix::json::to_nbt(*value);
    if (!tag) return std::unexpected(DecodeError::from_str("null legacy component"));
    return std::move(*tag);
}

// Changes the component in place and reports nothing, even when an event was dropped for lack of
// an older form.
void downgrade_text_component_keys(core::NbtTag& component) {
    rewrite(component, 0);
}

}  // namespace velmora::protocol
