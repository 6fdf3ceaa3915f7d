// The document's storage: entry bytes in one buffer, found through a linear-probing index.
#include "velmora/java_properties/properties.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "velmora/core/java_string_compare.hpp"

namespace velmora::java_properties {
namespace {

std::uint64_t slot_value(std::size_t index, std::size_t hash) {
    return (static_cast<std::uint64_t>(hash) & 0xFFFFFFFF00000000u) | (index + 1);
}
std::size_t index_in(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot) - 1;
}

}  // namespace

std::size_t Properties::slot_of(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = static_cast<std::uint64_t>(hash) & 0xFFFFFFFF00000000u;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t at = slots_[i];
        if (at == 0) return i;
        if ((at & 0xFFFFFFFF00000000u) != tag) continue;
        const Entry& e = entries_[index_in(at)];
        if (e.hash == hash && key_of(e) == key) return i;
    }
}

void Properties::reserve(std::size_t bytes, std::size_t entries) {
    text_.reserve(bytes);
    entries_.reserve(entries);
    if (entries * 2 > slots_.size()) grow(entries * 2);
}

void Properties::grow(std::size_t at_least) {
    std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
    while (size < at_least) size *= 2;
    if (size > (std::size_t{1} << 32)) throw std::length_error("too many properties");
    slots_.assign(size, 0);
    for (std::size_t n = 0; n < entries_.size(); ++n) {
        std::size_t i = entries_[n].hash & (size - 1);
        while (slots_[i] != 0) i = (i + 1) & (size - 1);
        slots_[i] = slot_value(n, entries_[n].hash);
    }
}

// Empties a slot and shifts the entries after it back, so every probe run stays unbroken.
void Properties::drop_slot(std::size_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot;
    for (std::size_t j = (slot + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        const std::size_t home = entries_[index_in(slots_[j])].hash & mask;
        // An entry stays when its home lies cyclically after the hole, up to where it is.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = 0;
}

void Properties::compact() {
    std::string text;
    text.reserve(text_.size() - garbage_);
    for (Entry& e : entries_) {
        const std::size_t key_at = text.size();
        text.append(key_of(e));
        const std::size_t value_at = text.size();
        text.append(value_of(e));
        e.key_at = key_at;
        e.value_at = value_at;
    }
    text_ = std::move(text);
    garbage_ = 0;
}

std::size_t Properties::hash_of(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

void Properties::prefetch(std::size_t hash) const {
#if defined(__GNUC__) || defined(__clang__)
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#else
    (void)hash;
#endif
}

// The key and value must not point into this document: appending may move its buffer.
void Properties::put(std::string_view key, std::string_view value, std::size_t hash) {
    // At most half full: a new key's probe then ends after two or three slots.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow(0);
    const std::size_t slot = slot_of(key, hash);
    if (slots_[slot] != 0) {
        Entry& e = entries_[index_in(slots_[slot])];
        garbage_ += e.value_size;
        e.value_at = text_.size();
        e.value_size = value.size();
        text_.append(value);
    } else {
        Entry e{hash, text_.size(), key.size(), text_.size() + key.size(), value.size()};
        text_.append(key);
        text_.append(value);
        entries_.push_back(e);
        slots_[slot] = slot_value(entries_.size() - 1, hash);
    }
    if (garbage_ > 4096 && garbage_ > text_.size() / 2) compact();
}

std::optional<std::string_view> Properties::get(std::string_view key) const {
    if (entries_.empty()) return std::nullopt;
    const std::uint64_t at = slots_[slot_of(key, hash_of(key))];
    if (at == 0) return std::nullopt;
    return value_of(entries_[index_in(at)]);
}

void Properties::set(std::string_view key, std::string value) {
    // Keys and values passed in may point into this document (a value read from it).
    const std::string own_key(key);
    put(own_key, value, hash_of(own_key));
}

std::optional<std::string> Properties::remove(std::string_view key) {
    if (entries_.empty()) return std::nullopt;
    const std::size_t slot = slot_of(key, hash_of(key));
    if (slots_[slot] == 0) return std::nullopt;
    const std::size_t index = index_in(slots_[slot]);
    std::string value(value_of(entries_[index]));
    garbage_ += entries_[index].key_size + entries_[index].value_size;
    drop_slot(slot);
    // The last entry takes the freed place; its slot is found by its own key.
    const std::size_t last = entries_.size() - 1;
    if (index != last) {
        const Entry& moved = entries_[last];
        slots_[slot_of(key_of(moved), moved.hash)] = slot_value(index, moved.hash);
        entries_[index] = moved;
    }
    entries_.pop_back();
    if (entries_.empty()) {
        text_.clear();
        garbage_ = 0;
    } else if (garbage_ > 4096 && garbage_ > text_.size() / 2) {
        compact();
    }
    return value;
}

std::vector<std::pair<std::string_view, std::string_view>> Properties::sorted_entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.emplace_back(key_of(e), value_of(e));
    // UTF-16 code units, as store orders them; bytes break the ties that invalid UTF-8 can make.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto c = core::java_string_compare(a.first, b.first);
        return c != 0 ? c < 0 : a.first < b.first;
    });
    return out;
}

bool operator==(const Properties& a, const Properties& b) {
    if (a.size() != b.size()) return false;
    for (const auto& e : a.entries_)
        if (b.get(a.key_of(e)) != a.value_of(e)) return false;
    return true;
}

}  // namespace velmora::java_properties
