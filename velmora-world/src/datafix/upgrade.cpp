// The upgrade driver: the snapshots and the legacy marking before the fixes, the pre-passes
// that bring names and item stacks into a common form, the fixes in registry order, the
// objective packing after them and the final strip of every marker.
#include "velmora/world/datafix/upgrade.hpp"

#include <algorithm>
#include <limits>

#include "velmora/world/datafix/id_checks.hpp"
#include "velmora/world/datafix/nbt_helpers.hpp"
#include "velmora/world/datafix/schema_walker.hpp"
#include "velmora/world/datafix/tables.hpp"
#include "walk_support.hpp"

namespace velmora::datafix {
namespace {

using T = DatafixType;
using walk_support::child;

// A version key from a data version; data versions beyond what a key can hold saturate
// rather than wrap round to an old layout.
VersionKey key_of(std::int64_t data_version, std::uint32_t sub_version = 0) {
    // The last decimal digit holds the sub-version: version 1451 with sub-version 6 gives 14516.
    // Negative versions count as 0. The sum is made in 64 bits so that it cannot overflow before
    // the clamp.
    const std::int64_t key = std::max<std::int64_t>(data_version, 0) * 10 + sub_version;
    return static_cast<VersionKey>(
        std::min<std::int64_t>(key, std::numeric_limits<VersionKey>::max()));
}

template <class F>
void walk_with(F&& closure, VersionKey key, T target, T root, NbtTag& value) {
    SchemaWalker(closure, key, target).walk(root, value);
}

// "namespace.path" (no dot or a leading one: minecraft) as the id's text form.
std::optional<std::string> dotted_id(std::string_view text) {
    // Splits at the first dot only: "minecraft.mined" gives "minecraft:mined", "stone" and
    // ".stone" both give "minecraft:stone", and "a.b.c" gives "a:b.c".
    std::string_view ns = "minecraft";
    std::string_view path = text;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        if (dot > 0) ns = text.substr(0, dot);
        path = text.substr(dot + 1);
    }
    std::string colon_form;
    colon_form.append(ns).append(1, ':').append(path);
    // A colon already inside either half would make the joined text ambiguous, so it is refused
    // along with ids that do not parse.
    if (!parse_namespaced_id(colon_form) || ns.find(':') != std::string_view::npos ||
        path.find(':') != std::string_view::npos)
        return std::nullopt;
    return colon_form;
}

std::optional<std::string> string_of(const NbtTag* tag) {
    const auto* units = tag ? tag->as_string() : nullptr;
    if (!units) return std::nullopt;
    return core::java_string_to_string(*units);
}

}  // namespace

FixRegistry::FixRegistry(std::vector<FixEntry> entries, void (*fill)(NbtTag&, VersionKey))
    : entries_(std::move(entries)), fill_item_tag_ids_(fill) {
    // Stable, so fixes that share a key run in the order in which they were registered. upgrade()
    // applies the entries in exactly this order.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const FixEntry& a, const FixEntry& b) { return a.key < b.key; });
}

void strip_markers(NbtTag& value) {
    // A work list, not recursion: the value may be nested as deep as NBT allows.
    std::vector<NbtTag*> pending{&value};
    while (!pending.empty()) {
        // The markers are removed before pointers to the children are pushed, because a removal
        // may move the remaining entries. It also means that snapshots are dropped whole and never
        // searched. Children are pushed in reverse so that they are taken off in their stored
        // order.
        NbtTag* tag = pending.back();
        pending.pop_back();
        if (auto* list = tag->as_list()) {
            for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(&*it);
        } else if (auto* compound = tag->as_compound()) {
            (void)compound->remove(last_read_key);
            (void)compound->remove(untyped_key);
            for (auto it = compound->end(); it != compound->begin();)
                pending.push_back(&(--it)->value);
        }
    }
}

void snapshot_last_read(NbtTag& value) {
    auto* compound = value.as_compound();
    if (!compound) return;
    // The copy is stripped of markers, or each new snapshot would contain the previous one and
    // those of the nested values, and grow with every round.
    NbtTag copy = value;
    strip_markers(copy);
    compound->insert(core::JavaString(last_read_key), std::move(copy));
}

// Brings one field back to what it was at the last snapshot. A field that the snapshot lacks is
// removed, and so is the field when there is no snapshot at all.
void restore_last_read(NbtTag& value, std::string_view key) {
    auto* compound = value.as_compound();
    if (!compound) return;
    const NbtTag* snapshot = compound->find(last_read_key);
    const NbtTag* kept = snapshot ? snapshot->get(key) : nullptr;
    if (kept) {
        // Copied first, since the kept tag lies inside the very value that is about to change.
        NbtTag copy = *kept;
        nbt_put(value, key, std::move(copy));
    } else {
        (void)compound->remove(key);
    }
}

// A compound holding nothing but its snapshot still counts as empty; the marker is bookkeeping and
// not data.
bool is_empty_compound(const NbtTag& value) {
    const auto* compound = value.as_compound();
    if (!compound) return false;
    return compound->empty() || (compound->size() == 1 && compound->contains(last_read_key));
}

void snapshot_entity(VersionKey key, NbtTag& value) {
    strip_untyped_markers(value);
    if (key < 18000) {
        const UntypedMarking marking;
        // The rewrite does nothing on purpose: this walk is made for what the walker itself does
        // while the marking flag is set.
        auto nothing = [](NbtTag&) {};
        walk_with(nothing, key, T::BlockEntity, T::Entity, value);
    }
    auto snapshot = [](NbtTag& v) { snapshot_last_read(v); };
    walk_with(snapshot, key, T::BlockEntity, T::Entity, value);
    walk_with(snapshot, key, T::Entity, T::Entity, value);
}

// A string is brought to its normalized id. Below 14514 the name may be a number, and every
// numeric width becomes an int, so a byte 5 turns into an int 5 and later fixes have one form to
// test.
void prepass_block_name(NbtTag& value, VersionKey key) {
    if (auto text = string_of(&value)) {
        value = NbtTag(core::java_string_from_str(normalize_namespaced_id(*text)));
    } else if (key < 14514) {
        if (auto number = nbt_as_number(value)) value = NbtTag::of_int(narrow_to_int(*number));
    }
}

void prepass_namespaced_name(NbtTag& value) {
    if (auto text = string_of(&value))
        value = NbtTag(core::java_string_from_str(normalize_namespaced_id(*text)));
}

// Splits the criterion name into typed ids that the walker can reach:
// "minecraft.mined:minecraft.stone" becomes type "minecraft:mined" and id "minecraft:stone". A
// name without a colon, such as "dummy", or with a half that does not parse is kept whole as the
// id under the type "_special".
void unpack_objective_criteria(NbtTag& value) {
    auto name = string_of(value.get("CriteriaName"));
    if (!name) return;
    std::string type = "_special";
    std::string id = *name;
    if (const auto colon = name->find(':'); colon != std::string::npos) {
        auto parsed_type = dotted_id(std::string_view(*name).substr(0, colon));
        auto parsed_id = dotted_id(std::string_view(*name).substr(colon + 1));
        if (parsed_type && parsed_id) {
            type = std::move(*parsed_type);
            id = std::move(*parsed_id);
        }
    }
    NbtTag criteria{core::NbtCompound{}};
    nbt_put(criteria, "id", NbtTag::of_string(id));
    nbt_put(criteria, "type", NbtTag::of_string(type));
    nbt_put(value, "CriteriaType", std::move(criteria));
}

// The reverse of unpack_objective_criteria, run after the fixes so that renamed ids end up in
// "CriteriaName". If the type or the id is not a string, the objective stays as it is.
void pack_objective_criteria(NbtTag& value) {
    const NbtTag* criteria = value.get("CriteriaType");
    auto type = criteria ? string_of(criteria->get("type")) : std::nullopt;
    auto id = criteria ? string_of(criteria->get("id")) : std::nullopt;
    if (!type || !id) return;
    std::string name;
    if (*type == "_special") {
        name = *id;
    } else {
        const auto dotted = [](const std::string& text) {
            auto parsed = parse_namespaced_id(text);
            if (!parsed) return text;
            return std::string(parsed->namespace_) + "." + std::string(parsed->path);
        };
        name = dotted(*type) + ":" + dotted(*id);
    }
    nbt_put(value, "CriteriaName", NbtTag::of_string(name));
    (void)nbt_remove(value, "CriteriaType");
}

std::expected<void, core::Error> upgrade(const FixRegistry& registry, DatafixType root,
                                         NbtTag& value, std::int32_t from, std::int32_t to) {
    if (from >= to) return {};
    const VersionKey d = key_of(from);
    const auto to_key_limit = static_cast<std::uint32_t>(std::max(to, 0));
    auto snapshot = [](NbtTag& v) { snapshot_last_read(v); };
    try {
        walk_with(snapshot, d, T::BlockEntity, root, value);
        walk_with(snapshot, d, T::Entity, root, value);
        bool snapshots_redone = d >= 18000;
        if (d < 18000) {
            const UntypedMarking marking;  // cleared on every way out, a throw included
            auto nothing = [](NbtTag&) {};
            walk_with(nothing, d, T::BlockEntity, root, value);
        }
        // From 38185 a stack given as a bare id string is expanded to a compound with count 1, so
        // fixes meet a single form. Below that, the registry's fill function does the work if one
        // is set.
        auto item_stack = [&registry, d](NbtTag& v) {
            if (d < 38185) {
                if (auto fill = registry.fill_item_tag_ids()) fill(v, d);
            } else if (v.as_string()) {
                NbtTag stack{core::NbtCompound{}};
                nbt_put(stack, "count", NbtTag::of_int(1));
                nbt_put(stack, "id", std::move(v));
                v = std::move(stack);
            }
        };
        walk_with(item_stack, d, T::ItemStack, root, value);
        if (d >= 14516) {
            auto unpack = [](NbtTag& v) { unpack_objective_criteria(v); };
            walk_with(unpack, d, T::Objective, root, value);
        }
        auto block_name = [d](NbtTag& v) { prepass_block_name(v, d); };
        walk_with(block_name, d, T::BlockName, root, value);
        auto namespaced = [](NbtTag& v) { prepass_namespaced_name(v); };
        for (T kind : {T::Biome, T::EntityName, T::ItemName})
            walk_with(namespaced, d, kind, root, value);

        for (const FixEntry& entry : registry.entries()) {
            // The lower bound compares full keys and the upper one only data versions. From 1451
            // the key is 14510, so a fix at 14514 still runs, and with a target of 1451 it is
            // included too, since 14514 / 10 is 1451.
            if (!(d < entry.key && entry.key / 10 <= to_key_limit)) continue;
            // The earlier fixes have changed the values since the first snapshots, so these are
            // taken afresh once, just before the first fix at or past 18000. The key 17999 makes
            // the walker still read the old layout, which the data has at this point.
            if (entry.key >= 18000 && !snapshots_redone) {
                walk_with(snapshot, 17999, T::BlockEntity, root, value);
                walk_with(snapshot, 17999, T::Entity, root, value);
                snapshots_redone = true;
            }
            FixStep step{value, entry.key, root};
            entry.step(step);
        }
        auto pack = [](NbtTag& v) { pack_objective_criteria(v); };
        // Sub-version 9 is the highest that a key's last digit can hold, so the walk uses the
        // target version's final layout: 3700 gives 37009.
        walk_with(pack, key_of(to, 9), T::Objective, root, value);
    } catch (const tables::TablesUnavailable& unavailable) {
        // The fixes that ran before the failure stay applied. Only the markers are taken out, so
        // that the caller does not get them back in its data.
        strip_markers(value);
        return std::unexpected(unavailable.error());
    }
    strip_markers(value);
    return {};
}

std::expected<void, core::Error> upgrade(DatafixType root, NbtTag& value, std::int32_t from,
                                         std::int32_t to) {
    return upgrade(fix_registry(), root, value, from, to);
}

}  // namespace velmora::datafix
