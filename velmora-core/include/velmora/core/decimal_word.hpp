// A whole number typed as a word: an optional "+" (or "-" for signed types, never both), then
// decimal digits only, within the type's range.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace velmora::core {

template <std::integral T>
[[nodiscard]] std::optional<T> parse_decimal_word(std::string_view word) {
    const bool plus = word.starts_with('+');
    if (plus) word.remove_prefix(1);
    // from_chars takes a minus itself; one after the plus ("+-5") is no number.
    if (word.empty() || word.front() == '+' || (plus && word.front() == '-')) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace velmora::core
