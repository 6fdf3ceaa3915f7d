// Loading, changing and saving the four player list files.
#include "velmora/server_files/user_lists.hpp"

#include <fmt/format.h>

#include "velmora/core/java_hash_map.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/platform/file.hpp"
#include "velmora/protocol/utf8_lenient.hpp"

namespace velmora::server_files {

namespace fs = std::filesystem;

// Completed here, so the members that create or destroy the map must be defined in this file. Its
// iteration order is also the order of the entries in the saved file.
template <class Entry>
struct UserList<Entry>::Map {
    core::JavaHashMap<Entry> entries;
};

namespace {

bool is_blank(std::string_view text) {
    return core::trim_unicode_white_space(text).empty();
}

// The ban types need the clock for a missing creation date; the other two take just the object.
template <class Entry>
std::optional<Entry> read_entry(const JsonValue& object, platform::Clock& now) {
    if constexpr (std::is_same_v<Entry, BanEntry> || std::is_same_v<Entry, IpBanEntry>)
        return Entry::from_json(object, now);
    else
        return Entry::from_json(object);
}

// False for ops and whitelist entries, so adding one that is already stored replaces it and saves
// again.
template <class Entry>
bool same_ban(const Entry& a, const Entry& b) {
    if constexpr (std::is_same_v<Entry, BanEntry> || std::is_same_v<Entry, IpBanEntry>)
        return Entry::eq(a, b);
    else
        return false;
}

}  // namespace

// The clock is kept by address and must outlive the list. The map exists from the start, so
// lookups work before load().
template <class Entry>
UserList<Entry>::UserList(fs::path path, platform::Clock& now)
    : path_(std::move(path)), now_(&now), map_(std::make_unique<Map>()) {}

template <class Entry>
UserList<Entry>::~UserList() = default;
// A moved-from list has no map left, so it must be assigned again before its entries are used.
template <class Entry>
UserList<Entry>::UserList(UserList&&) noexcept = default;
template <class Entry>
UserList<Entry>& UserList<Entry>::operator=(UserList&&) noexcept = default;

// Reads the file into the list. A missing file is a success that leaves the entries in memory as
// they are; any other read error is remembered and blocks later changes.
template <class Entry>
std::expected<void, core::Error> UserList<Entry>::load() {
    auto bytes = platform::read_whole_file(path_);
    if (!bytes) {
        const auto ec = bytes.error();
        if (platform::is_missing_file_error(ec)) {
            // Nothing left to protect: the next save writes a new file.
            load_failure_.reset();
            return {};
        }
        auto error = core::file_error(path_, ec);
        // Remembered so that check_usable() stops add and remove from saving over a file whose
        // contents were not read.
        load_failure_ = error;
        return std::unexpected(std::move(error));
    }
    return parse(protocol::decode_utf8_lenient(*bytes));
}

// Builds a new map on the side and swaps it in after the whole text was read, so a bad text leaves
// the old entries in place.
template <class Entry>
std::expected<void, core::Error> UserList<Entry>::parse(std::string_view text) {
    auto fresh = std::make_unique<Map>();
    auto result = [&]() -> std::expected<void, core::Error> {
        // An empty or blank file is an empty list, not an error, and clears the entries in memory.
        if (is_blank(text)) return {};
        // The false lets text follow the array: "[] x" reads as an empty list.
        auto root = json::parse(text, false);
        if (!root) return std::unexpected(std::move(root).error());
        const auto* elements = root->as_array();
        if (elements == nullptr) return std::unexpected(core::Error("Expected a JSON array"));
        for (const auto& element : *elements) {
            if (element.as_object() == nullptr)
                return std::unexpected(core::Error("Expected entry to be an object"));
            auto entry = read_entry<Entry>(element, *now_);
            // An object without the required members is skipped, whereas an element that is no
            // object fails the whole load.
            if (!entry) continue;
            std::string key = entry->key();
            // Of two entries with one key, the later one stays.
            fresh->entries.insert(std::move(key), std::move(*entry));
        }
        return {};
    }();
    if (!result) {
        load_failure_ = result.error();
        return result;
    }
    map_ = std::move(fresh);
    load_failure_.reset();
    return {};
}

// The pointers reach into the map, so they must not be held across a load or a change of the list.
template <class Entry>
std::vector<const Entry*> UserList<Entry>::entries() const {
    std::vector<const Entry*> out;
    out.reserve(map_->entries.size());
    for (const auto& [key, e] : map_->entries) out.push_back(&e);
    return out;
}

// Looks up the text made by format_uuid, so it finds entries whose key() is spelled the same way.
template <class Entry>
bool UserList<Entry>::contains(const Uuid& uuid) const {
    return map_->entries.find(format_uuid(uuid)) != nullptr;
}

template <class Entry>
const Entry* UserList<Entry>::find(std::string_view key) const {
    return map_->entries.find(key);
}

// Called before each change by add and remove_key. The stored message has no path for a parse
// error, so the path is put in front here.
template <class Entry>
std::expected<void, core::Error> UserList<Entry>::check_usable() const {
    if (!load_failure_) return {};
    return std::unexpected(core::Error(fmt::format(
        "{} could not be read ({}), so the list is left unchanged; fix or remove the file first",
        path_.string(), load_failure_->message)));
}

template <class Entry>
std::expected<void, core::Error> UserList<Entry>::load_or_keep() {
    auto loaded = load();
    if (loaded) return {};
    // A separate copy from load_failure_, so adding the path here does not put it twice into the
    // message of check_usable().
    auto error = std::move(loaded).error();
    // A read failure names the file already; a text that is no list does not.
    if (!error.code) error.message = fmt::format("{}: {}", path_.string(), error.message);
    return std::unexpected(std::move(error));
}

template <class Entry>
std::expected<void, core::Error> UserList<Entry>::save() const {
    auto written = platform::write_file_atomically(path_, to_json());
    if (!written) return std::unexpected(core::file_error(path_, written.error()));
    return {};
}

// Works like save() but words the failure for a command, with "adding" or "removing" as doing.
template <class Entry>
std::expected<void, core::Error> UserList<Entry>::save_after(std::string_view doing) const {
    auto written = platform::write_file_atomically(path_, to_json());
    if (!written)
        return std::unexpected(
            core::Error(fmt::format("Could not save the list after {} a user. {}", doing,
                                    core::file_error(path_, written.error()).message)));
    return {};
}

// Stores the entry, saves the file, tells the listener and then reports. An equal ban returns
// early with no save and no call.
template <class Entry>
std::expected<AddOutcome, core::Error> UserList<Entry>::add(Entry entry) {
    VELMORA_TRY(check_usable());
    std::string key = entry.key();
    const Entry* stored = map_->entries.find(key);
    if (stored != nullptr && same_ban(*stored, entry)) return AddOutcome::left_alone;
    // Decided before the insert, which may overwrite the entry that stored points to.
    const AddOutcome outcome = stored != nullptr ? AddOutcome::replaced : AddOutcome::added;
    std::optional<Entry> announced;
    // Copied while entry is still whole, since the next step moves it into the map. Without a
    // listener the copy is spared.
    if (listener_) announced = entry;
    map_->entries.insert(std::move(key), std::move(entry));
    // The result is held back until the listener has run: the entry is in memory even if the save
    // failed, and the listener must learn of it.
    auto saved = save_after("adding");
    if (announced)
        listener_(
            UserListChange<Entry>{typename UserListChange<Entry>::Added{std::move(*announced)}});
    VELMORA_TRY(saved);
    return outcome;
}

template <class Entry>
std::expected<bool, core::Error> UserList<Entry>::remove_key(std::string_view key) {
    VELMORA_TRY(check_usable());
    auto removed = map_->entries.remove(key);
    // An unknown key is no error and causes neither a save nor a call.
    if (!removed) return false;
    // As in add, a failed save does not undo the change in memory, and the listener hears of it
    // before the error is returned.
    auto saved = save_after("removing");
    if (listener_)
        listener_(UserListChange<Entry>{
            typename UserListChange<Entry>::Removed{std::move(removed->second)}});
    VELMORA_TRY(saved);
    return true;
}

template <class Entry>
std::expected<bool, core::Error> UserList<Entry>::remove(const Uuid& uuid) {
    return remove_key(format_uuid(uuid));
}

template <class Entry>
std::string UserList<Entry>::to_json() const {
    JsonValue::Array elements;
    elements.reserve(map_->entries.size());
    for (const auto& [key, e] : map_->entries) {
        JsonValue object = JsonValue::object();
        e.to_json(object);
        elements.push_back(std::move(object));
    }
    std::string out;
    json::write_pretty(JsonValue(std::move(elements)), out, 0);
    return out;
}

namespace {

// Folds just A to Z and compares other bytes exactly, so "STEVE" matches "steve" while accented
// letters must be the same.
bool equal_but_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

// The first match in the given order wins. The entry type needs a uuid and a name, which address
// bans do not have.
template <class Entry>
std::optional<NamedEntry> find_entry_by_name(const std::vector<const Entry*>& entries,
                                             std::string_view name) {
    for (const Entry* entry : entries)
        if (equal_but_ascii_case(entry->name, name)) return NamedEntry{entry->uuid, entry->name};
    return std::nullopt;
}

// The template bodies live in this file, so each entry type used elsewhere must be instantiated
// here or the program does not link.
template std::optional<NamedEntry> find_entry_by_name(const std::vector<const OpEntry*>&,
                                                      std::string_view);
template std::optional<NamedEntry> find_entry_by_name(const std::vector<const WhitelistEntry*>&,
                                                      std::string_view);
template std::optional<NamedEntry> find_entry_by_name(const std::vector<const BanEntry*>&,
                                                      std::string_view);

// The list itself is instantiated for all four types, address bans included.
template class UserList<OpEntry>;
template class UserList<WhitelistEntry>;
template class UserList<BanEntry>;
template class UserList<IpBanEntry>;

}  // namespace velmora::server_files
