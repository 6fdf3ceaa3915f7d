// What the list commands accept as a player name or an address. A name is what the game
// lets players be called, so a target selector (@a, @p) never slips into a command that
// would then reach every player; an address is the whole text of one IPv4 or IPv6 address.
#pragma once

#include <string_view>

namespace velmora::server::admin {

// 1 to 16 of A-Z, a-z, 0-9 and _.
[[nodiscard]] bool is_player_name(std::string_view text);

// Four decimal numbers 0 to 255 (no leading zero) joined by dots, or the usual IPv6 text
// (hexadecimal groups, "::" once for a run of zero groups, optionally ending in IPv4).
[[nodiscard]] bool is_ip_address(std::string_view text);

}  // namespace velmora::server::admin
