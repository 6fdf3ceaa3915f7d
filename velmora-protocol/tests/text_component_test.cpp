// Text components: the legacy JSON reader with its checks and normalisation, and the
// rewrite of click and hover events into the older spelling.
#include <gtest/gtest.h>

#include "packet_test_support.hpp"
#include "velmora/core/nbt_snbt.hpp"
#include "velmora/protocol/packets/text_component.hpp"

namespace velmora::protocol {
namespace {

using namespace test;
using core::NbtTag;

// A parse failure is recorded without ending the test, and an empty tag is returned so the caller
// can still make its comparison.
NbtTag snbt(std::string_view text) {
    auto tag = core::snbt_to_nbt(text);
    EXPECT_TRUE(tag.has_value()) << text;
    return tag ? *tag : NbtTag();
}

// The component read from a string field holding `json`, as SNBT-comparable tag or error.
DecodeResult<TextComponent> read_json(std::string_view json) {
    // The JSON travels as a packet string field, so the string's own length checks run before any
    // JSON is parsed.
    Bytes body = string_field(json);
    PacketReader in(body);
    auto tag = read_json_text_component(in);
    if (tag) {
        // A successful read must use up the whole field, even when the JSON value ends before the
        // string does. After an error the reader's position is not checked.
        EXPECT_TRUE(in.at_end());
    }
    return tag;
}

// Expected results are given as SNBT. A component holding nothing but text collapses to a bare
// string, at the top and in nested places such as extra, with, separator and hover contents.
// Numbers and booleans used as text become strings as written, so 12.50 keeps its last zero.
TEST(LegacyTextComponent, reads_and_normalises) {
    struct Case {
        std::string_view json;
        std::string_view snbt;
    };
    // Style flags become bytes: the string "true" in any letter case and the literal true give 1b,
    // while the number 1 and other strings such as "yes" give 0b rather than an error. Member
    // names are case-sensitive, so TEXT is kept as an unknown member beside text. Text after a
    // finished object is ignored.
    const Case cases[] = {
        {R"({"text":"hi"})", R"("hi")"},
        {R"({"text":"hi","bold":"TrUe"})", R"({text:"hi",bold:1b})"},
        {R"({"text":"hi","bold":1})", R"({text:"hi",bold:0b})"},
        {R"({"text":"hi","italic":"yes","underlined":true})",
         R"({text:"hi",italic:0b,underlined:1b})"},
        {R"({"text":12})", R"("12")"},
        {R"({"text":false})", R"("false")"},
        {"true", R"("true")"},
        {"12.50", R"("12.50")"},
        {R"("plain")", R"("plain")"},
        {"[[]]", "[[]]"},
        {R"({"text":"a","extra":[]})", R"({text:"a",extra:[]})"},
        {R"({"text":"a","extra":[{"text":"b"},3]})", R"({text:"a",extra:["b","3"]})"},
        {R"({"translate":"k","with":"s"})", R"({translate:"k",with:"s"})"},
        {R"({"translate":"k","with":[1,{"text":"x"}]})", R"({translate:"k",with:["1","x"]})"},
        {R"({"text":"a","color":null})",
         R"({text:"a"})"},  // the null goes only after the shape check
        {R"({"selector":"@p","separator":{"text":", "}})", R"({selector:"@p",separator:", "})"},
        {R"({"text":"a","hoverEvent":{"action":"show_text","contents":{"text":"t"}}})",
         R"({text:"a",hoverEvent:{action:"show_text",contents:"t"}})"},
        {R"({"text":"a","hoverEvent":{"action":"show_entity","contents":{"name":{"text":"n"},"type":"pig"}}})",
         R"({text:"a",hoverEvent:{action:"show_entity",contents:{name:"n",type:"pig"}}})"},
        {R"({"text":"a","hoverEvent":{"action":"show_item","contents":{"text":null}}})",
         R"({text:"a",hoverEvent:{action:"show_item",contents:{}}})"},
        {R"({"text":"x"} trailing ]]] garbage)", R"("x")"},
        {R"({"TEXT":"x","text":"y"})", R"({TEXT:"x",text:"y"})"},
        {"[TRUE, NULL]", "skip"},  // a null element is refused below
    };
    for (const auto& c : cases) {
        if (c.snbt == "skip") continue;
        auto tag = read_json(c.json);
        // A failed read ends the test here, because the tag is dereferenced on the next line.
        ASSERT_TRUE(tag.has_value()) << c.json << ": " << tag.error().message;
        EXPECT_EQ(*tag, snbt(c.snbt)) << c.json;
    }
}

// A body may hold several faults, but one message comes back, so these rows also fix the order in
// which the checks run.
TEST(LegacyTextComponent, refusals_name_the_first_fault) {
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // The reader is lenient in places and strict in others. Upper-case TRUE and NULL parse, so
    // [TRUE, NULL] gets as far as the null check, but unquoted names, single quotes, comments and
    // trailing commas are syntax errors. Nulls depend on where they stand: a null color is dropped
    // in the test above, while null text, a null flag, a null translation argument and a null
    // extra are refused, with different messages.
    const Case cases[] = {
        {"[]", "empty legacy component list"},
        {"{}", "missing legacy component content"},
        {R"({"color":"red"})", "missing legacy component content"},
        {R"({"Text":"x"})", "missing legacy component content"},
        {R"({"text":null})", "invalid legacy literal text"},
        {R"({"text":["a"]})", "invalid legacy literal text"},
        {R"({"translate":"k","with":["a",null]})", "null legacy translation argument"},
        {R"({"text":"a","bold":null})", "invalid legacy style flag"},
        {R"({"text":"a","bold":[true]})", "invalid legacy style flag"},
        {"null", "null legacy component"},
        {"[TRUE, NULL]", "null legacy component"},
        {R"({"text":"a","extra":[{"color":"red"}]})", "missing legacy component content"},
        {R"({"text":"a","extra":null})", "null legacy component"},
        {R"({"text":"a","hoverEvent":{"action":"show_text","value":null}})",
         "null legacy component"},
        // The bad flag comes before the bad text in member order.
        {R"({"bold":{},"text":null})", "invalid legacy style flag"},
        {"", "invalid legacy component JSON"},
        {"{text:1}", "invalid legacy component JSON"},
        {"'x'", "invalid legacy component JSON"},
        {"/*c*/\"x\"", "invalid legacy component JSON"},
        {"true#", "invalid legacy component JSON"},
        {R"({"text":"a",})", "invalid legacy component JSON"},
    };
    for (const auto& c : cases) {
        auto tag = read_json(c.json);
        // The check must be fatal: asking a successful result for its error is undefined
        // behaviour.
        ASSERT_FALSE(tag.has_value()) << c.json;
        EXPECT_EQ(tag.error().message, c.error) << c.json;
    }
}

TEST(LegacyTextComponent, bounds_the_string_and_the_nesting) {
    // 262144 units pass the string read; one more is the reader's own error.
    std::string big = "\"" + std::string(262142, 'a') + "\"";
    // The two quotes count towards the limit: 262142 letters plus 2 make exactly 262144.
    EXPECT_TRUE(read_json(big).has_value());
    EXPECT_EQ(read_json("\"" + std::string(262143, 'a') + "\"").error().message,
              "string longer than 262144 chars");
    // The length says five bytes but two follow, so the string read fails and its error comes
    // through unchanged, not as a JSON error.
    Bytes truncated = unhex("05 22 61");
    PacketReader in(truncated);
    EXPECT_EQ(read_json_text_component(in).error().message, "needed 5 bytes, 2 left");

    // A chain of 100 children nests 200 JSON levels and is fine; 300 levels of arrays are not.
    std::string chain;
    // Each turn opens one object and one array, which is where two levels per child come from.
    for (int i = 0; i < 100; ++i) chain += R"({"text":"a","extra":[)";
    // The innermost child is a plain string, so the deepest list is not empty and the chain ends
    // in valid content.
    chain += R"("end")";
    for (int i = 0; i < 100; ++i) chain += "]}";
    EXPECT_TRUE(read_json(chain).has_value());
    // The brackets are balanced, so the depth is what gets this text refused. A nesting limit
    // therefore lies between the 200 levels accepted above and these 300, and passing it reads as
    // an ordinary syntax error.
    EXPECT_EQ(read_json(std::string(300, '[') + "\"x\"" + std::string(300, ']')).error().message,
              "invalid legacy component JSON");
    // The same message must come back for 200000 unclosed brackets, which a parser recursing
    // without a limit could answer with a stack overflow.
    EXPECT_EQ(read_json(std::string(200000, '[')).error().message, "invalid legacy component JSON");
}

// For clicks, click_event becomes clickEvent, and the field that depends on the action (url,
// command, page or value) becomes value. A page number turns into text, -3 into "-3". An event
// that cannot be converted is dropped whole while the rest of the component stays: a long page 3L,
// a numeric url, or the action show_dialog.
TEST(TextComponentKeys, downgrade_to_the_older_event_spelling) {
    struct Case {
        // newest is the input as SNBT and older is what the same tag must equal after the rewrite.
        std::string_view newest, older;
    };
    // For hovers, show_text moves value to contents, show_item gathers its fields under contents,
    // and show_entity also renames id to type and uuid to id. The rewrite goes down into extra,
    // with, separator, hover text and entity names, but not into item components or unknown
    // members such as keep, whose data may use the same keys for something else. An existing
    // clickEvent survives an unusable click_event and is replaced by a convertible one.
    const Case cases[] = {
        {R"({text:"a",click_event:{action:"open_url",url:"https://x"}})",
         R"({text:"a",clickEvent:{action:"open_url",value:"https://x"}})"},
        {R"({text:"a",click_event:{action:"run_command",command:"/say"}})",
         R"({text:"a",clickEvent:{action:"run_command",value:"/say"}})"},
        {R"({text:"a",click_event:{action:"suggest_command",command:"/x"}})",
         R"({text:"a",clickEvent:{action:"suggest_command",value:"/x"}})"},
        {R"({text:"a",click_event:{action:"copy_to_clipboard",value:"c"}})",
         R"({text:"a",clickEvent:{action:"copy_to_clipboard",value:"c"}})"},
        {R"({text:"a",click_event:{action:"change_page",page:-3}})",
         R"({text:"a",clickEvent:{action:"change_page",value:"-3"}})"},
        {R"({text:"a",click_event:{action:"change_page",page:3L}})", R"({text:"a"})"},
        {R"({text:"a",click_event:{action:"open_url",url:5}})", R"({text:"a"})"},
        {R"({text:"a",click_event:{action:"show_dialog",dialog:"d"}})", R"({text:"a"})"},
        {R"({text:"a",click_event:"open_url",clickEvent:{action:"x",value:"y"}})",
         R"({text:"a",clickEvent:{action:"x",value:"y"}})"},
        {R"({text:"a",click_event:{action:"open_url",url:"u"},clickEvent:{action:"x",value:"y"}})",
         R"({text:"a",clickEvent:{action:"open_url",value:"u"}})"},
        {R"({text:"a",hover_event:{action:"show_text",value:{text:"t",click_event:{action:"open_url",url:"u"}}}})",
         R"({text:"a",hoverEvent:{action:"show_text",contents:{text:"t",clickEvent:{action:"open_url",value:"u"}}}})"},
        {R"({text:"a",hover_event:{action:"show_text"}})", R"({text:"a"})"},
        {R"({text:"a",hover_event:{action:"show_item",id:"stone",count:2,components:{name:{click_event:{action:"open_url",url:"u"}}}}})",
         R"({text:"a",hoverEvent:{action:"show_item",contents:{id:"stone",count:2,components:{name:{click_event:{action:"open_url",url:"u"}}}}}})"},
        {R"({text:"a",hover_event:{action:"show_entity",id:"pig",uuid:[I;1,2,3,4],name:{text:"n",hover_event:{action:"show_text",value:"v"}}}})",
         R"({text:"a",hoverEvent:{action:"show_entity",contents:{type:"pig",id:[I;1,2,3,4],name:{text:"n",hoverEvent:{action:"show_text",contents:"v"}}}}})"},
        {R"({text:"a",hover_event:{action:"show_achievement",value:"x"}})", R"({text:"a"})"},
        {R"({text:"a",hover_event:{action:1b,value:"x"}})", R"({text:"a"})"},
        {R"({text:"a",extra:[{text:"b",click_event:{action:"open_url",url:"u"}}],separator:{text:",",click_event:{action:"copy_to_clipboard",value:"v"}},with:[{text:"w",click_event:{action:"run_command",command:"c"}}],keep:{click_event:{action:"open_url",url:"u"}}})",
         R"({text:"a",extra:[{text:"b",clickEvent:{action:"open_url",value:"u"}}],separator:{text:",",clickEvent:{action:"copy_to_clipboard",value:"v"}},with:[{text:"w",clickEvent:{action:"run_command",value:"c"}}],keep:{click_event:{action:"open_url",url:"u"}}})"},
        {R"([{text:"a",click_event:{action:"open_url",url:"u"}},"plain"])",
         R"([{text:"a",clickEvent:{action:"open_url",value:"u"}},"plain"])"},
        {R"("plain")", R"("plain")"},
    };
    for (const auto& c : cases) {
        NbtTag tag = snbt(c.newest);
        // The tag is rewritten in place, so every row needs a freshly parsed one.
        downgrade_text_component_keys(tag);
        EXPECT_EQ(tag, snbt(c.older)) << c.newest;
    }
    // A list element kept under the empty key, as a mixed list's wrapper holds it.
    core::NbtCompound wrapper;
    // The empty key is followed like a child component, unlike other unknown keys such as keep
    // above. Without that, components inside mixed lists would keep the newer spelling.
    wrapper.insert("", snbt(R"({text:"a",click_event:{action:"open_url",url:"u"}})"));
    NbtTag wrapped(wrapper);
    downgrade_text_component_keys(wrapped);
    EXPECT_EQ(*wrapped.as_compound()->get(""),
              snbt(R"({text:"a",clickEvent:{action:"open_url",value:"u"}})"));
}

TEST(TextComponentKeys, a_component_built_deeper_than_any_wire_form_is_safe) {
    // The event sits at the innermost level, so reaching it would mean walking the full depth.
    NbtTag tag = snbt(R"({text:"leaf",click_event:{action:"open_url",url:"u"}})");
    // Each turn makes the previous tag the single extra child of a new parent, adding a compound
    // and a list. The tree is built directly in memory because the JSON reader's nesting limit
    // would refuse it.
    for (int i = 0; i < 200000; ++i) {
        core::NbtCompound parent;
        core::NbtList children;
        // tag is moved from here and gets its new value on the last line of the turn, so nothing
        // may read it in between.
        children.push_back(std::move(tag));
        parent.insert("extra", NbtTag(std::move(children)));
        parent.insert("text", NbtTag::of_string("x"));
        tag = NbtTag(std::move(parent));
    }
    downgrade_text_component_keys(tag);  // must return, whatever it leaves deep down
    // Just the outermost level is checked, as the result deep down is left open. Destroying the
    // tag when the test ends must cope with the same depth.
    EXPECT_TRUE(tag.as_compound()->get("extra"));
}

}  // namespace
}  // namespace velmora::protocol
