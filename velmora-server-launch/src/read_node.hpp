// One value as the settings readers see it, whichever form it came from: a parsed document
// (every key and value with its byte range) or an in-memory table built by code (no ranges).
// The two forms are turned into this shape by thin adapters, so the readers are written once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/server_launch/toml_read_error.hpp"

namespace velmora::server_launch::reading {

// The few places where the rules differ between the two forms.
enum class Form { document, value };

enum class NodeKind { string, integer, floating, boolean, datetime, array, table };

struct Node;

struct Entry {
    std::string_view key;
    std::optional<ByteRange> key_range;
    const Node* value = nullptr;
};

struct Node {
    NodeKind kind = NodeKind::table;
    std::optional<ByteRange> range;
    std::string_view text;  // a string's contents, or a date-time's TOML text
    std::int64_t integer = 0;
    double floating = 0;
    bool boolean = false;
    std::vector<const Node*> elements;  // array
    std::vector<Entry> entries;         // table, in ascending byte order of the keys
    const void* origin = nullptr;       // the adapter's own value, for `[properties]`
};

}  // namespace velmora::server_launch::reading
