// Which of two release names is newer: tags such as v1.4.2, date tags such as v2026.10.13.1,
// and Nightly names such as nightly-2026-11-02-3f9a1c7. Pure text logic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::server::update {

struct ReleaseVersion {
    // "v" and dot-separated numbers that are not a semantic version (v2026.10.13.1).
    struct Numbers {
        std::vector<std::uint64_t> values;
    };
    // "v", three numbers (major below 1000), optionally "-" and dot-separated identifiers.
    struct Semantic {
        std::uint64_t major = 0;
        std::uint64_t minor = 0;
        std::uint64_t patch = 0;
        std::vector<std::variant<std::uint64_t, std::string>> pre_release;
        bool full_release = true;
    };
    // "nightly-" and a ten-character date.
    struct Nightly {
        std::string date;
    };

    // The kinds in ascending order: a later kind is newer than any of an earlier one.
    std::variant<Numbers, Semantic, Nightly> kind;

    // None when the name fits no kind.
    [[nodiscard]] static std::optional<ReleaseVersion> parse(std::string_view name);
};

// Whether name `a` is newer than name `b`; a name without a version is never newer, and any
// version is newer than it.
[[nodiscard]] bool is_newer_release(std::string_view a, std::string_view b);

// Whether installing `candidate` over `installed` is an update: any other parsable name that
// is not older (two Nightlies of one day count as an update).
[[nodiscard]] bool is_update_available(std::string_view candidate, std::string_view installed);

// Release names newest first: `a` before `b` when newer, the byte-greater name first when
// neither is. Sorts the folders a prune goes through.
[[nodiscard]] bool release_sorts_before(std::string_view a, std::string_view b);

}  // namespace velmora::server::update
