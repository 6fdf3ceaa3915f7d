#include "velmora/java_properties/properties.hpp"

#include <algorithm>

#include "velmora/core/java_string_compare.hpp"

namespace velmora::java_properties {

std::optional<std::string_view> Properties::get(std::string_view key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return std::string_view(it->second);
}

void Properties::set(std::string_view key, std::string value) {
    const auto it = entries_.find(key);
    if (it != entries_.end())
        it->second = std::move(value);
    else
        entries_.emplace(std::string(key), std::move(value));
}

std::optional<std::string> Properties::remove(std::string_view key) {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::string value = std::move(it->second);
    entries_.erase(it);
    return value;
}

std::vector<std::pair<std::string_view, std::string_view>> Properties::sorted_entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> out(entries_.begin(), entries_.end());
    // Byte order already matches UTF-16 order except where supplementary characters meet
    // U+E000..U+FFFF; a stable sort by units fixes just those.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return core::java_string_compare(a.first, b.first) < 0;
    });
    return out;
}

}  // namespace velmora::java_properties
