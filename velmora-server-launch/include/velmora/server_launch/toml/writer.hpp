// Writing in-memory TOML values as text: one value on its own (a string quoted, a float with
// every digit it needs to read back exactly), a key (bare when it may be), and a whole table
// as a standalone document with `[a.b]` headers.
#pragma once

#include <string>
#include <string_view>

#include "velmora/server_launch/toml/value.hpp"

namespace velmora::server_launch::toml {

// A key as TOML spells it: bare when it is made only of A-Z a-z 0-9 _ -, else a basic
// string.
[[nodiscard]] std::string write_key(std::string_view key);

// A value as it stands after "=": strings as basic strings, floats in the shortest form that
// reads back to the same double (always with a "." or an exponent, nan and inf as TOML
// spells them), arrays and tables inline.
[[nodiscard]] std::string write_value(const Value& value);

// A table as a document: its plain keys in order as `key = value` lines, then each table
// entry under a `[path]` header, recursively; arrays of tables under `[[path]]` headers.
// Ends with a line feed unless empty.
[[nodiscard]] std::string write_document(const Table& table);

}  // namespace velmora::server_launch::toml
