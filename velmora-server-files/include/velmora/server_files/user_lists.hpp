// The four player list files of the game (ops.json, whitelist.json, banned-players.json,
// banned-ips.json), each held in memory as a UserList: entries keyed as the game keys them,
// iterated in Java HashMap order, and written whole in the game's pretty JSON after every
// change.
//
// Two things differ from a plain port, on purpose. A list whose file could not be read keeps
// the entries it had and refuses every change until a load succeeds, so a damaged file is
// never replaced by a list holding only the newest entry. And a failed save is an error to
// the caller, not a log line behind a reported success. Files are replaced atomically.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/platform/clock.hpp"
#include "velmora/server_files/user_list_entries.hpp"

namespace velmora::server_files {

template <class Entry>
struct UserListChange {
    struct Added {
        Entry entry;
    };
    struct Removed {
        Entry entry;
    };
    std::variant<Added, Removed> change;
};

// What add() did with the entry.
enum class AddOutcome {
    added,       // no entry had its key
    replaced,    // it took the place of the entry with its key
    left_alone,  // a ban list already held the same ban: nothing changed or was written
};

template <class Entry>
class UserList {
  public:
    using Listener = std::function<void(UserListChange<Entry>)>;

    explicit UserList(std::filesystem::path path, platform::Clock& now = platform::Clock::system());
    ~UserList();
    UserList(UserList&&) noexcept;
    UserList& operator=(UserList&&) noexcept;

    // Reads the file. A missing file (or folder) leaves the list as it is; any other read
    // failure is "path: system error"; otherwise the text is parsed.
    [[nodiscard]] std::expected<void, core::Error> load();
    // Replaces the entries by those of the text; on an error the entries stay as they were
    // and the list refuses changes until a later load or parse succeeds.
    [[nodiscard]] std::expected<void, core::Error> parse(std::string_view text);
    // load() for a caller that reports the failure: a text that is no list is "path: message"
    // as well.
    [[nodiscard]] std::expected<void, core::Error> load_or_keep();
    // Writes the whole list to its file atomically; a failure is "path: system error".
    [[nodiscard]] std::expected<void, core::Error> save() const;

    // In the map's iteration order, which is the file's order.
    [[nodiscard]] std::vector<const Entry*> entries() const;
    [[nodiscard]] bool contains(const Uuid& uuid) const;
    [[nodiscard]] const Entry* find(std::string_view key) const;

    // Stores the entry and rewrites the file, unless a ban list already holds the same ban.
    // An error when the list is not usable or the save failed (the entry then stays in
    // memory, as it would in the game).
    [[nodiscard]] std::expected<AddOutcome, core::Error> add(Entry entry);
    // Removes the entry under the key and rewrites the file; false when there is none.
    [[nodiscard]] std::expected<bool, core::Error> remove(const Uuid& uuid);
    [[nodiscard]] std::expected<bool, core::Error> remove_key(std::string_view key);

    [[nodiscard]] std::string to_json() const;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    void set_listener(Listener listener) { listener_ = std::move(listener); }

  private:
    struct Map;
    [[nodiscard]] std::expected<void, core::Error> save_after(std::string_view doing) const;
    [[nodiscard]] std::expected<void, core::Error> check_usable() const;

    std::filesystem::path path_;
    platform::Clock* now_;
    std::unique_ptr<Map> map_;
    Listener listener_;
    std::optional<core::Error> load_failure_;
};

// An entry found by its player's name.
struct NamedEntry {
    Uuid uuid;
    std::string name;  // as stored
};

// The first entry, in the order given, whose name equals `name` with ASCII letters taken
// without case; every other byte must be equal. For the lists keyed by UUID.
template <class Entry>
[[nodiscard]] std::optional<NamedEntry> find_entry_by_name(const std::vector<const Entry*>& entries,
                                                           std::string_view name);

using OpList = UserList<OpEntry>;
using WhitelistList = UserList<WhitelistEntry>;
using BanList = UserList<BanEntry>;
using IpBanList = UserList<IpBanEntry>;

inline constexpr std::string_view ops_file_name = "ops.json";
inline constexpr std::string_view whitelist_file_name = "whitelist.json";
inline constexpr std::string_view banned_players_file_name = "banned-players.json";
inline constexpr std::string_view banned_ips_file_name = "banned-ips.json";

}  // namespace velmora::server_files
