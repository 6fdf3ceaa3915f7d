// The tests' code host: code_host.py beside it serving a folder on a loopback port, with releases
// published into it and SHA256SUMS signed by an Ed25519 key that `openssl genpkey` made.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/platform/process.hpp"
#include "velmora/server/update/release_lookup.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::update::testing_host {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::run_process;
using velmora::testing::write_file;

// An Ed25519 key pair in `dir`, made and used by the openssl program.
struct SigningKey {
    fs::path pem;
    std::string public_base64;  // the raw 32-byte key

    static SigningKey make(const fs::path& dir, const std::string& name) {
        SigningKey key{dir / (name + ".pem"), {}};
        const auto made =
            run_process({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.pem.string()});
        if (made.exit_code != 0) throw std::runtime_error("openssl genpkey: " + made.err);
        const auto der =
            run_process({"openssl", "pkey", "-in", key.pem.string(), "-pubout", "-outform", "DER"});
        // The DER form ends in the 32 key bytes.
        write_file(dir / (name + ".raw"), der.out.substr(der.out.size() - 32));
        key.public_base64 = base64_of(dir / (name + ".raw"));
        return key;
    }
    // One line of a .sig file: the signature of `message`, in base64.
    [[nodiscard]] std::string sign(const fs::path& dir, const std::string& message) const {
        write_file(dir / "message", message);
        const auto signed_ =
            run_process({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem.string(), "-in",
                         (dir / "message").string(), "-out", (dir / "signature").string()});
        if (signed_.exit_code != 0) throw std::runtime_error("openssl pkeyutl: " + signed_.err);
        return base64_of(dir / "signature");
    }
    static std::string base64_of(const fs::path& file) {
        auto out = run_process({"openssl", "base64", "-A", "-in", file.string()}).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

inline std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
    write_file(scratch, bytes);
    const auto out = run_process({"sha256sum", scratch.string()}).out;
    return out.substr(0, 64);
}

// A zip of NAME=TEXT entries made by Python's zipfile (a NAME ending in "@" is a link).
inline void make_zip(const fs::path& out, const std::vector<std::string>& entries) {
    std::vector<std::string> argv{"python3", VELMORA_MAKE_ZIP_SCRIPT, out.string()};
    argv.insert(argv.end(), entries.begin(), entries.end());
    const auto made = run_process(argv);
    if (made.exit_code != 0) throw std::runtime_error("make_zip.py: " + made.err);
}

class CodeHost {
  public:
    static constexpr const char* repository = "velmora/velmora";
    static constexpr const char* archive = "velmora-linux-x64.zip";

    CodeHost() {
        fs::create_directories(dir_ / "files");
        platform::ProcessLaunch launch;
        launch.program = "/usr/bin/env";
        launch.args = {"python3", VELMORA_CODE_HOST_SCRIPT, dir_.path().string()};
        launch.stderr_mode = platform::StreamMode::inherit;
        auto child = platform::Child::spawn(launch);
        if (!child) throw std::runtime_error("python3: " + child.error().message());
        child_ = std::move(*child);
        std::string line;
        std::byte c;
        while (line.find('\n') == std::string::npos) {
            auto got = child_.stdout_pipe.read_some(std::span(&c, 1));
            if (!got || *got == 0) throw std::runtime_error("the code host did not start");
            line.push_back(static_cast<char>(c));
        }
        port_ = std::stoi(line.substr(5));
        key = SigningKey::make(dir_.path(), "release");
    }
    ~CodeHost() {
        child_.stdin_pipe.close();
        (void)child_.kill();
        (void)child_.wait();
    }
    CodeHost(const CodeHost&) = delete;
    CodeHost& operator=(const CodeHost&) = delete;

    [[nodiscard]] std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

    // The look-up's view of this host, trusting `keys` (the host's own key by default).
    [[nodiscard]] update::CodeHost view(std::optional<std::string> keys = {}) const {
        update::CodeHost host;
        host.api_base = base();
        host.repository = repository;
        host.release_keys = keys ? *keys : key.public_base64 + "\n";
        host.archive_names = {"velmora-linux-x64.tar.gz", archive};
        host.http.connect_timeout = std::chrono::seconds(10);
        host.http.idle_timeout = std::chrono::seconds(1);
        return host;
    }

    // Publishes a release: its answer under the tag (and as latest when asked), and each
    // asset under /dl/<tag>/<name>.
    void publish(const std::string& tag, const std::map<std::string, std::string>& assets,
                 const std::string& title = "", bool latest = false,
                 std::optional<std::string> tag_name = {}) {
        nlohmann::json answer{{"tag_name", tag_name.value_or(tag)},
                              {"name", title},
                              {"assets", nlohmann::json::array()}};
        for (const auto& [name, bytes] : assets) {
            write(fmt::format("dl/{}/{}", tag, name), bytes);
            answer["assets"].push_back(
                {{"name", name}, {"browser_download_url", asset_url(tag, name)}});
        }
        write(fmt::format("repos/{}/releases/tags/{}", repository, tag), answer.dump());
        if (latest) write(fmt::format("repos/{}/releases/latest", repository), answer.dump());
    }
    [[nodiscard]] std::string asset_url(const std::string& tag, const std::string& name) const {
        return fmt::format("{}/dl/{}/{}", base(), tag, name);
    }
    // SHA256SUMS for the archive bytes and its signature line for `version`.
    [[nodiscard]] std::string sums_for(const std::string& bytes) const {
        return sha256_of(bytes, dir_ / "scratch") + "  " + archive + "\n";
    }
    [[nodiscard]] std::string sign(const std::string& version, const std::string& sums) const {
        return key.sign(dir_.path(), update::signed_message_prefix(version) + sums) + "\n";
    }
    // A regular release of `archive_bytes`, signed.
    void publish_signed(const std::string& tag, const std::string& archive_bytes,
                        bool latest = false) {
        const auto sums = sums_for(archive_bytes);
        publish(
            tag,
            {{archive, archive_bytes}, {"SHA256SUMS", sums}, {"SHA256SUMS.sig", sign(tag, sums)}},
            "", latest);
    }
    // A status, "stall" or "cut" for a path.
    void fault(const std::string& path, nlohmann::json what) {
        faults_[path] = std::move(what);
        write_file(dir_ / "faults.json", faults_.dump());
    }
    // Each request's path, User-Agent and Accept, a line each; empty before the first.
    [[nodiscard]] std::string requests() const {
        return fs::exists(dir_ / "requests.log") ? read_file(dir_ / "requests.log") : "";
    }
    [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

    SigningKey key;

  private:
    void write(const std::string& path, const std::string& bytes) {
        const auto file = dir_ / "files" / path;
        fs::create_directories(file.parent_path());
        write_file(file, bytes);
    }

    velmora::testing::TempDir dir_;
    platform::Child child_;
    int port_ = 0;
    nlohmann::json faults_ = nlohmann::json::object();
};

}  // namespace velmora::server::update::testing_host
