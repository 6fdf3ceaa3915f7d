// The test engine's answers to velmora-ctl's requests.
#include "tool_requests.hpp"

#include "velmora/platform/file.hpp"

namespace velmora::test_engine {

// Picks what goes back for one request line, with scripted answers placed ahead of the built-in
// ones. load_tool_fields copies the keys named here from the scenario JSON into a ToolScenario,
// and tool_answer then looks the line up there by exact match. The result only describes the
// answer: closing the connection or ending the engine is left to the caller, through the flags.
const std::set<std::string>& tool_fields() {
    static const std::set<std::string> fields{"replies", "raw_replies", "console"};
    return fields;
}

void load_tool_fields(const nlohmann::json& doc, ToolScenario& into) {
    if (const auto found = doc.find("replies"); found != doc.end()) {
        for (const auto& [line, reply] : found->items()) into.replies[line] = reply;
    }
    if (const auto found = doc.find("raw_replies"); found != doc.end()) {
        for (const auto& [line, bytes] : found->items()) {
            // A JSON null keeps its key in the map with no value, so tool_answer finds it and
            // stays silent instead of falling through to the built-in replies.
            into.raw_replies[line] =
                bytes.is_null() ? std::nullopt : std::optional(bytes.get<std::string>());
        }
    }
    if (const auto found = doc.find("console"); found != doc.end())
        into.console = found->get<std::string>();
}

std::optional<ToolAnswer> tool_answer(const ToolScenario& scenario, const std::string& line) {
    if (const auto raw = scenario.raw_replies.find(line); raw != scenario.raw_replies.end()) {
        if (!raw->second) return ToolAnswer{ToolAnswer::Kind::silent, {}, false, false};
        return ToolAnswer{ToolAnswer::Kind::bytes, *raw->second, !raw->second->ends_with('\n'),
                          false};
    }
    const auto json_line = [](const nlohmann::json& value) {
        return ToolAnswer{ToolAnswer::Kind::bytes, value.dump() + "\n", false, false};
    };
    // Comes before the built-in lines, so a scripted "quit" reply leaves exit_after false and does
    // not ask the engine to end.
    if (const auto reply = scenario.replies.find(line); reply != scenario.replies.end())
        return json_line(reply->second);
    if (line == "hello")
        return json_line({{"protocol", "0.1.3"},
                          {"release", "test-engine"},
                          {"features", {"session", "observe"}}});
    if (line == "status")
        return json_line({{"screen", "playing"},
                          {"dimension", "minecraft:overworld"},
                          {"creative", false},
                          {"terrain_loading", false},
                          {"ticks", 1200},
                          {"fps", 60.5},
                          {"pid", platform::process_id()}});
    if (line == "quit") {
        auto answer = json_line({{"ok", true}});
        answer.exit_after = true;
        return answer;
    }
    // No value means the line is not the tool's, which differs from a silent answer.
    return std::nullopt;
}

}  // namespace velmora::test_engine
