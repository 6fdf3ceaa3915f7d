// The two reading forms of the settings: a parsed document and an in-memory table, each
// turned into reader nodes by a small adapter, then read by the one set of record readers.
#include "velmora/server_launch/settings_reader.hpp"

#include <deque>

#include "settings_records.hpp"
#include "velmora/server_launch/toml/document.hpp"
#include "velmora/server_launch/toml/writer.hpp"

namespace velmora::server_launch {

namespace reading {

namespace {

// There is no default case, so a compiler can warn when a kind is added without a row here. The
// return after the switch serves only values outside the enum.
NodeKind node_kind(toml::Kind kind) {
    switch (kind) {
        case toml::Kind::string:
            return NodeKind::string;
        case toml::Kind::integer:
            return NodeKind::integer;
        case toml::Kind::floating:
            return NodeKind::floating;
        case toml::Kind::boolean:
            return NodeKind::boolean;
        case toml::Kind::date_time:
            return NodeKind::datetime;
        case toml::Kind::array:
            return NodeKind::array;
        case toml::Kind::table:
            return NodeKind::table;
    }
    return NodeKind::table;
}

// Owns the nodes it builds; they point into the source, which must outlive them. A deque
// keeps every node where it was built while more are added.
class NodeArena {
  public:
    // Adds the parent before its children and goes as deep as the document is nested. The node
    // reference stays good through the recursion because growing a deque at its end moves no
    // element.
    const Node& add(const toml::DocValue& value) {
        Node& node = nodes_.emplace_back();
        node.kind = node_kind(value.kind());
        node.range = ByteRange{value.span().begin, value.span().end};
        // The origin carries no type of its own: read_properties casts it back by Form, so nodes
        // built here must be read as Form::document and those from the toml::Value overload as
        // Form::value.
        node.origin = &value;
        fill_scalar(node, value);
        if (value.is(toml::Kind::array))
            for (const auto& element : value.elements()) node.elements.push_back(&add(element));
        if (value.is(toml::Kind::table))
            for (const auto& entry : value.entries())
                node.entries.push_back({entry.key,
                                        ByteRange{entry.key_span.begin, entry.key_span.end},
                                        &add(entry.value)});
        return node;
    }

    // An in-memory value has no source text, so no range is set.
    const Node& add(const toml::Value& value) {
        Node& node = nodes_.emplace_back();
        node.kind = node_kind(value.kind());
        node.origin = &value;
        fill_scalar(node, value);
        if (value.is(toml::Kind::array))
            for (const auto& element : value.as_array()) node.elements.push_back(&add(element));
        if (value.is(toml::Kind::table)) add_entries(node, value.as_table());
        return node;
    }

    // A bare table is not a toml::Value, so the root's origin is left unset. That holds because
    // read_properties takes the origin of a table's entries, not of the table itself.
    const Node& add(const toml::Table& table) {
        Node& node = nodes_.emplace_back();
        add_entries(node, table);
        return node;
    }

  private:
    // Serves both DocValue and Value, which share these accessor names. Arrays and tables fall to
    // the default, since the add overloads fill in their children.
    template <class V>
    void fill_scalar(Node& node, const V& value) {
        switch (value.kind()) {
            case toml::Kind::string:
                node.text = value.as_string();
                break;
            case toml::Kind::integer:
                node.integer = value.as_integer();
                break;
            case toml::Kind::floating:
                node.floating = value.as_float();
                break;
            case toml::Kind::boolean:
                node.boolean = value.as_boolean();
                break;
            case toml::Kind::date_time:
                // The source holds a date as a parsed value, not as text, so its text is made here
                // and kept in the arena for as long as the nodes.
                node.text =
                    texts_.emplace_back(toml::write_value(toml::Value(value.as_date_time())));
                break;
            default:
                break;
        }
    }

    void add_entries(Node& node, const toml::Table& table) {
        // Set here because the bare-table overload has no value to take a kind from.
        node.kind = NodeKind::table;
        for (const auto& entry : table)
            node.entries.push_back({entry.key, std::nullopt, &add(entry.value)});
    }

    std::deque<Node> nodes_;
    std::deque<std::string> texts_;
};

}  // namespace

// Fills a local table and moves it in at the end, so a node of the wrong kind leaves
// settings.properties as it was. Values are copied whole from their origin, which keeps nested
// arrays and tables without a reader for each.
Read<void> read_properties(const Node& node, Form form, Settings& settings) {
    if (node.kind != NodeKind::table) return std::unexpected(invalid_type(node, form, "a map"));
    decltype(settings.properties) properties;
    for (const Entry& entry : node.entries) {
        toml::Value value =
            form == Form::document
                ? static_cast<const toml::DocValue*>(entry.value->origin)->to_value()
                : *static_cast<const toml::Value*>(entry.value->origin);
        properties.insert_or_assign(std::string(entry.key), std::move(value));
    }
    settings.properties = std::move(properties);
    return {};
}

}  // namespace reading

std::expected<Settings, TomlReadError> read_settings_document(std::string_view text) {
    auto document = toml::Document::parse(std::string(text));
    if (!document) {
        TomlReadError error(std::move(document.error().message));
        // Only the message was moved out of the error above, so its span can still be read.
        error.range = ByteRange{document.error().span.begin, document.error().span.end};
        return std::unexpected(std::move(error));
    }
    // Declared after the document, so the nodes go before the values they point to.
    reading::NodeArena arena;
    return reading::read_settings(arena.add(document->root()), reading::Form::document);
}

// Takes the same record readers as the document form, but errors from here have no byte range to
// show.
std::expected<Settings, TomlReadError> deserialize_settings(const toml::Table& table) {
    reading::NodeArena arena;
    return reading::read_settings(arena.add(table), reading::Form::value);
}

}  // namespace velmora::server_launch
