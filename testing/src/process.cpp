// Test-only process runner. Standard streams go through temporary files, which keeps it free
// of pipe dead-locks when a peer writes a lot before reading its input.
#include "velmora/testing/process.hpp"

#include <cstdlib>
#include <filesystem>

#include "velmora/testing/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// Runs a child program to its end and hands back its exit code and both output streams, and looks
// programs up on PATH. run_java only builds a command line and passes it to run_process, which
// writes the input to a file, starts the child on three files, waits, then reads the outputs. The
// files live in a TempDir that goes away on return. On Windows nothing is started and the result
// stays at its defaults.
extern char** environ;
#endif

namespace velmora::testing {

namespace fs = std::filesystem;

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view input) {
    ProcessResult result;
#ifdef _WIN32
    (void)argv;
    (void)input;
    return result;
#else
    TempDir dir;
    const auto in_path = dir / "stdin";
    const auto out_path = dir / "stdout";
    const auto err_path = dir / "stderr";
    // The input file must exist before the spawn, since the child opens it read-only without
    // O_CREAT.
    write_file(in_path, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. Its other entries point into argv's strings,
    // so argv has to stay unchanged until the spawn returns.
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    // A signal can interrupt waitpid, so the wait is repeated. The outputs are read only after it,
    // when the child has finished writing.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit status and reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
#endif
}

bool have_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        // For the last entry colon is npos, and substr then takes all that is left.
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        std::error_code ec;
        if (!dir.empty() && fs::exists(fs::path(dir) / fs::path(name), ec)) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

ProcessResult run_java(const std::string& classpath, const std::string& main_class,
                       const std::vector<std::string>& args, std::string_view input) {
    // The JVM's own warnings (a thread it could not start on a loaded machine) go to standard
    // error, never into the answers a test reads from standard output.
    std::vector<std::string> argv{"java",
                                  "-Xshare:auto",
                                  "-Xlog:all=warning:stderr",
                                  "-XX:TieredStopAtLevel=1",
                                  "-Dfile.encoding=UTF-8",
                                  "-cp",
                                  classpath,
                                  main_class};
    // Arguments after the main class go to the Java program; placed before it, they would be read
    // as JVM options.
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

}  // namespace velmora::testing
