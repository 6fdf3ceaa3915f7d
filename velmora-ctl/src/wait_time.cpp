// Turning seconds into waits and time-outs, saturating instead of overflowing.
#include "velmora/ctl/wait_time.hpp"

#include <charconv>
#include <cmath>

namespace velmora::ctl {

std::optional<std::chrono::nanoseconds> wait_duration(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return std::chrono::nanoseconds(0);
    // A century is no limit in practice, and well inside what nanoseconds can count.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (seconds > longest) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e9)));
}

std::optional<std::uint32_t> receive_timeout_ms(double seconds) {
    if (std::isnan(seconds) || seconds < 0.001) seconds = 0.001;
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms <= 4294967295.0)) return std::nullopt;
    return static_cast<std::uint32_t>(ms < 1 ? 1 : ms);
}

std::optional<double> parse_seconds(std::string_view word) {
    if (word.empty()) return std::nullopt;
    std::string_view digits = word;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    // from_chars takes "nan(...)" too; a plain number has no parenthesis.
    if (digits.find('(') != std::string_view::npos) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace velmora::ctl
