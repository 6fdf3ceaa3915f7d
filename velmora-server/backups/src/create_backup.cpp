// Writing one backup archive. The world's files are deflated on several threads at once and
// written in their order by this thread, so the archive is the same as a one-thread writer's
// and only faster; a window of files ahead and a byte budget bound the memory held. Files too
// large to hold are deflated here, streamed through the archive.
//
// Lock order: only Pipeline::mu exists.
#include <fmt/format.h>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "velmora/core/try.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/server/backups/backup.hpp"
#include "world_files.hpp"
#include "zip_writer.hpp"

namespace velmora::server::backups {
namespace {

namespace fs = std::filesystem;

// Files up to this size are deflated ahead on a worker; larger ones stream on the writer.
constexpr std::uint64_t held_file_limit = 64ull << 20;
constexpr std::uint64_t bytes_ahead_budget = 256ull << 20;
constexpr std::size_t read_chunk = 1 << 20;

core::Error system_text(std::error_code code) {
    return core::Error(core::system_error_text(code));
}

std::error_code last_errno() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

// Opens a world file for reading, with the "path: error" text on failure.
std::expected<std::ifstream, core::Error> open_world_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(core::file_error(path, last_errno()));
    return in;
}

std::expected<std::size_t, core::Error> read_some(std::ifstream& in, const fs::path& path,
                                                  std::span<std::uint8_t> buffer) {
    errno = 0;
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return std::unexpected(core::file_error(path, last_errno()));
    return static_cast<std::size_t>(in.gcount());
}

std::expected<DeflatedEntry, core::Error> deflate_file(const WorldFile& file) {
    VELMORA_TRY_ASSIGN(auto in, open_world_file(file.path));
    DeflatedEntry entry{file.entry_name, true, 0, 0, {}};
    entry.data.reserve(static_cast<std::size_t>(file.size / 3 + 1024));
    Deflater deflater;
    std::vector<std::uint8_t> buffer(
        std::min<std::uint64_t>(read_chunk, std::max<std::uint64_t>(file.size + 1, 8192)));
    for (;;) {
        VELMORA_TRY_ASSIGN(const std::size_t got, read_some(in, file.path, buffer));
        deflater.feed(std::span(buffer).first(got), got == 0, entry.data);
        if (got == 0) break;
    }
    entry.crc = deflater.crc();
    entry.size = deflater.size();
    return entry;
}

// Deflates the held files ahead of the writer, in a window that never runs too far ahead.
class Pipeline {
  public:
    explicit Pipeline(const std::vector<WorldFile>& files) : files_(files), results_(files.size()) {
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        window_ = 2 * workers;
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pipeline() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    [[nodiscard]] static bool held(const WorldFile& file) { return file.size <= held_file_limit; }

    // The entry of file i, once a worker has it; the writer then owns it.
    std::expected<DeflatedEntry, core::Error> take(std::size_t i) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return results_[i].has_value(); });
        auto result = std::move(*results_[i]);
        results_[i].reset();
        written_ = i + 1;
        bytes_ahead_ -= files_[i].size;
        cv_.notify_all();
        return result;
    }
    // The writer streams file i itself.
    void skip(std::size_t i) {
        std::lock_guard lock(mu_);
        written_ = i + 1;
        cv_.notify_all();
    }

  private:
    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mu_);
                for (;;) {
                    while (next_ < files_.size() && !held(files_[next_])) ++next_;
                    if (stopping_ || next_ >= files_.size()) return;
                    const bool in_window = next_ < written_ + window_;
                    const bool in_budget =
                        bytes_ahead_ + files_[next_].size <= bytes_ahead_budget ||
                        bytes_ahead_ == 0;
                    if (in_window && in_budget) break;
                    cv_.wait(lock);
                }
                i = next_++;
                bytes_ahead_ += files_[i].size;
            }
            auto entry = deflate_file(files_[i]);
            {
                std::lock_guard lock(mu_);
                results_[i].emplace(std::move(entry));
            }
            cv_.notify_all();
        }
    }

    const std::vector<WorldFile>& files_;
    std::size_t window_ = 2;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::optional<std::expected<DeflatedEntry, core::Error>>>
        results_;                    // guarded by mu_
    std::size_t next_ = 0;           // guarded by mu_
    std::size_t written_ = 0;        // guarded by mu_
    std::uint64_t bytes_ahead_ = 0;  // guarded by mu_
    bool stopping_ = false;          // guarded by mu_
};

std::expected<void, core::Error> write_world(ZipWriter& zip, const std::vector<WorldFile>& files) {
    Pipeline pipeline(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const WorldFile& file = files[i];
        if (Pipeline::held(file)) {
            VELMORA_TRY_ASSIGN(const DeflatedEntry entry, pipeline.take(i));
            if (auto added = zip.add(entry); !added)
                return std::unexpected(system_text(added.error()));
            continue;
        }
        pipeline.skip(i);
        VELMORA_TRY_ASSIGN(auto in, open_world_file(file.path));
        std::string failure;
        auto added = zip.add_streamed(
            file.entry_name, true,
            [&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::string> {
                auto got = read_some(in, file.path, buffer);
                if (!got) return std::unexpected(got.error().message);
                return *got;
            });
        if (!added) return std::unexpected(core::Error(added.error()));
    }
    return {};
}

std::expected<void, core::Error> write_archive(platform::DurableSteps& steps, platform::File& part,
                                               const fs::path& server_dir,
                                               const std::vector<WorldFile>& world) {
    ZipWriter zip(steps, part);
    VELMORA_TRY(write_world(zip, world));
    for (const std::string_view name : settings_files) {
        const fs::path path = server_dir / name;
        auto bytes = platform::read_whole_file(path);
        if (!bytes) {
            // A settings file the server does not have is no fault; one it cannot read is.
            if (platform::is_missing_file_error(bytes.error())) continue;
            return std::unexpected(core::file_error(path, bytes.error()));
        }
        DeflatedEntry entry{std::string(name), false, 0, 0, {}};
        Deflater deflater;
        deflater.feed(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true,
            entry.data);
        entry.crc = deflater.crc();
        entry.size = deflater.size();
        if (auto added = zip.add(entry); !added) return std::unexpected(system_text(added.error()));
    }
    if (auto finished = zip.finish(); !finished)
        return std::unexpected(system_text(finished.error()));
    if (auto synced = steps.sync(part); !synced)
        return std::unexpected(system_text(synced.error()));
    if (auto closed = part.close(); !closed) return std::unexpected(system_text(closed.error()));
    return {};
}

}  // namespace

std::expected<fs::path, core::Error> create_backup(const fs::path& server_dir,
                                                   const std::string& world_name,
                                                   const std::string& file_name,
                                                   platform::DurableSteps& steps) {
    const fs::path backups = server_dir / "backups";
    std::error_code ec;
    if (!fs::is_directory(backups, ec)) {
        if (!server_dir.empty() && !fs::exists(server_dir, ec))
            fs::create_directories(server_dir, ec);
        if (auto made = steps.make_folder(backups, fs::perms::owner_all);
            !made && made.error() != std::errc::file_exists)
            return std::unexpected(core::file_error(backups, made.error()));
    }
    const fs::path world = server_dir / world_name;
    // Without a world folder there is nothing worth keeping, and an automatic rotation that
    // counted such an archive would delete a good backup for it.
    if (!fs::is_directory(world, ec))
        return std::unexpected(core::Error(
            fmt::format("{}: no world folder to back up (`world.name` in server.toml names it)",
                        world.string())));
    const fs::path world_real = fs::canonical(world, ec);
    if (ec) return std::unexpected(core::file_error(world, ec));
    const fs::path backups_real = fs::canonical(backups, ec);
    if (ec) return std::unexpected(core::file_error(backups, ec));
    if (inside(backups_real, world_real))
        return std::unexpected(core::Error(
            fmt::format("{} must be outside the world {}", backups.string(), world.string())));

    const fs::path target = backups / file_name;
    const fs::path part_path = backups / (file_name + ".part");
    auto created = steps.create_exclusive(part_path, platform::owner_only_permissions);
    if (!created) return std::unexpected(core::file_error(part_path, created.error()));
    platform::File part = std::move(*created);
    const auto discard = [&](core::Error error) -> std::unexpected<core::Error> {
        (void)part.close();
        (void)steps.unlink(part_path);
        return std::unexpected(std::move(error));
    };
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (ec && ec != std::errc::no_such_file_or_directory)
        return discard(core::file_error(target, ec));
    if (exists)
        return discard(core::Error(fmt::format(
            "{} exists already; try another name or try again in a second", target.string())));

    auto world_files = list_world_files(world, world_name, world_real);
    if (!world_files) return discard(world_files.error());
    if (auto written = write_archive(steps, part, server_dir, *world_files); !written)
        return discard(written.error());
    // Nothing that appeared under the name meanwhile is replaced; the finished part file
    // then stays for the operator.
    if (auto published = steps.rename_no_replace(part_path, target); !published)
        return std::unexpected(system_text(published.error()));
    (void)steps.sync_folder(backups);
    return target;
}

}  // namespace velmora::server::backups
