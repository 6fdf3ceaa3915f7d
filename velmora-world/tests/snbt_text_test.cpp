// The SNBT writer: a golden table of texts, and every text read back by the SNBT reader of
// velmora-core to the value it was written from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/core/nbt_snbt.hpp"
#include "velmora/world/snbt_text.hpp"

namespace velmora::world::snbt_text {
namespace {

using core::NbtCompound;
using core::NbtList;
using core::NbtTag;

// Builds NBT values in code, writes them with to_snbt and compares the exact text, then parses
// that text with velmora-core and compares the values. Both tests run over the one table in
// cases(), and a row with reads_back set to false takes part only in the first. The builders
// insert entries in the order given, so a row can show that the writer sorts: b followed by a
// comes out as {a:1,b:2}.
NbtTag compound(std::initializer_list<std::pair<std::u16string_view, NbtTag>> entries) {
    NbtCompound c;
    for (const auto& [key, value] : entries) c.insert(core::JavaString(key), value);
    return NbtTag(std::move(c));
}
// Elements of an initializer_list are const, so they are copied in. They may differ in type, as in
// [1b,"x",{k:[]}].
NbtTag list(std::initializer_list<NbtTag> elements) {
    NbtList l;
    for (const auto& e : elements) l.push_back(e);
    return NbtTag(std::move(l));
}
// Takes UTF-8, which cannot express half a surrogate pair; the row that needs one builds its
// JavaString from UTF-16.
NbtTag str(std::string_view utf8) {
    return NbtTag::of_string(utf8);
}

struct Case {
    NbtTag tag;
    std::string_view text;
    // Also false for infinity, NaN, negative zero and the empty key.
    bool reads_back = true;  // END and strings changed by U+FFFD do not
};

const std::vector<Case>& cases() {
    // Quotes depend on the text: the first quote character found inside is the one not used
    // outside. "a" 'b' is wrapped in single quotes with the inner single ones escaped, and 'a' "b"
    // the other way round. Keys stay bare unless they start with a digit, hold a space or a
    // non-ASCII letter, or spell true or false in any case.
    static const std::vector<Case> table = {
        {NbtTag::of_byte(5), "5b"},
        {NbtTag::of_short(-3), "-3s"},
        {NbtTag::of_int(7), "7"},
        {NbtTag::of_long(9), "9L"},
        {NbtTag::of_long(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808L"},
        {NbtTag::of_float(1.0f), "1.0f"},
        {NbtTag::of_double(1e-5), "1.0E-5d"},
        // velmora-core's SNBT reader drops the sign of a negative zero.
        {NbtTag::of_double(-0.0), "-0.0d", false},
        {NbtTag::of_float(1e10f), "1.0E10f"},
        {NbtTag::of_double(std::numeric_limits<double>::infinity()), "Infinityd", false},
        {NbtTag::of_float(std::nanf("")), "NaNf", false},
        {NbtTag(core::NbtByteArray{1, -1}), "[B;1B,-1B]"},
        {NbtTag(core::NbtLongArray{2}), "[L;2L]"},
        {NbtTag(core::NbtIntArray{1, 2}), "[I;1,2]"},
        {NbtTag(core::NbtIntArray{}), "[I;]"},
        {NbtTag(core::NbtByteArray{}), "[B;]"},
        {list({}), "[]"},
        {compound({}), "{}"},
        {compound({{u"b", NbtTag::of_int(2)}, {u"a", NbtTag::of_int(1)}}), "{a:1,b:2}"},
        {compound({{u"id", NbtTag::of_int(1)},
                   {u"minecraft.x", NbtTag::of_int(1)},
                   {u"a-b", NbtTag::of_int(1)},
                   {u"_+", NbtTag::of_int(1)}}),
         "{_+:1,a-b:1,id:1,minecraft.x:1}"},
        {compound({{u"1a", NbtTag::of_int(1)},
                   {u"a b", NbtTag::of_int(1)},
                   {u"\u00e9", NbtTag::of_int(1)},
                   {u"TRUE", NbtTag::of_int(1)},
                   {u"fAlse", NbtTag::of_int(1)}}),
         "{\"1a\":1,\"TRUE\":1,\"a b\":1,\"fAlse\":1,\"\u00e9\":1}"},
        // The game's reader refuses an empty key; the writer still quotes it.
        {compound({{u"", NbtTag::of_int(1)}}), "{\"\":1}", false},
        {str("plain"), "\"plain\""},
        {str("He said \"hi\""), "'He said \"hi\"'"},
        {str("it's"), "\"it's\""},
        {str("\"a\" 'b'"), "'\"a\" \\'b\\''"},
        {str("'a' \"b\""), "\"'a' \\\"b\\\"\""},
        {str("back\\slash"), "\"back\\\\slash\""},
        {str("line\nfeed\ttab\rcr\bbs\fff"), "\"line\\nfeed\\ttab\\rcr\\bbs\\fff\""},
        {str("\x01"), "\"\x01\""},
        {str("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\""},
        {NbtTag(core::JavaString(u"a\xd800")), "\"a\xef\xbf\xbd\"", false},
        {list({NbtTag(), NbtTag::of_int(1)}), "[END,1]", false},
        {list({NbtTag::of_byte(1), str("x"), compound({{u"k", list({})}})}), "[1b,\"x\",{k:[]}]"},
    };
    return table;
}

TEST(SnbtText, golden_texts) {
    for (const auto& c : cases()) EXPECT_EQ(to_snbt(c.tag), c.text);
}

TEST(SnbtText, every_text_reads_back_to_the_same_value) {
    for (const auto& c : cases()) {
        if (!c.reads_back) continue;
        auto back = core::snbt_to_nbt(to_snbt(c.tag));
        // Stops at the first text that cannot be parsed, since the next line reads the parsed
        // value.
        ASSERT_TRUE(back) << c.text << ": " << back.error();
        // Compares tags and not texts, so a byte that came back as an int would fail.
        EXPECT_TRUE(*back == c.tag) << c.text << " read back as " << to_snbt(*back);
    }
}

}  // namespace
}  // namespace velmora::world::snbt_text
