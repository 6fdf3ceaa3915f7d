// The TOML writer: what it writes reads back as the same table.
#include "velmora/server_launch/toml/writer.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "toml_peers.hpp"
#include "velmora/server_launch/toml/document.hpp"

namespace vt = velmora::server_launch::toml;

namespace {

// Builds one table full of awkward keys and values and checks that the writer's text for it reads
// back as the same table. Two readers judge the text, Python's tomllib through toml_peers and the
// project's own Document::parse, and both results are compared in the tagged form of the source
// table. A second test pins the exact text of single values, keys and section headers, which a
// round trip alone would not fix.
vt::Table tricky_table() {
    vt::Table inner;
    inner.insert_or_assign("x", vt::Value(1));
    inner.insert_or_assign("key with space", vt::Value("v"));
    vt::Table deeper;
    deeper.insert_or_assign("z", vt::Value(true));
    inner.insert_or_assign("deeper", vt::Value(deeper));

    vt::Table element;
    element.insert_or_assign("name", vt::Value("a"));

    vt::DateTime odt;
    odt.date = vt::LocalDate{1979, 5, 27};
    odt.time = vt::LocalTime{7, 32, 0, 999999000, 6};
    // -420 minutes is seven hours behind UTC, an offset of -07:00.
    odt.offset_minutes = -420;
    vt::DateTime zulu = odt;
    zulu.offset_minutes = 0;
    zulu.offset_is_z = true;
    vt::DateTime date_only;
    date_only.date = vt::LocalDate{2024, 2, 29};
    vt::DateTime time_only;
    time_only.time = vt::LocalTime{23, 59, 59, 0, 0};

    vt::Table t;
    // The space after \x01 and \x7f ends the hex escape; without it the following d or b would be
    // taken as another hex digit.
    t.insert_or_assign(
        "controls", vt::Value(std::string("nul\x01 del\x7f bs\b tab\t lf\n cr\r ff\f q\" bs\\")));
    // UTF-8 sequences of two, three and four bytes.
    t.insert_or_assign("unicode", vt::Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    t.insert_or_assign("", vt::Value("empty key"));
    // One key that contains a dot. Written bare it would read back as a table "dotted" holding
    // "key".
    t.insert_or_assign("dotted.key", vt::Value(1));
    t.insert_or_assign("min", vt::Value(std::numeric_limits<std::int64_t>::min()));
    t.insert_or_assign("max", vt::Value(std::numeric_limits<std::int64_t>::max()));
    // The widened 0.02f is not the double 0.02, so rounding it to the short form would change the
    // value.
    t.insert_or_assign(
        "floats", vt::Value(vt::Array{vt::Value(0.1), vt::Value(-0.0), vt::Value(1e300),
                                      vt::Value(5e-324), vt::Value(1e16), vt::Value(123456789012.0),
                                      vt::Value(static_cast<double>(0.02f)),
                                      vt::Value(std::numeric_limits<double>::infinity()),
                                      vt::Value(-std::numeric_limits<double>::infinity())}));
    t.insert_or_assign("nan", vt::Value(std::nan("")));
    t.insert_or_assign("dates", vt::Value(vt::Array{vt::Value(odt), vt::Value(zulu),
                                                    vt::Value(date_only), vt::Value(time_only)}));
    // The first element is not a table, so this array can't use [[nested]] headers and the table
    // must be written inline.
    t.insert_or_assign("nested", vt::Value(vt::Array{vt::Value(vt::Array{}), vt::Value(inner)}));
    t.insert_or_assign("inner", vt::Value(inner));
    t.insert_or_assign("tables", vt::Value(vt::Array{vt::Value(element), vt::Value(element)}));
    // With no keys of its own, this table survives only if the writer still emits something for
    // it.
    t.insert_or_assign("empty", vt::Value(vt::Table{}));
    return t;
}

}  // namespace

TEST(TomlWriter, tomllib_and_our_reader_read_written_documents_as_the_table) {
    const vt::Table table = tricky_table();
    const std::string text = vt::write_document(table);
    const auto python = toml_peers::tomllib_load(text);
    // Stops here on a failed load, because the lines below index "document".
    ASSERT_TRUE(python.contains("document")) << python.dump() << "\n" << text;
    const auto meant = toml_peers::tagged(vt::Value(table));
    EXPECT_TRUE(toml_peers::same(python["document"], meant))
        << text << "\ntomllib: " << python["document"].dump() << "\nmeant:   " << meant.dump();

    auto ours = vt::Document::parse(text);
    ASSERT_TRUE(ours) << vt::format_parse_error(text, ours.error());
    EXPECT_TRUE(toml_peers::same(toml_peers::tagged(ours->root().to_value()), meant));
}

TEST(TomlWriter, floats_keys_and_headers_take_their_plain_forms) {
    // The ".0" keeps the value a float; a plain 1 would read back as an integer.
    EXPECT_EQ(vt::write_value(vt::Value(1.0)), "1.0");
    EXPECT_EQ(vt::write_value(vt::Value(1e20)), "1e+20");
    EXPECT_EQ(vt::write_value(vt::Value(-0.0)), "-0.0");
    EXPECT_EQ(vt::write_value(vt::Value(std::nan(""))), "nan");
    EXPECT_EQ(vt::write_key("spawn-protection"), "spawn-protection");
    EXPECT_EQ(vt::write_key("rcon.password"), "\"rcon.password\"");
    EXPECT_EQ(vt::write_key(""), "\"\"");

    vt::Table sub;
    sub.insert_or_assign("b", vt::Value(1));
    vt::Table section;
    section.insert_or_assign("z", vt::Value(2));
    section.insert_or_assign("sub", vt::Value(sub));
    vt::Table root;
    root.insert_or_assign("a", vt::Value(section));
    // z must come before [a.sub], since a key after that header would belong to sub.
    EXPECT_EQ(vt::write_document(root), "[a]\nz = 2\n[a.sub]\nb = 1\n");
}
