// The release version order: parsing a release name into its kind and comparing two names.
#include "velmora/server/update/release_version.hpp"

#include <compare>
#include <limits>

namespace velmora::server::update {
namespace {

// Turns a release name into one of three kinds of version, or none, and ranks names by it. Each
// comparison parses both names afresh, then the `compare` overload for optionals settles a missing
// version or differing kinds and hands equal kinds to that kind's own overload. Nothing is kept
// between calls. Names without a version tie with each other, which is why sorting needs the text
// as a last resort.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII digits with an optional leading "+", not empty, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Only one "+" is dropped: "+7" gives 7, while "+" and "++7" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. At
        // 1844674407370955161 a next digit 5 still fits and 6 is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The pieces of `text` between each `sep`; one empty piece for empty text.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(sep);
        // Without a separator `at` is npos and the whole rest is taken. "1..2" gives "1", "" and
        // "2", so callers must deal with empty pieces.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

// Checks the shape only; its fixed width lets nightly dates be compared as text.
bool is_date(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : !is_digit(text[i])) return false;
    }
    return true;
}

// The first differing pair decides, and length counts only after a common start: 1.10 is newer
// than 1.9, and 1.9.0 is newer than 1.9.
template <class T>
std::strong_ordering compare_lists(const std::vector<T>& a, const std::vector<T>& b,
                                   auto compare_one) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const auto c = compare_one(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();  // the longer list is newer
}

std::strong_ordering compare_identifiers(const std::variant<std::uint64_t, std::string>& a,
                                         const std::variant<std::uint64_t, std::string>& b) {
    // A numeric identifier is older than a text one.
    if (a.index() != b.index()) return a.index() <=> b.index();
    // Numbers compare by value, so 9 is older than 10, where text order would say the opposite.
    if (a.index() == 0) return std::get<0>(a) <=> std::get<0>(b);
    return std::get<1>(a).compare(std::get<1>(b)) <=> 0;
}

std::strong_ordering compare(const ReleaseVersion::Numbers& a, const ReleaseVersion::Numbers& b) {
    return compare_lists(a.values, b.values, [](auto x, auto y) { return x <=> y; });
}

std::strong_ordering compare(const ReleaseVersion::Semantic& a, const ReleaseVersion::Semantic& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // False ranks below true, so v1.2.0-rc1 is older than v1.2.0.
    if (a.full_release != b.full_release) return a.full_release <=> b.full_release;
    if (a.full_release) return std::strong_ordering::equal;
    return compare_lists(a.pre_release, b.pre_release, compare_identifiers);
}

std::strong_ordering compare(const ReleaseVersion::Nightly& a, const ReleaseVersion::Nightly& b) {
    return a.date.compare(b.date) <=> 0;
}

// Versions in the order; a name without one is older than every name with one.
std::strong_ordering compare(const std::optional<ReleaseVersion>& a,
                             const std::optional<ReleaseVersion>& b) {
    if (!a || !b) return a.has_value() <=> b.has_value();
    // The position of each alternative in the variant is part of the order: rearranging them would
    // change which kind is newer.
    if (a->kind.index() != b->kind.index()) return a->kind.index() <=> b->kind.index();
    // The indexes are equal here, so `std::get` finds the same type in `b` and can't throw.
    return std::visit(
        [&](const auto& x) { return compare(x, std::get<std::decay_t<decltype(x)>>(b->kind)); },
        a->kind);
}

}  // namespace

std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view name) {
    constexpr std::string_view nightly = "nightly-";
    // 18 is the prefix's 8 characters plus the date's 10. Text after the date is ignored, so two
    // nightlies of one day tie.
    if (name.starts_with(nightly) && name.size() >= 18 &&
        is_date(name.substr(nightly.size(), 10))) {
        return ReleaseVersion{Nightly{std::string(name.substr(nightly.size(), 10))}};
    }
    if (!name.starts_with('v')) return std::nullopt;
    name.remove_prefix(1);

    // Only the first dash splits: "1.0.0-rc-1" has the pre-release "rc-1".
    const auto dash = name.find('-');
    const auto core = name.substr(0, dash);
    std::optional<std::string_view> pre;
    if (dash != std::string_view::npos) pre = name.substr(dash + 1);

    std::vector<std::uint64_t> numbers;
    for (const auto piece : split(core, '.')) {
        const auto number = parse_number(piece);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    // A first number of 1000 or more, as in v2024.1.2, makes the name Numbers instead.
    if (numbers.size() == 3 && numbers[0] < 1000) {
        Semantic semantic{numbers[0], numbers[1], numbers[2], {}, !pre.has_value()};
        if (pre) {
            for (const auto piece : split(*pre, '.')) {
                // Also refuses a bare trailing dash: "v1.0.0-" has a pre-release of one empty
                // piece.
                if (piece.empty()) return std::nullopt;
                if (const auto number = parse_number(piece))
                    semantic.pre_release.emplace_back(*number);
                else
                    semantic.pre_release.emplace_back(std::string(piece));
            }
        }
        return ReleaseVersion{std::move(semantic)};
    }
    // A pre-release part is accepted only on the three-number form, so "v1.2-rc1" has no version.
    if (pre) return std::nullopt;
    return ReleaseVersion{Numbers{std::move(numbers)}};
}

bool is_newer_release(std::string_view a, std::string_view b) {
    return compare(ReleaseVersion::parse(a), ReleaseVersion::parse(b)) > 0;
}

// Unlike `is_newer_release`, a tie under different names counts as available, such as two
// nightlies of one date. A candidate without a version is never offered.
bool is_update_available(std::string_view candidate, std::string_view installed) {
    if (candidate == installed) return false;
    if (!ReleaseVersion::parse(candidate)) return false;
    return !is_newer_release(installed, candidate);
}

// Newest first, the order in which `prune_old` skips the first `keep` entries. Ties go by
// descending text, so two different names never rank equal and the sorted order is fixed.
bool release_sorts_before(std::string_view a, std::string_view b) {
    const auto order = compare(ReleaseVersion::parse(a), ReleaseVersion::parse(b));
    if (order != 0) return order > 0;
    return a > b;
}

}  // namespace velmora::server::update
