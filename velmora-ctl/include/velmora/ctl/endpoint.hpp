// Where the game's control endpoint is and how the tool gets in: the endpoint file the game
// writes ("port" and "token"), a TCP connection to 127.0.0.1 on that port, and the token
// presented once. The token is a secret: it is never printed or kept beyond the exchange.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"
#include "velmora/platform/socket.hpp"

namespace velmora::ctl {

// $VELMORA_CONTROL when set (even empty), else velmora-control.json in the temporary folder.
[[nodiscard]] std::filesystem::path control_endpoint();

// The system's text for an error, as the tool words it: "description (os error N)".
[[nodiscard]] std::string os_error_text(std::error_code code);

// Reads the endpoint file, connects and authenticates. The file must belong to this user and
// be closed to writes by others: anyone else's file could point the tool at their own
// listener. Connecting and the token's answer each wait at most `wait`. Errors: a system
// error, "not a control endpoint file", "the game refused the token: …", or a refusal of the
// file's owner or permissions.
[[nodiscard]] std::expected<platform::Socket, core::Error> open_endpoint_file(
    const std::filesystem::path& endpoint, std::chrono::milliseconds wait);

}  // namespace velmora::ctl
