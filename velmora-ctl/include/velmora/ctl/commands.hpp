// The static table of velmora-ctl's commands: its whole vocabulary. Help texts, usage lines
// in failure messages, the commands the tool carries out itself, the game-side words of the
// two alias commands and the MCP tools all come from it. It describes; it does not gate: a
// word that names no row is still sent to the game.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ctl::commands {

enum class ArgKind : std::uint8_t { integer, number, string, boolean, choice, text };

struct ArgSpec {
    ArgKind kind = ArgKind::string;
    std::span<const std::string_view> choices;  // the choice kind only
    std::string_view name;                      // the MCP property; the option word without "--"
    std::string_view help;
    bool required = false;
    bool option = false;  // "--name VALUE" (or "--name" for a boolean); else positional
};

struct ReplyField {
    std::string_view name;
    std::string_view type;  // a JSON type, alternatives joined by "|"
    std::string_view meaning;
};

// The eight help sections, in this order.
enum class CommandGroup : std::uint8_t {
    session,
    observe,
    move_and_look,
    act,
    screens,
    multiplayer,
    world,
    scripting
};
inline constexpr int group_count = 8;

[[nodiscard]] std::string_view group_title(CommandGroup group);

struct CommandSpec {
    std::optional<std::string_view> wire;  // words sent in place of the name
    std::string_view name;
    std::string_view usage;    // without the program name
    std::string_view summary;  // one line, no final full stop
    std::string_view detail;   // may be empty
    std::span<const std::string_view> examples;
    std::span<const ArgSpec> args;
    std::span<const ReplyField> replies;
    CommandGroup group = CommandGroup::session;
    bool mcp_tool = false;
    bool in_tool = false;  // carried out by velmora-ctl itself
};

// Every row, in table order.
[[nodiscard]] std::span<const CommandSpec> table();

// The first row whose name is exactly the word (case counts; wire texts are not names).
[[nodiscard]] const CommandSpec* find_command(std::string_view word);

// How failure messages write a command's usage: "velmora-ctl " and the row's usage, or the
// bare word when it names no row.
[[nodiscard]] std::string usage_line(std::string_view word);

}  // namespace velmora::ctl::commands
