// The capture summary: one pass over each list it reads, the root spans sorted only when
// there are two or more, and the name table built only when the phases line can appear.
#include "velmora/capture/summary.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "velmora/core/try.hpp"

namespace velmora::capture {

namespace {

// Turns a decoded capture into a few lines of text about its server side. summary_lines picks the
// first server-side span summary with unit 1 and passes it on as the tick data, or null when there
// is none. The header line is always written, while the health and phases lines are left out when
// their data is missing. All numbers are printed through fixed_decimal, which also gives NaN and
// the infinities a text.
constexpr std::string_view separator = " \u00b7 ";

// The separator goes in only once something has been written, so an empty list gives an empty
// string and a single part stands alone.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The IEEE 754 total order as a signed key: negative NaN < -inf < … < -0 < +0 < … < +inf < NaN.
std::int64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ std::int64_t{0x7fff'ffff'ffff'ffff} : bits;
}

struct Mean {
    double sum = 0;
    std::size_t count = 0;
    void add(double value) {
        sum += value;
        ++count;
    }
    // With a count of 0 this is 0/0, a NaN, so callers check that something was added first.
    [[nodiscard]] double value() const { return sum / static_cast<double>(count); }
};

std::string header_line(const Capture& capture, const SpanSummary* ticks) {
    std::string line = "dedicated server";
    // The first server-side start decides. Without one, or with a kind other than 2, the line
    // stays "dedicated server".
    const auto start = std::ranges::find(capture.start, server_side, &Start::side);
    if (start != capture.start.end() && start->kind == 2) line = "integrated server";
    const auto stop = std::ranges::find(capture.stop, server_side, &Stop::side);
    if (stop != capture.stop.end()) line += fmt::format(", {} s", fixed_decimal(stop->t, 1));
    if (ticks != nullptr) line += fmt::format(", {} ticks", ticks->count);
    return line;
}

void add_health_lines(const Capture& capture, std::vector<std::string>& lines) {
    Mean tps;
    Mean mspt;
    Mean cpu;
    const HealthSample* last = nullptr;
    for (const auto& sample : capture.health) {
        if (sample.side != server_side) continue;
        if (sample.tps) tps.add(*sample.tps);
        if (sample.mspt_avg) mspt.add(*sample.mspt_avg);
        // CPU is added for each server-side sample, so cpu has at least one value whenever `last`
        // is set.
        cpu.add(sample.cpu_process_cores);
        // Memory, players, chunks and entities are shown from the last server-side sample in list
        // order, not as means.
        last = &sample;
    }
    if (last == nullptr) return;
    std::vector<std::string> parts;
    if (tps.count > 0) parts.push_back(fmt::format("TPS {}/20", fixed_decimal(tps.value(), 1)));
    if (mspt.count > 0) {
        const double mean = mspt.value();
        // Starting from the mean keeps the printed max from falling below it: a mean of 50 with a
        // highest mspt_max of 45 prints 50. It also covers samples that have no mspt_max at all.
        double max = mean;
        for (const auto& sample : capture.health) {
            if (sample.side != server_side || !sample.mspt_max) continue;
            const double value = *sample.mspt_max;
            if (!std::isnan(value) && value > max) max = value;
        }
        parts.push_back(
            fmt::format("MSPT mean {} max {} ms", fixed_decimal(mean, 1), fixed_decimal(max, 1)));
    }
    if (!parts.empty()) lines.push_back("health  " + join(parts));
    // The eight spaces line up with the text after "health  ". This line is written even when
    // there is no TPS or MSPT to show.
    lines.push_back(
        fmt::format("        CPU {} cores{}RSS {} MB{}{} players{}{} chunks{}{} entities",
                    fixed_decimal(cpu.value(), 1), separator, fixed_decimal(last->rss_mb, 0),
                    separator, last->players, separator, last->chunks, separator, last->entities));
}

// Needs a nonzero ticks.count, which summary_lines checks, because the totals are divided by it.
void add_phases_line(const Capture& capture, const SpanSummary& ticks,
                     std::vector<std::string>& lines) {
    std::vector<const SpanTotal*> roots;
    for (const auto& span : ticks.spans)
        if (span.parent == 0) roots.push_back(&span);
    if (roots.empty()) return;
    if (roots.size() > 1) {
        // Sorts longest first, with equal times kept in capture order. Comparing the keys rather
        // than the doubles gives a valid ordering even with a NaN among them.
        std::ranges::stable_sort(roots, [](const SpanTotal* a, const SpanTotal* b) {
            return total_order_key(a->wall_ms) > total_order_key(b->wall_ms);
        });
    }
    // Cut only after sorting, so the five that remain are the longest.
    if (roots.size() > 5) roots.resize(5);
    std::unordered_map<std::uint32_t, std::string_view> names;
    for (const auto& entry : capture.strings)
        if (entry.side == server_side) names.insert_or_assign(entry.id, entry.text);
    std::vector<std::string> parts;
    const auto count = static_cast<double>(ticks.count);
    for (const auto* span : roots) {
        const auto name = names.find(span->name);
        parts.push_back(fmt::format("{} {}", name == names.end() ? "?" : name->second,
                                    fixed_decimal(span->wall_ms / count, 2)));
    }
    lines.push_back("phases  ms/tick: " + join(parts));
}

}  // namespace

std::string fixed_decimal(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The longest double in fixed notation has 309 integer digits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::vector<std::string> summary_lines(const Capture& capture) {
    const SpanSummary* ticks = nullptr;
    for (const auto& summary : capture.spans) {
        if (summary.side == server_side && summary.unit == 1) {
            ticks = &summary;
            break;
        }
    }
    std::vector<std::string> lines{header_line(capture, ticks)};
    add_health_lines(capture, lines);
    if (ticks != nullptr && ticks->count != 0) add_phases_line(capture, *ticks, lines);
    return lines;
}

std::expected<std::vector<std::string>, core::Error> summarize_capture(
    const std::filesystem::path& path, const ReadLimits& limits) {
    VELMORA_TRY_ASSIGN(const auto capture, read_capture(path, limits));
    return summary_lines(capture);
}

}  // namespace velmora::capture
