// The steps mirror java.util.HashMap and its TreeNode (putVal, resize and split, treeify,
// balanceInsertion, removeTreeNode and balanceDeletion), because any other balancing or
// linking would give another chain order. Chains are doubly linked, as Java's tree bins are,
// so removals stay cheap even in a bin of thousands of deliberately colliding names.
#include "velmora/core/java_hash_map.hpp"
#include "velmora/core/utf8.hpp"

#include <cassert>

namespace velmora::core {

// Computes Java's String.hashCode from UTF-8 text, going over UTF-16 units as Java does, not over
// bytes. "Aa" gives 65 * 31 + 97 = 2112 and "BB" gives 66 * 31 + 66 = 2112, so different keys can
// share a full hash.
std::int32_t java_string_hash(std::string_view text) {
    // Java's int arithmetic wraps around. Unsigned arithmetic does the same here, whereas signed
    // overflow would be undefined.
    std::uint32_t h = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    while (i < text.size()) {
        char32_t c = byte(i);
        std::size_t length = 1;
        if (c >= 0x80) {
            // A malformed byte is one U+FFFD on its own.
            const Utf8Char here = decode_utf8_at(text, i);
            c = here.value;
            if (here.well_formed) length = here.length;
        }
        i += length;
        if (c < 0x10000) {
            h = h * 31 + c;
        } else {
            // A character above U+FFFF counts as two units, its surrogate pair. U+1F600 adds
            // 0xD83D and then 0xDE00.
            h = h * 31 + (0xD800 + ((c - 0x10000) >> 10));
            h = h * 31 + (0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return static_cast<std::int32_t>(h);
}

namespace detail {
namespace {

// A chain that already holds eight nodes becomes a tree when a ninth is added. A split turns a
// part of six or fewer back into a plain chain, and the gap between the two limits avoids
// switching back and forth.
constexpr std::uint32_t treeify_threshold = 8;
constexpr std::uint32_t untreeify_threshold = 6;
// In a smaller table an overlong chain makes the table double instead of becoming a tree.
constexpr std::size_t min_treeify_capacity = 64;
constexpr std::size_t maximum_capacity = std::size_t{1} << 30;
constexpr std::uint64_t never = ~std::uint64_t{0};

// Mixes the high half of the hash into the low half, since a small table picks its bucket from the
// low bits and would otherwise ignore the rest.
std::uint32_t spread(std::string_view key) {
    const auto h = static_cast<std::uint32_t>(java_string_hash(key));
    return h ^ (h >> 16);
}

}  // namespace

// The order used to build trees, which tree_find has to follow too. Hashes compare as signed
// values, as in Java, so 0x80000000 sorts before 0. Equal hashes fall back to the key text, and a
// full tie goes right.
bool JavaHashTable::goes_left(std::uint32_t a, std::uint32_t b) const {
    const auto ha = static_cast<std::int32_t>(nodes_[a].hash);
    const auto hb = static_cast<std::int32_t>(nodes_[b].hash);
    if (ha != hb) return ha < hb;
    return java_string_compare(nodes_[a].key, nodes_[b].key) < 0;
}

// Takes the most recently freed slot if there is one, otherwise grows the storage. Nodes are
// referred to by index, so growth does not break the links between them.
std::uint32_t JavaHashTable::alloc_node(std::string key, std::uint32_t hash) {
    std::uint32_t index;
    if (!free_slots_.empty()) {
        index = free_slots_.back();
        free_slots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        // links_ stays empty until the first tree is built. From then on it grows together with
        // nodes_, so one index serves both.
        if (!links_.empty()) links_.emplace_back();
    }
    nodes_[index] = Node{std::move(key), hash, none, none, true};
    return index;
}

// Returns the existing node with false when the key is present, leaving the table's contents and
// order as they were. Otherwise it adds the node and may reshape the bucket or the table. The
// returned index survives a resize, which relinks nodes without moving them.
JavaHashTable::Inserted JavaHashTable::insert(std::string key) {
    const std::uint32_t hash = spread(key);
    if (buckets_.empty()) resize();
    const std::uint32_t b = bucket_of(hash);
    auto& bucket = buckets_[b];
    std::uint32_t node;
    if (bucket.head == none) {
        node = alloc_node(std::move(key), hash);
        buckets_[b].head = node;
    } else if (bucket.root != none) {
        if (const auto found = tree_find(bucket.root, hash, key); found != none)
            return {found, false};
        node = alloc_node(std::move(key), hash);
        const auto [root, parent] = tree_insert(buckets_[b].root, node);
        // In a tree bin the new node goes right behind its tree parent in the chain, not at the
        // end: with parent A, the chain A, B becomes A, N, B. The parent is the one found before
        // rebalancing, which may no longer be the parent afterwards.
        nodes_[node].next = nodes_[parent].next;
        nodes_[node].prev = parent;
        if (nodes_[parent].next != none) nodes_[nodes_[parent].next].prev = node;
        nodes_[parent].next = node;
        buckets_[b].root = root;
        move_root_to_front(b, root);
    } else {
        std::uint32_t last = bucket.head;
        std::uint32_t length = 1;
        for (std::uint32_t p = bucket.head; p != none; p = nodes_[p].next) {
            if (nodes_[p].hash == hash && nodes_[p].key == key) return {p, false};
            last = p;
            if (nodes_[p].next != none) ++length;
        }
        node = alloc_node(std::move(key), hash);
        nodes_[last].next = node;
        nodes_[node].prev = last;
        // length counts the nodes that were there before this one, so the test first succeeds on
        // the ninth node of the bucket.
        if (length >= treeify_threshold) {
            if (buckets_.size() >= min_treeify_capacity)
                treeify_bin(b);
            else
                resize();
        }
    }
    ++size_;
    // With capacity 16 the threshold is 12, so the 13th key doubles the table. This can follow a
    // doubling already caused by a long chain in the same call.
    if (size_ > threshold_) resize();
    return {node, true};
}

// The first call creates the buckets and later calls double them. At the maximum capacity nothing
// moves, and the threshold is raised so that size no longer triggers a call.
void JavaHashTable::resize() {
    if (buckets_.empty()) {
        buckets_.assign(initial_capacity_, Bucket{});
        threshold_ = initial_capacity_ >= maximum_capacity
                         ? never
                         : std::uint64_t{initial_capacity_} * 3 / 4;
        return;
    }
    const std::size_t old_capacity = buckets_.size();
    if (old_capacity >= maximum_capacity) {
        threshold_ = never;
        return;
    }
    std::vector<Bucket> old(old_capacity * 2);
    old.swap(buckets_);
    // Doubling brings one more hash bit into the bucket choice, so each node either stays at j or
    // moves to j plus the old capacity. Going from 16 to 32, spread hashes 5 and 21 leave shared
    // bucket 5 for buckets 5 and 21.
    const auto bit = static_cast<std::uint32_t>(old_capacity);
    for (std::uint32_t j = 0; j < old_capacity; ++j) {
        const Bucket from = old[j];
        if (from.head == none) continue;
        if (nodes_[from.head].next == none) {
            buckets_[bucket_of(nodes_[from.head].hash)] = from;
            continue;
        }
        // Index 0 collects the nodes that stay and index 1 those that move. Appending at the tails
        // keeps the relative order of each half, which iteration order depends on.
        std::uint32_t heads[2] = {none, none}, tails[2] = {none, none}, counts[2] = {0, 0};
        for (std::uint32_t e = from.head; e != none;) {
            const std::uint32_t next = nodes_[e].next;
            nodes_[e].next = none;
            const int half = (nodes_[e].hash & bit) == 0 ? 0 : 1;
            nodes_[e].prev = tails[half];
            if (tails[half] == none)
                heads[half] = e;
            else
                nodes_[tails[half]].next = e;
            tails[half] = e;
            ++counts[half];
            e = next;
        }
        for (int half = 0; half < 2; ++half) {
            if (heads[half] == none) continue;
            const std::uint32_t index = j + (half == 0 ? 0 : bit);
            buckets_[index].head = heads[half];
            // Clearing root is enough to make a plain chain, because the list links are complete
            // without the tree. A larger half of a split tree is rebuilt, since its old links
            // still lead to nodes now in the other bucket.
            if (from.root == none || counts[half] <= untreeify_threshold)
                buckets_[index].root = none;
            else if (heads[1 - half] != none)
                treeify_bin(index);
            else
                buckets_[index].root = from.root;  // the whole tree moves as it is
        }
    }
    threshold_ =
        buckets_.size() >= maximum_capacity ? never : std::uint64_t{buckets_.size()} * 3 / 4;
}

// Takes the node out of the chain only; its tree links stay, so tree_remove can still find its
// place afterwards.
void JavaHashTable::unlink(std::uint32_t bucket, std::uint32_t node) {
    const std::uint32_t prev = nodes_[node].prev;
    const std::uint32_t next = nodes_[node].next;
    assert(prev != none || buckets_[bucket].head == node);
    if (prev == none)
        buckets_[bucket].head = next;
    else
        nodes_[prev].next = next;
    if (next != none) nodes_[next].prev = prev;
    nodes_[node].next = none;
    nodes_[node].prev = none;
}

// Keeps the tree's root at the head of the chain, as Java does, so rebalancing can change
// iteration order. When the root is not the head it has a predecessor, so unlinking it leaves the
// head in place for the relinking below.
void JavaHashTable::move_root_to_front(std::uint32_t bucket, std::uint32_t root) {
    const std::uint32_t head = buckets_[bucket].head;
    if (root == head) return;
    unlink(bucket, root);
    nodes_[root].next = buckets_[bucket].head;
    nodes_[buckets_[bucket].head].prev = root;
    buckets_[bucket].head = root;
}

// Builds the tree by inserting nodes in chain order. The chain itself changes only at the end,
// when the root moves to the front, so walking it during the build is sound.
void JavaHashTable::treeify_bin(std::uint32_t bucket) {
    // tree_insert indexes links_ by node number, so there must be an entry for every node before
    // the first insertion.
    if (links_.size() < nodes_.size()) links_.resize(nodes_.size());
    if (buckets_[bucket].head == none) {
        buckets_[bucket].root = none;
        return;
    }
    std::uint32_t root = none;
    for (std::uint32_t e = buckets_[bucket].head; e != none; e = nodes_[e].next)
        root = tree_insert(root, e).root;
    buckets_[bucket].root = root;
    move_root_to_front(bucket, root);
}

// Returns the root after rebalancing and the node under which the new one was hung, which is none
// for the first node of a tree.
JavaHashTable::TreeInserted JavaHashTable::tree_insert(std::uint32_t root, std::uint32_t node) {
    // A node may carry links from an earlier tree or an earlier use of its slot, so they are
    // reset. New nodes start red, which leaves the number of black nodes on each path unchanged.
    links_[node] = Link{none, none, none, true};
    if (root == none) return {tree_fix_after_insert(node, node), none};
    std::uint32_t p = root;
    while (true) {
        const bool left = goes_left(node, p);
        std::uint32_t& child = left ? links_[p].left : links_[p].right;
        if (child == none) {
            child = node;
            links_[node].parent = p;
            break;
        }
        p = child;
    }
    return {tree_fix_after_insert(root, node), p};
}

// Puts x's right child y in x's place and makes x the left child of y; y's former left subtree
// goes under x. The sorted order and the chain stay the same. The root is returned because it
// becomes y when x was the root.
std::uint32_t JavaHashTable::rotate_left(std::uint32_t root, std::uint32_t x) {
    const std::uint32_t y = links_[x].right;
    if (y == none) return root;
    links_[x].right = links_[y].left;
    if (links_[y].left != none) links_[links_[y].left].parent = x;
    const std::uint32_t parent = links_[x].parent;
    links_[y].parent = parent;
    if (parent == none)
        root = y;
    else if (links_[parent].left == x)
        links_[parent].left = y;
    else
        links_[parent].right = y;
    links_[y].left = x;
    links_[x].parent = y;
    return root;
}

// The mirror image of rotate_left: the left child rises, and its former right subtree goes under
// x.
std::uint32_t JavaHashTable::rotate_right(std::uint32_t root, std::uint32_t x) {
    const std::uint32_t y = links_[x].left;
    if (y == none) return root;
    links_[x].left = links_[y].right;
    if (links_[y].right != none) links_[links_[y].right].parent = x;
    const std::uint32_t parent = links_[x].parent;
    links_[y].parent = parent;
    if (parent == none)
        root = y;
    else if (links_[parent].right == x)
        links_[parent].right = y;
    else
        links_[parent].left = y;
    links_[y].right = x;
    links_[x].parent = y;
    return root;
}

// Removes a red node under a red parent, working upwards from x, and returns the root, which
// rotations may have changed.
std::uint32_t JavaHashTable::tree_fix_after_insert(std::uint32_t root, std::uint32_t x) {
    while (links_[x].parent != none && links_[links_[x].parent].red) {
        std::uint32_t p = links_[x].parent;
        const std::uint32_t g = links_[p].parent;
        if (g == none) break;  // a red root; made black below
        if (links_[g].left == p) {
            const std::uint32_t u = links_[g].right;
            // With a red uncle, recolouring settles this level, but the grandparent is now red and
            // may clash with its own parent, so the loop goes on from there.
            if (is_red(u)) {
                links_[p].red = false;
                links_[u].red = false;
                links_[g].red = true;
                x = g;
            } else {
                // x is an inner grandchild, which one rotation at g could not fix. Rotating at the
                // parent first makes it an outer one; x and p then swap roles.
                if (links_[p].right == x) {
                    x = p;
                    root = rotate_left(root, x);
                    p = links_[x].parent;
                }
                links_[p].red = false;
                links_[g].red = true;
                root = rotate_right(root, g);
            }
        } else {
            const std::uint32_t u = links_[g].left;
            if (is_red(u)) {
                links_[p].red = false;
                links_[u].red = false;
                links_[g].red = true;
                x = g;
            } else {
                if (links_[p].left == x) {
                    x = p;
                    root = rotate_right(root, x);
                    p = links_[x].parent;
                }
                links_[p].red = false;
                links_[g].red = true;
                root = rotate_left(root, g);
            }
        }
    }
    links_[root].red = false;
    return root;
}

// Follows the order of goes_left, signed hashes first and then key text, so it reaches a key where
// tree_insert put it.
std::uint32_t JavaHashTable::tree_find(std::uint32_t root, std::uint32_t hash,
                                       std::string_view key) const {
    const auto h = static_cast<std::int32_t>(hash);
    std::uint32_t p = root;
    while (p != none) {
        const auto ph = static_cast<std::int32_t>(nodes_[p].hash);
        const Link& l = links_[p];
        if (h < ph) {
            p = l.left;
        } else if (h > ph) {
            p = l.right;
        } else if (nodes_[p].key == key) {
            return p;
        } else if (const auto order = java_string_compare(key, nodes_[p].key); order != 0) {
            p = order < 0 ? l.left : l.right;
        } else {
            // Only texts that are not UTF-8 compare equal yet differ: search both sides.
            if (l.right != none)
                if (const auto found = tree_find(l.right, hash, key); found != none) return found;
            p = l.left;
        }
    }
    return none;
}

std::uint32_t JavaHashTable::find(std::string_view key) const {
    if (buckets_.empty()) return none;
    const std::uint32_t hash = spread(key);
    const Bucket& bucket = buckets_[bucket_of(hash)];
    // The root decides how a bucket is searched. A tree bin could also be walked as a chain, but
    // that would lose the speed the tree is for.
    if (bucket.root != none) return tree_find(bucket.root, hash, key);
    for (std::uint32_t p = bucket.head; p != none; p = nodes_[p].next)
        if (nodes_[p].hash == hash && nodes_[p].key == key) return p;
    return none;
}

// Removes z from the tree alone and returns the new root; the chain is handled by unlink. x is the
// node that moves into the vacated place. It may be absent, so x_parent remembers where that place
// is.
std::uint32_t JavaHashTable::tree_remove(std::uint32_t root, std::uint32_t z) {
    // Replaces u by v under u's parent; v may be absent.
    const auto transplant = [&](std::uint32_t u, std::uint32_t v) {
        const std::uint32_t parent = links_[u].parent;
        if (parent == none)
            root = v;
        else if (links_[parent].left == u)
            links_[parent].left = v;
        else
            links_[parent].right = v;
        if (v != none) links_[v].parent = parent;
    };
    std::uint32_t x;
    std::uint32_t x_parent;
    bool removed_red;
    if (links_[z].left == none) {
        x = links_[z].right;
        x_parent = links_[z].parent;
        removed_red = links_[z].red;
        transplant(z, x);
    } else if (links_[z].right == none) {
        x = links_[z].left;
        x_parent = links_[z].parent;
        removed_red = links_[z].red;
        transplant(z, x);
    } else {
        // With two children, z is replaced by its successor y, the leftmost node of its right
        // subtree, which has no left child. y takes over z's colour, so the colour lost from the
        // tree is y's own.
        std::uint32_t y = links_[z].right;
        while (links_[y].left != none) y = links_[y].left;
        removed_red = links_[y].red;
        x = links_[y].right;
        if (links_[y].parent == z) {
            x_parent = y;
        } else {
            x_parent = links_[y].parent;
            transplant(y, x);
            links_[y].right = links_[z].right;
            links_[links_[y].right].parent = y;
        }
        transplant(z, y);
        links_[y].left = links_[z].left;
        links_[links_[y].left].parent = y;
        links_[y].red = links_[z].red;
    }
    links_[z] = Link{};
    // Losing a red node changes no path's count of black nodes, so no repair is needed.
    if (removed_red) return root;

    // Paths through x are one black node short. The loop passes the shortage upwards until a
    // rotation settles it, a red x can absorb it, or the root is reached.
    while (x != root && !is_red(x)) {
        const std::uint32_t p = x != none ? links_[x].parent : x_parent;
        // An absent x sits in whichever child place of p is empty; the left one when both are.
        const bool x_is_left = x != none ? links_[p].left == x : links_[p].left == none;
        if (x_is_left) {
            std::uint32_t w = links_[p].right;
            // A red sibling is rotated above p first, so that the cases below deal with a black
            // sibling.
            if (is_red(w)) {
                links_[w].red = false;
                links_[p].red = true;
                root = rotate_left(root, p);
                w = links_[p].right;
            }
            // Making the sibling red shortens its side by one black node as well. Both sides of p
            // then agree, and the shortage moves up to p.
            if (!is_red(links_[w].left) && !is_red(links_[w].right)) {
                links_[w].red = true;
                x = p;  // present from here on, so x_parent is no longer needed
            } else {
                // If only the sibling's inner child is red, this rotation moves the red to the
                // outer side, which the final rotation at p needs.
                if (!is_red(links_[w].right)) {
                    links_[links_[w].left].red = false;
                    links_[w].red = true;
                    root = rotate_right(root, w);
                    w = links_[p].right;
                }
                // The sibling takes p's colour and place, and p becomes black on the short side,
                // which restores the count. Setting x to the root ends the loop.
                links_[w].red = links_[p].red;
                links_[p].red = false;
                if (links_[w].right != none) links_[links_[w].right].red = false;
                root = rotate_left(root, p);
                x = root;
            }
        } else {
            // The same cases mirrored, for x on the right of p.
            std::uint32_t w = links_[p].left;
            if (is_red(w)) {
                links_[w].red = false;
                links_[p].red = true;
                root = rotate_right(root, p);
                w = links_[p].left;
            }
            if (!is_red(links_[w].right) && !is_red(links_[w].left)) {
                links_[w].red = true;
                x = p;
            } else {
                if (!is_red(links_[w].left)) {
                    links_[links_[w].right].red = false;
                    links_[w].red = true;
                    root = rotate_left(root, w);
                    w = links_[p].left;
                }
                links_[w].red = links_[p].red;
                links_[p].red = false;
                if (links_[w].left != none) links_[links_[w].left].red = false;
                root = rotate_right(root, p);
                x = root;
            }
        }
    }
    if (x != none) links_[x].red = false;
    return root;
}

// Unlinks the node from the chain before touching the tree, so an empty bucket shows at once. The
// key is moved out to the caller, and the returned index may be given to a later insert because
// its slot is freed here.
std::optional<JavaHashTable::Removed> JavaHashTable::remove(std::string_view key) {
    const std::uint32_t node = find(key);
    if (node == none) return std::nullopt;
    const std::uint32_t b = bucket_of(nodes_[node].hash);
    unlink(b, node);
    Bucket& bucket = buckets_[b];
    if (bucket.head == none) {
        bucket.root = none;
    } else if (bucket.root != none) {
        const Link& r = links_[bucket.root];
        // Judges the tree's size from its shape, as Java does, while the removed node is still in
        // it: a missing child of the root, or no left child under its left child, means a small
        // tree.
        if (r.left == none || r.right == none || links_[r.left].left == none) {
            bucket.root = none;  // too small to stay a tree: a plain chain in the same order
        } else {
            bucket.root = tree_remove(bucket.root, node);
            move_root_to_front(b, bucket.root);
        }
    }
    --size_;
    Removed removed{node, std::move(nodes_[node].key)};
    nodes_[node] = Node{};
    free_slots_.push_back(node);
    return removed;
}

// Iteration starts at the head of the lowest occupied bucket; calling after until it returns none
// then visits every node.
std::uint32_t JavaHashTable::first() const {
    for (const auto& bucket : buckets_)
        if (bucket.head != none) return bucket.head;
    return none;
}

// Follows the chain, which tree bins keep too, then goes to the next occupied bucket. The node
// must still be in the table, since removal clears its links, and an insert between calls may
// change the order.
std::uint32_t JavaHashTable::after(std::uint32_t node) const {
    if (nodes_[node].next != none) return nodes_[node].next;
    for (std::size_t b = bucket_of(nodes_[node].hash) + std::size_t{1}; b < buckets_.size(); ++b)
        if (buckets_[b].head != none) return buckets_[b].head;
    return none;
}

// False both for a key in a plain chain and for a key that is absent.
bool JavaHashTable::is_tree_bin_of(std::string_view key) const {
    const std::uint32_t node = find(key);
    return node != none && buckets_[bucket_of(nodes_[node].hash)].root != none;
}

}  // namespace detail
}  // namespace velmora::core
