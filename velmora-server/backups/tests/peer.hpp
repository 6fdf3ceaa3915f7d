// Shared by the backup and restore tests: a small server folder and Python's zipfile.
#pragma once

#include <filesystem>
#include <string>

#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::backups::test {

inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline testing::ProcessResult zip_peer(const std::string& verb, const std::filesystem::path& path) {
    return testing::run_process(
        {python(), std::string(VELMORA_TEST_DATA) + "/zip_peer.py", verb, path.string()});
}

// A world with folders, a session.lock in two places and an empty folder, and three of the
// six settings files.
inline void make_server(const std::filesystem::path& dir, const std::string& world = "world") {
    namespace fs = std::filesystem;
    const fs::path w = dir / world;
    fs::create_directories(w / "region");
    fs::create_directories(w / "DIM-1" / "region");
    fs::create_directories(w / "advancements");
    fs::create_directories(w / "empty");
    testing::write_file(w / "level.dat", "level data");
    testing::write_file(w / "session.lock", "lock");
    testing::write_file(w / "region" / "r.0.0.mca", std::string(20000, 'r'));
    testing::write_file(w / "region" / "r.-1.0.mca", std::string(3000, 's'));
    testing::write_file(w / "DIM-1" / "region" / "r.0.0.mca", "nether");
    testing::write_file(w / "DIM-1" / "session.lock", "lock");
    testing::write_file(w / "advancements" / "a.json", "{}");
    testing::write_file(dir / "server.toml", "[world]\nname = \"" + world + "\"\n");
    testing::write_file(dir / "ops.json", "[]");
    testing::write_file(dir / "banned-ips.json", "[]");
    fs::create_directories(dir / ".velmora");
    testing::write_file(dir / ".velmora" / "api.json", "{\"token\":\"secret\"}");
}

}  // namespace velmora::server::backups::test
