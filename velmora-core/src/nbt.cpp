// NbtTag and NbtCompound: sorted-vector compounds, and copy, compare and destroy done with
// an explicit work list so that nesting depth never becomes native stack depth.
#include "velmora/core/nbt.hpp"

#include "velmora/core/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora::core {

namespace {

bool is_container(const NbtTag& tag) noexcept {
    return tag.type() == NbtType::List || tag.type() == NbtType::Compound;
}

// Java's String.compareTo sign: unit by unit as unsigned numbers, a proper prefix first.
inline int compare_units(JavaStringView a, JavaStringView b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The first entry whose key is not less than `key`.
template <class It>
It lower_bound_key(It first, It last, JavaStringView key) noexcept {
    std::size_t count = static_cast<std::size_t>(last - first);
    while (count > 0) {
        const std::size_t half = count / 2;
        It middle = first + static_cast<std::ptrdiff_t>(half);
        if (compare_units(middle->key, key) < 0) {
            first = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

JavaString& scratch_key() {
    // One buffer per thread: look-ups with literal keys allocate nothing once it is warm.
    thread_local JavaString buffer;
    return buffer;
}

void fill_units(JavaString& out, std::string_view text);

}  // namespace

// ---- NbtCompound ----------------------------------------------------------------------

NbtCompound NbtCompound::from_entries(Entries entries) {
    NbtCompound result;
    auto strictly_less = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    // Already sorted without repeats (as most compounds read from bytes are): nothing to do.
    if (std::adjacent_find(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return !strictly_less(a, b);
        }) == entries.end()) {
        // Built by appending, entries usually have room to spare: a value keeps none.
        entries.shrink_to_fit();
        result.entries_ = std::move(entries);
        return result;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    // Of a run of equal keys keep the last value, in the run's place.
    auto out = entries.begin();
    for (auto it = entries.begin(); it != entries.end();) {
        auto run_end = it + 1;
        while (run_end != entries.end() && run_end->key == it->key) ++run_end;
        if (out != run_end - 1) *out = std::move(*(run_end - 1));
        ++out;
        it = run_end;
    }
    entries.erase(out, entries.end());
    entries.shrink_to_fit();  // the places of the values that lost are let go too
    result.entries_ = std::move(entries);
    return result;
}

std::size_t NbtCompound::size() const noexcept {
    return entries_.size();
}
bool NbtCompound::empty() const noexcept {
    return entries_.empty();
}
NbtCompound::const_iterator NbtCompound::begin() const noexcept {
    return entries_.begin();
}
NbtCompound::const_iterator NbtCompound::end() const noexcept {
    return entries_.end();
}
NbtCompound::iterator NbtCompound::begin() noexcept {
    return entries_.begin();
}
NbtCompound::iterator NbtCompound::end() noexcept {
    return entries_.end();
}
void NbtCompound::reserve(std::size_t count) {
    entries_.reserve(count);
}
void NbtCompound::clear() noexcept {
    entries_.clear();
}

const NbtTag* NbtCompound::find(JavaStringView key) const {
    auto it = lower_bound_key(entries_.begin(), entries_.end(), key);
    if (it == entries_.end() || JavaStringView(it->key) != key) return nullptr;
    return &it->value;
}

NbtTag* NbtCompound::find(JavaStringView key) {
    return const_cast<NbtTag*>(std::as_const(*this).find(key));
}

const NbtTag* NbtCompound::get(std::string_view key) const {
    JavaString& buffer = scratch_key();
    fill_units(buffer, key);
    return find(JavaStringView(buffer));
}

NbtTag* NbtCompound::get(std::string_view key) {
    return const_cast<NbtTag*>(std::as_const(*this).get(key));
}

const NbtTag* NbtCompound::get(const NbtTag& tag, std::string_view key) {
    const NbtCompound* compound = tag.as_compound();
    if (compound == nullptr) return nullptr;
    return compound->get(key);
}

std::optional<NbtTag> NbtCompound::insert(JavaString key, NbtTag value) {
    auto it = lower_bound_key(entries_.begin(), entries_.end(), JavaStringView(key));
    if (it != entries_.end() && it->key == key) {
        std::optional<NbtTag> old(std::move(it->value));
        it->value = std::move(value);
        return old;
    }
    entries_.insert(it, Entry{std::move(key), std::move(value)});
    return std::nullopt;
}

std::optional<NbtTag> NbtCompound::insert(std::string_view key, NbtTag value) {
    return insert(java_string_from_str(key), std::move(value));
}

std::optional<NbtTag> NbtCompound::remove(JavaStringView key) {
    auto it = lower_bound_key(entries_.begin(), entries_.end(), key);
    if (it == entries_.end() || JavaStringView(it->key) != key) return std::nullopt;
    std::optional<NbtTag> old(std::move(it->value));
    entries_.erase(it);
    return old;
}

std::optional<NbtTag> NbtCompound::remove(std::string_view key) {
    JavaString& buffer = scratch_key();
    fill_units(buffer, key);
    return remove(JavaStringView(buffer));
}

bool operator==(const NbtCompound& a, const NbtCompound& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.entries_[i].key != b.entries_[i].key || !(a.entries_[i].value == b.entries_[i].value))
            return false;
    }
    return true;
}

// ---- NbtTag ---------------------------------------------------------------------------

NbtTag NbtTag::of_float_bits(std::uint32_t bits) {
    return of_float(std::bit_cast<float>(bits));
}
NbtTag NbtTag::of_double_bits(std::uint64_t bits) {
    return of_double(std::bit_cast<double>(bits));
}
NbtTag NbtTag::of_string(std::string_view utf8) {
    return NbtTag(java_string_from_str(utf8));
}

NbtTag::NbtTag(const NbtTag& other) {
    // Shallow copy of each level, children left as End and filled from a work list.
    struct Pending {
        const NbtTag* from;
        NbtTag* to;
    };
    std::vector<Pending> work;
    auto copy_level = [&work](const NbtTag& from, NbtTag& to) {
        if (const auto* list = from.as_list()) {
            NbtList& target = to.value_.emplace<NbtList>(list->size());
            for (std::size_t i = 0; i < list->size(); ++i)
                work.push_back({&(*list)[i], &target[i]});
        } else if (const auto* compound = from.as_compound()) {
            NbtCompound::Entries entries;
            entries.reserve(compound->size());
            for (const auto& entry : *compound) entries.push_back({entry.key, NbtTag()});
            NbtCompound& target = to.value_.emplace<NbtCompound>();
            target.entries_ = std::move(entries);
            for (std::size_t i = 0; i < compound->size(); ++i) {
                work.push_back({&compound->entries_[i].value, &target.entries_[i].value});
            }
        } else {
            to.value_ = from.value_;
        }
    };
    copy_level(other, *this);
    while (!work.empty()) {
        Pending next = work.back();
        work.pop_back();
        copy_level(*next.from, *next.to);
    }
}

NbtTag& NbtTag::operator=(const NbtTag& other) {
    if (this != &other) {
        NbtTag copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NbtTag& NbtTag::operator=(NbtTag&& other) noexcept {
    if (!is_container(*this)) {
        // Nothing of ours can hold `other`: a plain move is safe.
        value_ = std::move(other.value_);
        return *this;
    }
    // Through a temporary: `other` may live inside the value being replaced.
    NbtTag taken(std::move(other));
    std::swap(value_, taken.value_);
    return *this;
}

namespace {
// How many container destructors are running on this thread, one inside the other.
thread_local unsigned destroy_depth = 0;
constexpr unsigned MAX_RECURSIVE_DESTROY = 64;
}  // namespace

NbtTag::~NbtTag() {
    if (!is_container(*this)) return;
    // Shallow trees, nearly all of them, are freed by plain recursion; past a modest depth
    // the rest of the subtree is taken apart with a work list instead.
    if (destroy_depth < MAX_RECURSIVE_DESTROY) {
        ++destroy_depth;
        value_.emplace<0>();
        --destroy_depth;
    } else {
        dismantle();
    }
}

void NbtTag::dismantle() noexcept {
    // Move every nested container out onto a flat list, so each one is destroyed while its
    // own children are already gone: recursion stays one level deep.
    std::vector<NbtTag> pending;
    auto take_children = [&pending](NbtTag& tag) {
        if (auto* list = tag.as_list()) {
            for (auto& element : *list) {
                if (is_container(element)) {
                    pending.push_back(std::move(element));
                    element.value_.emplace<0>();
                }
            }
        } else if (auto* compound = tag.as_compound()) {
            for (auto& entry : *compound) {
                if (is_container(entry.value)) {
                    pending.push_back(std::move(entry.value));
                    entry.value.value_.emplace<0>();
                }
            }
        }
    };
    take_children(*this);
    while (!pending.empty()) {
        NbtTag next = std::move(pending.back());
        pending.pop_back();
        take_children(next);
    }
}

bool operator==(const NbtTag& a, const NbtTag& b) {
    struct Pair {
        const NbtTag* a;
        const NbtTag* b;
    };
    std::vector<Pair> work{{&a, &b}};
    while (!work.empty()) {
        Pair next = work.back();
        work.pop_back();
        const NbtTag& x = *next.a;
        const NbtTag& y = *next.b;
        if (x.type() != y.type()) return false;
        switch (x.type()) {
            case NbtType::Float:
                if (std::bit_cast<std::uint32_t>(*x.as_float()) !=
                    std::bit_cast<std::uint32_t>(*y.as_float()))
                    return false;
                break;
            case NbtType::Double:
                if (std::bit_cast<std::uint64_t>(*x.as_double()) !=
                    std::bit_cast<std::uint64_t>(*y.as_double()))
                    return false;
                break;
            case NbtType::List: {
                const NbtList& lx = *x.as_list();
                const NbtList& ly = *y.as_list();
                if (lx.size() != ly.size()) return false;
                for (std::size_t i = 0; i < lx.size(); ++i) work.push_back({&lx[i], &ly[i]});
                break;
            }
            case NbtType::Compound: {
                const auto& cx = x.as_compound()->entries();
                const auto& cy = y.as_compound()->entries();
                if (cx.size() != cy.size()) return false;
                for (std::size_t i = 0; i < cx.size(); ++i) {
                    if (cx[i].key != cy[i].key) return false;
                    work.push_back({&cx[i].value, &cy[i].value});
                }
                break;
            }
            default:
                if (x.value() != y.value()) return false;
        }
    }
    return true;
}

// ---- Java strings ---------------------------------------------------------------------

namespace {

void fill_units(JavaString& out, std::string_view text) {
    // Keys are nearly always ASCII: widen them in one pass into the kept capacity.
    const std::size_t n = text.size();
    std::size_t ascii = 0;
    while (ascii < n && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    out.resize_and_overwrite(n, [&text, ascii](char16_t* dst, std::size_t) {
        for (std::size_t k = 0; k < ascii; ++k) dst[k] = static_cast<unsigned char>(text[k]);
        return ascii;
    });
    if (ascii == n) return;
    std::size_t i = ascii;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; anything malformed is one U+FFFD per bad byte.
        auto cont = [&](std::size_t k) {
            return i + k < n && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto at = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F);
        };
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
            cp = (char32_t(b0 & 0x1F) << 6) | at(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
            char32_t v = (char32_t(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            char32_t v = (char32_t(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
}

}  // namespace

JavaString java_string_from_str(std::string_view text) {
    JavaString out;
    out.reserve(text.size());
    fill_units(out, text);
    return out;
}

std::string java_string_to_string(JavaStringView units) {
    std::string out;
    out.reserve(units.size());
    core::append_utf16_as_utf8(out, units);
    return out;
}

}  // namespace velmora::core
