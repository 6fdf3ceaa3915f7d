// Look-ups in the command table.
#include "velmora/ctl/commands.hpp"

#include <array>

namespace velmora::ctl::commands {

std::string_view group_title(CommandGroup group) {
    // The enumerator's value is the index, so titles must stay in CommandGroup order, and the
    // value must be below group_count because operator[] checks nothing.
    static constexpr std::array<std::string_view, group_count> titles{
        "Session",          "Observe (JSON state)",    "Move and look",
        "Act on the world", "Screens, menus and chat", "Multiplayer, LAN and friends",
        "World and cheats", "Scripting and benchmarks"};
    return titles[static_cast<std::size_t>(group)];
}

// Scans the rows in order for an exact, case-sensitive match; callers must test for null.
const CommandSpec* find_command(std::string_view word) {
    for (const auto& row : table())
        if (row.name == word) return &row;
    return nullptr;
}

std::string usage_line(std::string_view word) {
    // An unknown word comes back alone, without the program name.
    if (const auto* row = find_command(word)) return "velmora-ctl " + std::string(row->usage);
    return std::string(word);
}

}  // namespace velmora::ctl::commands
