// Downloading a release archive: one pass that hashes each piece and writes it to the partial
// file, which becomes the archive only when the digest matches.
#include <fmt/format.h>

#include "release_crypto.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/path_text.hpp"
#include "velmora/server/update/release_archive.hpp"

namespace velmora::server::update {
namespace {

namespace fs = std::filesystem;

// The download streams the response into a `.part` file in `downloads` and hashes the same bytes
// on the way, so the archive is never read back. The order after the transfer matters: status,
// digest, sync, close, and only then the rename to the final name. Errors before the partial file
// exists return directly, and those after it go through `fail`. The partial name is fixed for each
// asset, so two downloads of one asset must not run at once in the same root.
std::string system_text(const fs::path& path, std::error_code ec) {
    return fmt::format("{}: {}", core::path_text(path), core::system_error_text(ec));
}

}  // namespace

std::expected<fs::path, std::string> download_release_archive(const CodeHost& host,
                                                              const fs::path& root,
                                                              const ReleaseInfo& release,
                                                              platform::DurableSteps& steps) {
    const auto downloads = root / "downloads";
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec) return std::unexpected(system_text(downloads, ec));
    const auto target = downloads / release.asset;
    const auto partial = downloads / (release.asset + ".part");
    // One left by an earlier attempt.
    if (fs::is_symlink(fs::symlink_status(partial, ec)) || fs::exists(partial, ec))
        (void)steps.unlink(partial);
    // Exclusive creation needs the name to be free. The link test above is there because `exists`
    // follows links and reports a dangling one as absent.
    auto file = steps.create_exclusive(partial, std::nullopt);
    if (!file) return std::unexpected(system_text(partial, file.error()));
    // Usable only once `file` holds an open file. It closes before unlinking because Windows may
    // refuse to delete a file that is still open.
    const auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
        (void)file->close();
        (void)steps.unlink(partial);
        return std::unexpected(std::move(text));
    };

    // A copy, since `host` is shared and const; its connect and idle time-outs stay in force when
    // the overall limit is lifted below.
    auto options = host.http;
    options.user_agent = "velmora-server";
    options.timeout = std::chrono::milliseconds(0);  // a large archive takes its time
    server_files::HttpClient client(options);
    Sha256 hash;
    // The callback can only return a bool, so the reason for a failed write is kept here. It is
    // looked at before `status`, so a full disk is reported as such and not as a download error.
    std::optional<std::error_code> write_failure;
    auto status = client.get_to(release.url, [&](std::span<const std::byte> piece) {
        hash.update(piece);
        if (auto written = steps.write(*file, piece); !written) {
            write_failure = written.error();
            return false;
        }
        return true;
    });
    if (write_failure) return fail(core::system_error_text(*write_failure));
    if (!status)
        return fail(fmt::format("downloading {}: {}", release.asset, status.error().message));
    if (*status < 200 || *status > 299)
        return fail(fmt::format("downloading {}: HTTP status {}", release.asset, *status));
    const auto digest = hash.hex_digest();
    // Compared as exact text, so the expected digest must be in lower case, as `hex_digest` writes
    // it.
    if (digest != release.sha256)
        return fail(fmt::format("{} doesn't match its SHA-256 (got {}, expected {}): not installed",
                                release.asset, digest, release.sha256));
    // On storage before its name says it is whole.
    if (auto synced = steps.sync(*file); !synced)
        return fail(core::system_error_text(synced.error()));
    // Closing can still report a failed write, so it comes before the rename.
    if (auto closed = file->close(); !closed) return fail(core::system_error_text(closed.error()));
    if (auto moved = steps.rename(partial, target); !moved)
        return fail(core::system_error_text(moved.error()));
    (void)steps.sync_folder(downloads);
    // The result of the folder sync is ignored: the archive already has its final name, so the
    // download counts as done.
    return target;
}

}  // namespace velmora::server::update
