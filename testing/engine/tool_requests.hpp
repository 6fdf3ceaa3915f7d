// What the test engine answers to velmora-ctl: "hello", "status" and "quit" by default, and
// any request line a scenario scripts, as a JSON reply or as raw bytes (no line feed, two
// lines, bytes that are not UTF-8, silence). A scenario can also keep the engine running
// without a console, as it runs when velmora-ctl launch starts it with standard input closed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::test_engine {

struct ToolScenario {
    // Request line -> the JSON reply, sent as one line.
    std::map<std::string, nlohmann::json> replies;
    // Request line -> bytes sent exactly; without a final line feed the connection is closed
    // after them. None: the request is never answered.
    std::map<std::string, std::optional<std::string>> raw_replies;
    // "stdin": console lines from standard input (its end stops the engine); "none": no
    // console, the engine runs until "quit" or exit_after_ms.
    std::string console = "stdin";
};

// The scenario fields read here.
[[nodiscard]] const std::set<std::string>& tool_fields();
// Reads them; throws nlohmann's exceptions on a value of the wrong type.
void load_tool_fields(const nlohmann::json& doc, ToolScenario& into);

struct ToolAnswer {
    enum class Kind { bytes, silent } kind = Kind::bytes;
    std::string bytes;  // sent exactly
    bool close_after = false;
    bool exit_after = false;  // the engine ends once the answer is sent
};

// The answer to one request line after the auth, or none when the line is not the tool's.
[[nodiscard]] std::optional<ToolAnswer> tool_answer(const ToolScenario& scenario,
                                                    const std::string& line);

}  // namespace velmora::test_engine
