// velmora-test-engine: stands in for velmora-client in tests and for trying `velmora-server
// run` without the game. It takes the game's arguments, writes its control endpoint, prints
// the game's start and stop lines and answers the console, all as a scenario file says
// (VELMORA_TEST_ENGINE_SCENARIO); without one it is a game that starts and stops cleanly.
#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture_writer.hpp"
#include "control_endpoint.hpp"
#include "game_output.hpp"
#include "game_side.hpp"
#include "scenario.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/protocol/crypto_startup.hpp"

namespace {

using namespace velmora::test_engine;
using Clock = std::chrono::steady_clock;

void sleep_ms(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void leave(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void record_start(const Scenario& scenario, int argc, char** argv, char** envp) {
    if (scenario.record.empty()) return;
    nlohmann::json doc{{"argv", nlohmann::json::array()}, {"env", nlohmann::json::object()}};
    for (int i = 0; i < argc; ++i) doc["argv"].push_back(argv[i]);
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        doc["env"][std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    std::error_code ec;
    doc["cwd"] = std::filesystem::current_path(ec).string();
    doc["pid"] = velmora::platform::process_id();
    auto temporary = scenario.record;
    temporary += ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << doc.dump(2) << '\n';
    std::filesystem::rename(temporary, scenario.record, ec);
}

// Writes the flood in large pieces and times each write, so the report shows how long the
// game would have been stuck on a full pipe.
void flood(const Scenario& scenario) {
    const std::string prefix = game_line_prefix("INFO");
    std::string line = prefix;
    if (line.size() < scenario.flood_line_bytes)
        line.append(scenario.flood_line_bytes - line.size(), 'x');
    line += '\n';
    std::string chunk;
    std::uint64_t blocked_total = 0;
    std::uint64_t blocked_max = 0;
    const auto started = Clock::now();
    const auto write_chunk = [&] {
        const auto before = Clock::now();
        std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fflush(stdout);
        const auto took = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
        blocked_total += took;
        blocked_max = std::max(blocked_max, took);
        chunk.clear();
    };
    for (std::uint64_t i = 0; i < scenario.flood_lines; ++i) {
        chunk += line;
        if (chunk.size() >= 16384) write_chunk();
    }
    if (!chunk.empty()) write_chunk();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
    if (!scenario.flood_report.empty()) {
        std::ofstream(scenario.flood_report, std::ios::trunc)
            << nlohmann::json{{"lines", scenario.flood_lines},
                              {"blocked_ns_total", blocked_total},
                              {"blocked_ns_max", blocked_max},
                              {"elapsed_ns", elapsed}}
                   .dump()
            << '\n';
    }
}

void print_start_output(const Scenario& scenario) {
    info("Starting minecraft server version 26.3");
    for (const auto& line : scenario.stdout_lines) write_line(stdout, line);
    for (const auto& line : scenario.stderr_lines) write_line(stderr, line);
    if (scenario.invalid_utf8)
        write_line(stdout, game_line_prefix("INFO") + "bad bytes \xff\xfe\xc3 end");
    if (scenario.huge_line_bytes > 0)
        write_line(stdout, std::string(scenario.huge_line_bytes, 'h'));
    if (scenario.flood_lines > 0) flood(scenario);
}

// Reads console lines until "stop" or the end of input.
void console_loop(const Scenario& scenario) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "stop" || line == "/stop") {
            if (scenario.on_stop == "ignore") {
                info("Ignoring stop");
                continue;
            }
            info("Stopping server");
            if (scenario.on_stop == "crash") std::abort();
            info("Saving worlds");
            leave(scenario.stop_exit);
        }
        info("Console: " + line);
    }
    // The supervisor went away: a real game would go on, but a test engine left behind is
    // only in the way, unless the test asks for the real game's way.
    if (scenario.on_end_of_input == "stay")
        for (;;) sleep_ms(1000);
    leave(scenario.stop_exit);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    velmora::protocol::start_crypto();
    const char* scenario_file = std::getenv("VELMORA_TEST_ENGINE_SCENARIO");
    auto loaded = load_scenario(scenario_file != nullptr ? scenario_file : "");
    if (!loaded) {
        fmt::print(stderr, "velmora-test-engine: scenario {}\n", loaded.error());
        return 2;
    }
    static const Scenario scenario = std::move(*loaded);
    record_start(scenario, argc, argv, envp);

    std::filesystem::path control_socket;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help") {
            std::puts(
                "velmora-test-engine: a stand-in for velmora-client in tests\n"
                "  --resources DIR --control-socket FILE [--transfers LIMITS] --dedicated --nogui");
            if (!scenario.help_wait_for_file.empty())
                while (!std::filesystem::exists(scenario.help_wait_for_file)) sleep_ms(5);
            if (!scenario.help_stderr.empty()) write_line(stderr, scenario.help_stderr);
            leave(scenario.help_exit);
        }
        if (arg == "--control-socket" && i + 1 < argc) control_socket = argv[++i];
    }

    if (!scenario.helper_pid_file.empty()) {
        // Backgrounded by a shell of the same process group, so only a group kill ends it.
        const std::string line = "sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" +
                                 scenario.helper_pid_file.string() + "'";
        if (std::system(line.c_str()) != 0) leave(1);
    }
    for (std::uint32_t i = 0; i < scenario.busy_threads; ++i) {
        std::thread([] {
            volatile std::uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }).detach();
    }
    if (scenario.exit_after_ms) {
        std::thread([] {
            sleep_ms(*scenario.exit_after_ms);
            info("Crashed by the scenario");
            leave(scenario.exit_code);
        }).detach();
    }
    if (!control_socket.empty() && !start_control_endpoint(scenario, control_socket)) {
        write_line(stderr, "velmora-test-engine: cannot listen on 127.0.0.1");
        return 1;
    }

    if (!start_game_side(scenario)) {
        write_line(stderr, "velmora-test-engine: cannot listen on the game port");
        return 1;
    }
    const auto started = Clock::now();
    print_start_output(scenario);
    if (std::string error; scenario.capture && !write_capture(*scenario.capture, error)) {
        write_line(stderr, "velmora-test-engine: " + error);
        return 1;
    }
    if (scenario.done_after_ms) {
        std::thread([started] {
            sleep_ms(*scenario.done_after_ms);
            const auto took = std::chrono::duration<double>(Clock::now() - started).count();
            info(fmt::format("Done ({:.3f}s)! For help, type \"help\"", took));
        }).detach();
    }
    if (scenario.tool.console == "none") {
        for (;;) sleep_ms(60'000);
    }
    console_loop(scenario);
}
