// The in-memory TOML value: what code builds and hands around when no source text is
// involved (the settings' table form, the [properties] map, values to put into a file).
// Every table keeps its keys in ascending byte order, whatever the order of insertion, so
// whoever walks or prints a table sees it sorted.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::server_launch::toml {

enum class Kind : std::uint8_t { string, integer, floating, boolean, date_time, array, table };

// "string", "integer", "float", "boolean", "date-time", "array", "table".
[[nodiscard]] std::string_view kind_name(Kind kind);

struct LocalDate {
    std::uint16_t year = 0;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

struct LocalTime {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    // Digits of the fraction as written (0 when there was none); kept so a value prints
    // back with the precision it was given.
    std::uint8_t fraction_digits = 0;
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The four TOML date-time forms: offset date-time (date, time, offset), local date-time
// (date, time), local date (date only) and local time (time only).
struct DateTime {
    std::optional<LocalDate> date;
    std::optional<LocalTime> time;
    // Minutes east of UTC; "Z" is 0 with `offset_is_z` set.
    std::optional<std::int16_t> offset_minutes;
    bool offset_is_z = false;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Value;
struct TableEntry;

// A map from key text to value, sorted by the keys' bytes.
class Table {
  public:
    Table() = default;

    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] auto begin() const { return entries_.begin(); }
    [[nodiscard]] auto end() const { return entries_.end(); }

    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Puts `value` under `key`, replacing what was there; returns the stored value.
    Value& insert_or_assign(std::string key, Value value);
    bool erase(std::string_view key);

    friend bool operator==(const Table&, const Table&);

  private:
    std::vector<TableEntry> entries_;
};

using Array = std::vector<Value>;

class Value {
  public:
    Value() : data_(std::string()) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(std::string_view text) : data_(std::string(text)) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(std::int64_t number) : data_(number) {}
    Value(int number) : data_(static_cast<std::int64_t>(number)) {}
    Value(double number) : data_(number) {}
    Value(bool flag) : data_(flag) {}
    Value(DateTime when) : data_(when) {}
    Value(Array items) : data_(std::move(items)) {}
    Value(Table table) : data_(std::move(table)) {}

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
    [[nodiscard]] bool is(Kind k) const { return kind() == k; }

    // Accessors for the kind the value holds; asking for another kind is a bug.
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
    [[nodiscard]] std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
    [[nodiscard]] double as_float() const { return std::get<double>(data_); }
    [[nodiscard]] bool as_boolean() const { return std::get<bool>(data_); }
    [[nodiscard]] const DateTime& as_date_time() const { return std::get<DateTime>(data_); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
    [[nodiscard]] const Table& as_table() const { return std::get<Table>(data_); }
    [[nodiscard]] Table& as_table() { return std::get<Table>(data_); }

    // Floats compare by value, so a NaN equals nothing, itself included.
    friend bool operator==(const Value&, const Value&);

  private:
    // The alternatives' order is Kind's order.
    std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table> data_;
};

struct TableEntry {
    std::string key;
    Value value;
};

}  // namespace velmora::server_launch::toml
