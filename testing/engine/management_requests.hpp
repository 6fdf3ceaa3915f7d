// What the test engine answers to the server's "management N {...}" requests: settings kept
// in memory (a set is answered with the value, a get with the last set or null), game rules,
// and allowlist changes written to whitelist.json in the working folder as the game would.
// Other list changes are answered {"ok":true}; a scenario's `replies` script refusals.
#pragma once

#include <optional>
#include <string>

namespace velmora::test_engine {

// The reply line for a management request, none when `line` is not one.
[[nodiscard]] std::optional<std::string> management_answer(const std::string& line);

}  // namespace velmora::test_engine
