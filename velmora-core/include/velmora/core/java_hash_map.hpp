// A string-keyed map that iterates exactly as Java's HashMap<String, V> would after the same
// insertions and removals. The game writes its player lists in that order, so a list we
// rewrite must come out the same. Only order is imitated, but order depends on everything:
// String.hashCode, bucket spreading, growth at 3/4 load, the split of buckets on growth, and
// the red-black tree bins with their exact shapes, since a tree bin's chain order follows
// the tree (new nodes go after their tree parent, the root moves to the front).
//
// The structure lives in JavaHashTable (compiled once); JavaHashMap<V> adds the values,
// kept by node slot. Single-threaded; the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/java_string_compare.hpp"

namespace velmora::core {

// Java's String.hashCode over the UTF-16 units of UTF-8 text (bytes that are not UTF-8
// count as U+FFFD).
[[nodiscard]] std::int32_t java_string_hash(std::string_view text);

namespace detail {

class JavaHashTable {
  public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    explicit JavaHashTable(std::uint32_t initial_capacity) : initial_capacity_(initial_capacity) {}

    struct Inserted {
        std::uint32_t node;
        bool added;  // false: the key was there, its node and key text are kept
    };
    Inserted insert(std::string key);
    [[nodiscard]] std::uint32_t find(std::string_view key) const;  // node or none
    // Unlinks the key's node and frees its slot; gives the node (its value slot is the
    // caller's to empty) and the key text, or none.
    struct Removed {
        std::uint32_t node;
        std::string key;
    };
    std::optional<Removed> remove(std::string_view key);

    // Iteration: buckets ascending, each chain from its head.
    [[nodiscard]] std::uint32_t first() const;
    [[nodiscard]] std::uint32_t after(std::uint32_t node) const;
    [[nodiscard]] const std::string& key(std::uint32_t node) const { return nodes_[node].key; }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return buckets_.size(); }
    [[nodiscard]] std::uint64_t threshold() const { return threshold_; }
    [[nodiscard]] std::size_t slot_count() const { return nodes_.size(); }
    // For tests of the tree bins: whether the bucket holding the key is a tree bin.
    [[nodiscard]] bool is_tree_bin_of(std::string_view key) const;

  private:
    struct Node {
        std::string key;
        std::uint32_t hash = 0;  // spread hash
        std::uint32_t next = none;
        std::uint32_t prev = none;  // so unlinking a node of a long tree bin takes no walk
        bool live = false;
    };
    struct Link {
        std::uint32_t parent = none, left = none, right = none;
        bool red = false;
    };
    struct Bucket {
        std::uint32_t head = none;
        std::uint32_t root = none;  // not none: a tree bin
    };

    [[nodiscard]] std::uint32_t bucket_of(std::uint32_t hash) const {
        return hash & static_cast<std::uint32_t>(buckets_.size() - 1);
    }
    [[nodiscard]] bool goes_left(std::uint32_t a, std::uint32_t b) const;
    std::uint32_t alloc_node(std::string key, std::uint32_t hash);
    void resize();
    void unlink(std::uint32_t bucket, std::uint32_t node);
    void move_root_to_front(std::uint32_t bucket, std::uint32_t root);
    void treeify_bin(std::uint32_t bucket);
    struct TreeInserted {
        std::uint32_t root;
        std::uint32_t parent;  // where the node was attached, before any rotation
    };
    TreeInserted tree_insert(std::uint32_t root, std::uint32_t node);
    std::uint32_t tree_fix_after_insert(std::uint32_t root, std::uint32_t x);
    [[nodiscard]] std::uint32_t tree_find(std::uint32_t root, std::uint32_t hash,
                                          std::string_view key) const;
    std::uint32_t tree_remove(std::uint32_t root, std::uint32_t z);
    std::uint32_t rotate_left(std::uint32_t root, std::uint32_t x);
    std::uint32_t rotate_right(std::uint32_t root, std::uint32_t x);
    [[nodiscard]] bool is_red(std::uint32_t n) const { return n != none && links_[n].red; }

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> free_slots_;
    std::vector<Link> links_;  // empty until the first tree bin, then as long as nodes_
    std::vector<Bucket> buckets_;
    std::uint32_t initial_capacity_;
    std::uint64_t threshold_ = 0;
    std::size_t size_ = 0;
};

}  // namespace detail

template <class V>
class JavaHashMap {
  public:
    // The capacity of the first table, a power of two (16, like Java's default).
    explicit JavaHashMap(std::uint32_t initial_capacity = 16) : table_(initial_capacity) {}

    // Gives the key's previous value; a present key keeps its place and its key text.
    std::optional<V> insert(std::string key, V value) {
        const auto [node, added] = table_.insert(std::move(key));
        if (values_.size() < table_.slot_count()) values_.resize(table_.slot_count());
        auto& slot = values_[node];
        if (added) {
            slot.emplace(std::move(value));
            return std::nullopt;
        }
        std::optional<V> old(std::move(*slot));
        *slot = std::move(value);
        return old;
    }

    [[nodiscard]] V* find(std::string_view key) {
        const auto node = table_.find(key);
        return node == detail::JavaHashTable::none ? nullptr : &*values_[node];
    }
    [[nodiscard]] const V* find(std::string_view key) const {
        const auto node = table_.find(key);
        return node == detail::JavaHashTable::none ? nullptr : &*values_[node];
    }
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Gives the removed key and value.
    std::optional<std::pair<std::string, V>> remove(std::string_view key) {
        auto removed = table_.remove(key);
        if (!removed) return std::nullopt;
        std::pair<std::string, V> entry(std::move(removed->key),
                                        std::move(*values_[removed->node]));
        values_[removed->node].reset();
        return entry;
    }

    [[nodiscard]] std::size_t size() const { return table_.size(); }
    [[nodiscard]] bool empty() const { return table_.size() == 0; }
    [[nodiscard]] std::size_t capacity() const { return table_.capacity(); }
    [[nodiscard]] const detail::JavaHashTable& table() const { return table_; }

    template <bool Const>
    class Iterator {
      public:
        using Map = std::conditional_t<Const, const JavaHashMap, JavaHashMap>;
        using Value = std::conditional_t<Const, const V, V>;
        using value_type = std::pair<const std::string&, Value&>;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        Iterator(Map* map, std::uint32_t node) : map_(map), node_(node) {}
        value_type operator*() const { return {map_->table_.key(node_), *map_->values_[node_]}; }
        Iterator& operator++() {
            node_ = map_->table_.after(node_);
            return *this;
        }
        Iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

      private:
        Map* map_ = nullptr;
        std::uint32_t node_ = detail::JavaHashTable::none;
    };

    [[nodiscard]] Iterator<false> begin() { return {this, table_.first()}; }
    [[nodiscard]] Iterator<false> end() { return {this, detail::JavaHashTable::none}; }
    [[nodiscard]] Iterator<true> begin() const { return {this, table_.first()}; }
    [[nodiscard]] Iterator<true> end() const { return {this, detail::JavaHashTable::none}; }

  private:
    detail::JavaHashTable table_;
    std::vector<std::optional<V>> values_;  // by node slot
};

}  // namespace velmora::core
