// Checking a prepared game files folder, and that the game program can start at all.
#include "velmora/server_launch/prepared_files.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/unreachable.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/platform/joinable_thread.hpp"
#include "velmora/platform/process.hpp"
#include "velmora/protocol/utf8_lenient.hpp"
#include "velmora/server_files/json.hpp"

namespace velmora::server_launch {

namespace {

namespace fs = std::filesystem;

// Enough for any loader message; the rest of a flood is read and dropped.
constexpr std::size_t stderr_capture_limit = 64 * 1024;

// Follows links and does not throw: a link to a file passes, while a dangling link, a folder or a
// failed query gives false.
bool is_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// One entry is enough, so the folder is not walked. A missing or unreadable folder sets the error
// code and counts as empty.
bool has_any_entry(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it != fs::directory_iterator();
}

// Folds A-Z alone, independent of the locale: 'A' is 65 and 65 + 32 = 97 is 'a'. That is enough
// for hex digests; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns a view into `text`, which must outlive it. For "  ab\r" the first kept index is 2 and
// the last 3, so the length is 3 - 2 + 1 = 2. Blank text gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// Begins with a line break because check_game_starts appends it straight to its one-line message.
constexpr std::string_view library_hint =
    "\nThe full game needs ALSA's and udev's libraries (libasound.so.2, libudev.so.1). Install the "
    "server build, "
    "which needs neither (packaging/server/install.sh picks it on Linux), or the libraries:\n"
    "  Debian, Ubuntu: sudo apt install libasound2 libudev1   (Ubuntu 24.04 and later: "
    "libasound2t64)\n"
    "  Fedora, RHEL: sudo dnf install alsa-lib systemd-libs\n"
    "  Arch: sudo pacman -S alsa-lib systemd-libs\n"
    "  NixOS: enable programs.nix-ld with alsa-lib and udev in its libraries";

}  // namespace

// Hashes the file piece by piece, so memory use does not grow with its size, and returns lowercase
// hex.
std::expected<std::string, std::error_code> file_sha256_hex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that fails to open doesn't say why, so the file system is asked. If it finds
    // nothing wrong with the path, the file is there but can't be opened, which is reported as a
    // permission error.
    if (!in) {
        std::error_code ec;
        (void)fs::status(path, ec);
        return std::unexpected(ec ? ec : std::make_error_code(std::errc::permission_denied));
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        VELMORA_UNREACHABLE("SHA-256 is not available");
    std::array<char, 8192> piece{};
    // The last read usually comes up short and ends the loop, yet its bytes still count, hence the
    // look at gcount. A file of 10000 bytes arrives as 8192 and then 1808.
    while (in) {
        in.read(piece.data(), piece.size());
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the end and fail flags but not the bad one, so this tells a real read
    // error from a normal finish.
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    // Two digits per byte with a leading zero: 10 becomes "0a", and the 32 bytes of a SHA-256
    // become 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Gathers the problems instead of stopping at the first, so one run shows the operator the whole
// list.
std::expected<void, core::Error> check_prepared_files(const fs::path& folder) {
    std::vector<std::string> problems;
    for (const char* name : {"facts.json", "block-tags.json", "registries.json", "commands.json"})
        if (!is_file(folder / name)) problems.push_back(fmt::format("{} is missing", name));

    auto text = platform::read_whole_file(folder / "velmora-resources.json");
    if (!text) {
        problems.push_back(
            fmt::format("velmora-resources.json: {}", core::system_error_text(text.error())));
    } else if (auto manifest = server_files::json::parse(*text, true); !manifest) {
        problems.push_back(
            fmt::format("velmora-resources.json is not valid JSON ({})", manifest.error().message));
    } else {
        // Runs just when the manifest was read and parsed, since the expected checksums come from
        // it.
        for (const auto& [file, member] : {std::pair{"facts.json", "facts_sha256"},
                                           std::pair{"block-tags.json", "block_tags_sha256"}}) {
            const auto* expected = manifest->find(member);
            const auto* digest = expected != nullptr ? expected->as_string() : nullptr;
            // A manifest without this checksum as a string gives nothing to compare with, so the
            // file is passed over without a complaint.
            if (digest == nullptr) continue;
            auto actual = file_sha256_hex(folder / file);
            // A missing file is already on the list from the first loop and is not reported a
            // second time.
            if (!actual) continue;
            // The computed digest is lowercase; the manifest's may be written either way.
            if (!equal_ignoring_ascii_case(*actual, *digest))
                problems.push_back(fmt::format(
                    "{} is not the file the preparation wrote (checksum differs)", file));
        }
    }
    for (const char* sub : {"assets/minecraft/font", "assets/minecraft/textures"})
        if (!has_any_entry(folder / sub))
            problems.push_back(fmt::format("{} is missing or empty", sub));

    if (problems.empty()) return {};
    std::string message =
        fmt::format("the prepared game files in {} are incomplete or damaged:", folder.string());
    for (const auto& problem : problems) message += "\n  " + problem;
    message +=
        "\nPrepare them again with `velmora-prepare --prepare --server-jar PATH` (or the "
        "launcher), or copy the "
        "whole prepared folder to the server again.";
    return std::unexpected(core::Error(message));
}

// Starts the game with `--help` and takes a successful exit within `timeout` as proof that it can
// load. A thread collects stderr while this one polls; then the group is killed, the thread joined
// and the result turned into a message.
std::expected<void, core::Error> check_game_starts(const fs::path& program, platform::Clock& clock,
                                                   std::chrono::nanoseconds timeout) {
    platform::ProcessLaunch invocation;
    invocation.program = program;
    invocation.args = {"--help"};
    // With stdout discarded, stderr is the one pipe that needs draining.
    invocation.stdin_mode = platform::StreamMode::null;
    invocation.stdout_mode = platform::StreamMode::null;
    invocation.stderr_mode = platform::StreamMode::pipe;
    // Its own group, so whatever it starts goes with it when the check ends it.
    invocation.creation_flags = platform::create_new_process_group;
    // On Windows a console program started without a console would open a window of its own; the
    // flag prevents that.
    if (!platform::has_own_console_window())
        invocation.creation_flags |= platform::create_no_window;
    auto child = platform::Child::spawn(invocation);
    if (!child)
        return std::unexpected(
            core::Error(fmt::format("the game ({}) can't start: {}", program.string(),
                                    core::system_error_text(child.error()))));

    // Written by the reader thread alone until it is joined, so it needs no lock. The thread holds
    // a reference to it, so once the thread runs, no path may return before the join.
    std::string captured;
    // Reading has to go on while the child runs: a child that fills the pipe would block on
    // writing, not exit, and be taken for one that hangs.
    auto started = platform::start_joinable_thread(
        "game-check",
        [&captured, pipe = std::make_shared<platform::PipeReader>(std::move(child->stderr_pipe))] {
            std::array<std::byte, 8192> buffer{};
            for (;;) {
                auto n = pipe->read_some(buffer);
                if (!n || *n == 0) return;
                // Room left under the 65536-byte cap. With 60000 bytes held and 8192 read, 5536
                // are kept; after that the room is 0 and reading continues without storing.
                const std::size_t room =
                    stderr_capture_limit - std::min(stderr_capture_limit, captured.size());
                captured.append(reinterpret_cast<const char*>(buffer.data()), std::min(room, *n));
            }
        });
    // Without a reader the check can't go on, so the child is killed and then waited for, which
    // leaves no zombie behind.
    if (!started) {
        (void)child->kill_group();
        (void)child->wait();
        return std::unexpected(
            core::Error(fmt::format("the game ({}) can't start: {}", program.string(),
                                    core::system_error_text(started.error()))));
    }
    std::thread reader = std::move(*started);

    const auto deadline = clock.now() + timeout;
    std::optional<platform::ExitStatus> status;
    bool timed_out = false;
    for (;;) {
        // Polled before the deadline is looked at, so a child that has just finished counts as
        // finished, and even a zero timeout gets one poll.
        auto polled = child->try_wait();
        if (!polled) {
            (void)child->kill_group();
            (void)child->wait();
            reader.join();
            return std::unexpected(
                core::Error(fmt::format("the game ({}) can't start: {}", program.string(),
                                        core::system_error_text(polled.error()))));
        }
        if (*polled) {
            status = *polled;
            break;
        }
        if (clock.now() >= deadline) {
            timed_out = true;
            break;
        }
        clock.sleep_for(std::chrono::milliseconds(20));
    }
    // Anything it left running (holding the pipe open) goes too.
    (void)child->kill_group();
    // The kill above comes first, or this wait could last as long as the hung game. The fallback
    // status goes unread, because a timeout returns before the status is examined.
    if (timed_out) status = child->wait().value_or(platform::ExitStatus{});
    // Ends once the pipe has no writer left, which is why the group is killed before it. From here
    // on `captured` is complete and belongs to this thread.
    reader.join();

    if (timed_out)
        return std::unexpected(core::Error(fmt::format(
            "the game ({}) can't start: `--help` did not finish within {} seconds, so it was "
            "stopped",
            program.string(), std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
    // The exit status alone decides; warnings on stderr do not fail a game that exited with
    // success.
    if (status->success()) return {};

    std::string message = fmt::format("the game ({}) can't start", program.string());
    if (status->code)
        message += fmt::format(" (exit status {})", *status->code);
    else
        message += fmt::format(" (ended by signal {})", status->signal);
    // The capture may hold invalid bytes or be cut inside a character at the cap, so it is decoded
    // leniently. The views below point into `text`, which has to stay alive until the message is
    // built.
    const std::string text = protocol::decode_utf8_lenient(captured);
    std::string_view rest = text;
    std::string_view first_line;
    // Finds the first line that isn't blank: "\n  \nerror: x\r\n" gives "error: x". With no such
    // line the message ends after the exit status.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty()) {
            first_line = line;
            break;
        }
    }
    if (!first_line.empty()) {
        message += ": ";
        message += first_line;
    }
    // Matches the Linux loader's wording, as in "error while loading shared libraries:
    // libasound.so.2: ...". Another missing library gets the plain message, since the hint would
    // not help there.
    if (first_line.find("error while loading shared libraries") != std::string_view::npos &&
        (first_line.find("libasound") != std::string_view::npos ||
         first_line.find("libudev") != std::string_view::npos))
        message += library_hint;
    return std::unexpected(core::Error(message));
}

}  // namespace velmora::server_launch
