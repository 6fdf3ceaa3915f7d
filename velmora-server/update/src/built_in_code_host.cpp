// The program's own code host: the public releases API, the project's repository, the
// release keys and the releases published before signing began.
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "velmora/platform/system_conventions.hpp"
#include "velmora/server/update/release_lookup.hpp"

namespace velmora::server::update {
namespace {

// One standard-base64 Ed25519 public key (32 bytes) a line, tried in order; empty lines and
// lines beginning with "#" are comments.
constexpr std::string_view release_keys = R"(# Velmora release keys
# No key is built in yet: until one is, only the releases of the table below install.
)";

// Tag, asset name and the asset's SHA-256, separated by white space; comments as above.
constexpr std::string_view presigned_releases = R"(# Releases published before signing
)";

std::vector<std::string> archive_names() {
    // The product word, the system and the processor.
    const auto stem =
        fmt::format("velmora-{}-{}", platform::system_name(), platform::processor_name());
    if constexpr (platform::is_windows) return {stem + ".zip"};
    return {stem + ".tar.gz", stem + ".zip"};
}

CodeHost make_built_in() {
    CodeHost host;
    host.api_base = "https://api.github.com";
    host.repository = "velmora/velmora";
    host.release_keys = release_keys;
    host.presigned_table = presigned_releases;
    host.is_built_in_repository = true;
    host.archive_names = archive_names();
    // No answer within these means a stalled peer, so an update never waits for ever.
    host.http.timeout = std::chrono::milliseconds(0);
    host.http.connect_timeout = std::chrono::seconds(30);
    host.http.idle_timeout = std::chrono::seconds(60);
    return host;
}

}  // namespace

const CodeHost& CodeHost::built_in() {
    static const CodeHost host = make_built_in();
    return host;
}

}  // namespace velmora::server::update
