// Small reads the walkers share: a child by key, a String compared with ASCII text without
// building it, and the normalized id of a block entity or entity.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "velmora/core/nbt.hpp"
#include "velmora/world/datafix/nbt_helpers.hpp"

namespace velmora::datafix::walk_support {

using core::NbtTag;

// A key equal to the ASCII `text`, unit for unit.
inline bool key_is(core::JavaStringView key, std::string_view text) {
    if (key.size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (key[i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

// The walkers look up fixed ASCII keys in small compounds, thousands of times a walk: a
// scan that compares the units in place beats converting the key for a binary search.
inline NbtTag* child(NbtTag& tag, std::string_view key) {
    auto* compound = tag.as_compound();
    if (!compound) return nullptr;
    if (compound->size() > 16) return compound->get(key);
    for (auto& entry : *compound)
        if (key_is(entry.key.view(), key)) return &entry.value;
    return nullptr;
}

// A String whose UTF-16 text is exactly the ASCII `text`.
inline bool text_is(const NbtTag* tag, std::string_view text) {
    const auto* units = tag ? tag->as_string() : nullptr;
    if (!units || units->size() != text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((*units)[i] != static_cast<unsigned char>(text[i])) return false;
    return true;
}

// The id of a block entity or entity, normalized, without building the text: the prefix
// normalization adds ("minecraft:", "minecraft" before a leading colon, or nothing) and the
// stored units. Rows are chosen thousands of times a walk, so this allocates nothing.
struct IdView {
    bool present = false;  // a String `id` is there
    std::string_view prefix;
    core::JavaStringView rest;

    [[nodiscard]] std::size_t size() const { return prefix.size() + rest.size(); }
    [[nodiscard]] char16_t at(std::size_t i) const {
        return i < prefix.size() ? static_cast<char16_t>(prefix[i]) : rest[i - prefix.size()];
    }
    [[nodiscard]] bool ends_with(std::string_view text) const {
        if (!present || text.size() > size()) return false;
        const std::size_t start = size() - text.size();
        for (std::size_t i = 0; i < text.size(); ++i)
            if (at(start + i) != static_cast<unsigned char>(text[i])) return false;
        return true;
    }
    friend bool operator==(const IdView& id, std::string_view text) {
        return id.present && id.size() == text.size() && id.ends_with(text);
    }
};

inline bool any_of(const IdView& id, std::initializer_list<std::string_view> ids) {
    for (auto candidate : ids)
        if (id == candidate) return true;
    return false;
}

inline bool id_unit(char16_t c, bool path) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
           (path && c == '/');
}

// The `id` as stored, or, with `normalize`, as normalize_namespaced_id would give it.
inline IdView id_view(const NbtTag& value, bool normalize = true) {
    const NbtTag* id = value.get("id");
    const auto* units = id ? id->as_string() : nullptr;
    if (!units) return {};
    IdView view{true, {}, *units};
    if (!normalize) return view;
    const core::JavaStringView text = *units;
    const auto colon = text.find(u':');
    const core::JavaStringView ns =
        colon == core::JavaStringView::npos ? core::JavaStringView() : text.substr(0, colon);
    const core::JavaStringView path =
        colon == core::JavaStringView::npos ? text : text.substr(colon + 1);
    for (char16_t c : ns)
        if (!id_unit(c, false)) return view;  // not an id: the text stays as it is
    for (char16_t c : path)
        if (!id_unit(c, true)) return view;
    if (colon == core::JavaStringView::npos) view.prefix = "minecraft:";
    if (colon == 0) view.prefix = "minecraft";
    return view;
}

// The `id` when it is a String, as UTF-8; empty otherwise.
inline std::string raw_id(const NbtTag& value) {
    const NbtTag* id = value.get("id");
    const auto* units = id ? id->as_string() : nullptr;
    return units ? core::java_string_to_string(*units) : std::string();
}

inline std::string normalized_id(const NbtTag& value) {
    const NbtTag* id = value.get("id");
    const auto* units = id ? id->as_string() : nullptr;
    return units ? normalize_namespaced_id(core::java_string_to_string(*units)) : std::string();
}

}  // namespace velmora::datafix::walk_support
