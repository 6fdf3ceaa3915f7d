// Sorted tables and value equality of the in-memory TOML value.
#include "velmora/server_launch/toml/value.hpp"

#include <algorithm>

namespace velmora::server_launch::toml {

// Keeps a table as a sequence of entries in ascending byte order of their keys, with each key held
// once. Lookup, insertion and removal share one binary search, so they all depend on that order,
// and insertion is what keeps it. Equality rests on it too, because two tables with the same
// content then line up entry by entry.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::string:
            return "string";
        case Kind::integer:
            return "integer";
        case Kind::floating:
            return "float";
        case Kind::boolean:
            return "boolean";
        case Kind::date_time:
            return "date-time";
        case Kind::array:
            return "array";
        case Kind::table:
            return "table";
    }
    return "value";
}

namespace {

// std::string's ordering is that of the bytes taken as unsigned, which is the order TOML
// tables promise.
auto lower_bound_of(auto& entries, std::string_view key) {
    // Taking entries as auto& lets the const and the mutable find share this search.
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const TableEntry& e, std::string_view k) { return e.key < k; });
}

}  // namespace

const Value* Table::find(std::string_view key) const {
    auto it = lower_bound_of(entries_, key);
    // The search yields the first key not below the wanted one, which may be a different key or
    // the end, so both are ruled out. The pointer leads into entries_; don't hold it across an
    // insert or erase.
    return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value* Table::find(std::string_view key) {
    auto it = lower_bound_of(entries_, key);
    return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value& Table::insert_or_assign(std::string key, Value value) {
    // Appending in order, the common case when copying a sorted table, stays linear.
    if (entries_.empty() || entries_.back().key < key) {
        // The comparison is strict: with keys a and c, "d" is appended here, while "c" goes on to
        // the search and replaces the old value.
        entries_.push_back(TableEntry{std::move(key), std::move(value)});
        return entries_.back().value;
    }
    auto it = lower_bound_of(entries_, key);
    if (it != entries_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    // Inserting at the lower bound keeps the order: "b" lands between a and c.
    return entries_.insert(it, TableEntry{std::move(key), std::move(value)})->value;
}

bool Table::erase(std::string_view key) {
    auto it = lower_bound_of(entries_, key);
    if (it == entries_.end() || it->key != key) return false;
    entries_.erase(it);
    return true;
}

bool operator==(const Table& a, const Table& b) {
    // Passing both end iterators makes tables of different length unequal instead of reading past
    // the shorter one.
    return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
                      [](const TableEntry& x, const TableEntry& y) {
                          return x.key == y.key && x.value == y.value;
                      });
}

bool operator==(const Value& a, const Value& b) {
    return a.data_ == b.data_;
}

}  // namespace velmora::server_launch::toml
