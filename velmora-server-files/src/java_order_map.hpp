// A string-keyed map that iterates as java.util.HashMap does for the same puts and removes:
// String.hashCode spread by (h ^ h >>> 16), power-of-two tables from 16 with load factor 3/4,
// appends at the chain's tail, order-preserving splits on resize. The player lists keep their
// entries here so the files come out in the game's order.
//
// Stand-in until the core library's JavaHashMap lands: it has no tree bins, so it matches
// Java only while no bucket of a table of 64 or more holds more than eight keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "java_string_hash.hpp"

namespace velmora::server_files {

template <class V>
class JavaOrderMap {
public:
    JavaOrderMap() = default;

    [[nodiscard]] std::size_t size() const { return size_; }

    [[nodiscard]] const V* find(std::string_view key) const {
        if (table_.empty()) return nullptr;
        for (const Node* n = table_[index(spread(key))].get(); n != nullptr; n = n->next.get())
            if (n->key == key) return &n->value;
        return nullptr;
    }

    // Replaces in place when the key is present (it keeps its position); else appends.
    void put(std::string key, V value) {
        if (table_.empty()) table_.resize(16);
        const std::uint32_t h = spread(key);
        std::unique_ptr<Node>* slot = &table_[index(h)];
        std::size_t chain = 0;
        while (*slot) {
            if ((*slot)->key == key) {
                (*slot)->value = std::move(value);
                return;
            }
            slot = &(*slot)->next;
            ++chain;
        }
        *slot = std::make_unique<Node>(Node{h, std::move(key), std::move(value), nullptr});
        // Java turns a chain grown past eight into a tree, or first grows a small table.
        if (chain >= 8 && table_.size() < 64) resize();
        if (++size_ > table_.size() / 4 * 3) resize();
    }

    [[nodiscard]] std::optional<V> remove(std::string_view key) {
        if (table_.empty()) return std::nullopt;
        std::unique_ptr<Node>* slot = &table_[index(spread(key))];
        while (*slot) {
            if ((*slot)->key == key) {
                std::unique_ptr<Node> gone = std::move(*slot);
                *slot = std::move(gone->next);
                --size_;
                return std::move(gone->value);
            }
            slot = &(*slot)->next;
        }
        return std::nullopt;
    }

    template <class F>
    void for_each(F&& f) const {
        for (const auto& head : table_)
            for (const Node* n = head.get(); n != nullptr; n = n->next.get()) f(n->key, n->value);
    }

    ~JavaOrderMap() {
        // Unlink chains iteratively so a long chain cannot exhaust the stack.
        for (auto& head : table_)
            while (head) head = std::move(head->next);
    }
    JavaOrderMap(JavaOrderMap&&) noexcept = default;
    JavaOrderMap& operator=(JavaOrderMap&&) noexcept = default;

private:
    struct Node {
        std::uint32_t hash;
        std::string key;
        V value;
        std::unique_ptr<Node> next;
    };

    static std::uint32_t spread(std::string_view key) {
        const auto h = static_cast<std::uint32_t>(java_string_hash(key));
        return h ^ (h >> 16);
    }
    [[nodiscard]] std::size_t index(std::uint32_t h) const { return h & (table_.size() - 1); }

    void resize() {
        const std::size_t old = table_.size();
        std::vector<std::unique_ptr<Node>> bigger(old * 2);
        for (std::size_t j = 0; j < old; ++j) {
            std::unique_ptr<Node>* lo = &bigger[j];
            std::unique_ptr<Node>* hi = &bigger[j + old];
            std::unique_ptr<Node> n = std::move(table_[j]);
            while (n) {
                std::unique_ptr<Node> rest = std::move(n->next);
                std::unique_ptr<Node>*& tail = (n->hash & old) == 0 ? lo : hi;
                *tail = std::move(n);
                tail = &(*tail)->next;
                n = std::move(rest);
            }
        }
        table_ = std::move(bigger);
    }

    std::vector<std::unique_ptr<Node>> table_;
    std::size_t size_ = 0;
};

}  // namespace velmora::server_files
