// The bridge's text rules: formatting codes, Discord escaping, character counts and which
// events become which lines.
#include <gtest/gtest.h>

#include "velmora/server/discord/discord_text.hpp"
#include "velmora/server/discord/event_lines.hpp"
#include "velmora/server/discord/formatting_codes.hpp"

namespace velmora::server::discord {
namespace {

using chat_image::ChatLine;
using chat_image::ChatSegment;

// Compares the results of the formatting-code parser, the Discord escaper, the truncation and the
// event-to-line mapping with values written out in full. The expected segments hold a text, a
// colour and a bold flag. Chat events run their message through the same codes as the parser, so a
// changed code rule can break both the first and the last test. The section sign is a string of
// its own because a hexadecimal escape takes in following hex digits: written in one literal, the
// "c" of "cred" would join "\xA7".
const std::string section = "\xC2\xA7";

TEST(FormattingCodes, ColoursBoldAndResets) {
    struct Case {
        std::string name;
        std::string text;
        ChatLine segments;
    };
    // In the second row "c" sets 0xFF5555, "l" adds bold on top, and "r" returns to the white
    // passed as the default, giving three segments. Codes without an effect do not split the text:
    // the "k" and "o" row stays one segment, "abc". A style that no text follows leaves no empty
    // segment behind.
    const std::vector<Case> cases = {
        {"plain", "hello", {{"hello", white, false}}},
        {"colour, bold keeps the colour, reset",
         section + "cred " + section + "lbold" + section + "r plain",
         {{"red ", 0xFF5555, false}, {"bold", 0xFF5555, true}, {" plain", white, false}}},
        {"a colour switches bold off",
         section + "lA" + section + "9B",
         {{"A", white, true}, {"B", 0x5555FF, false}}},
        {"capital codes count as small", section + "AX", {{"X", 0x55FF55, false}}},
        {"other codes vanish", "a" + section + "kb" + section + "oc", {{"abc", white, false}}},
        {"a closing section sign is dropped", "end" + section, {{"end", white, false}}},
        {"nothing but codes", section + "a" + section + "l", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_formatting_codes(c.text, white), c.segments) << c.name;
}

TEST(DiscordText, MentionsNeverResolveAndMarkdownShowsAsTyped) {
    // The zero-width joiner, U+200D, which breaks up a mention without showing.
    const std::string zwj = "\xE2\x80\x8D";
    struct Case {
        std::string text;
        bool markdown;
        std::string escaped;
    };
    // A joiner follows "@", and also "<" when "@", "#", "/" or ":" comes next. So "<@123>" gets
    // two, while "<a" and a closing "<" stay as they are. With the flag set, Markdown characters
    // gain a backslash as well.
    const std::vector<Case> cases = {
        {"@everyone", false, "@" + zwj + "everyone"},
        {"<@123> <#9> </x:1> <:e:2> <a", false,
         "<" + zwj + "@" + zwj + "123> <" + zwj + "#9> <" + zwj + "/x:1> <" + zwj + ":e:2> <a"},
        {"a<", false, "a<"},
        {"*bold* _it_", false, "*bold* _it_"},
        {"*bold* _it_ \\ ~ ` | > # - [ ] ( )", true,
         "\\*bold\\* \\_it\\_ \\\\ \\~ \\` \\| \\> \\# \\- \\[ \\] \\( \\)"},
        {"ünï @x", true, "ünï @" + zwj + "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_for_discord(c.text, c.markdown), c.escaped) << c.text;
}

TEST(DiscordText, TruncationCountsCharacters) {
    EXPECT_EQ(truncate_chars(std::string(1000, 'a'), 1000), std::string(1000, 'a'));
    EXPECT_EQ(truncate_chars(std::string(1001, 'a'), 1000),
              std::string(1000, 'a') + "\xE2\x80\xA6");
    // Each "é" is two bytes, so a limit of 2 keeps four bytes. The ellipsis comes on top of the
    // limit, making three characters in the result.
    EXPECT_EQ(truncate_chars("ééé", 2), "éé\xE2\x80\xA6");
    EXPECT_EQ(truncate_chars("", 0), "");
}

TEST(EventLines, EachTypeReadsAsItsLine) {
    struct Case {
        std::string name;
        nlohmann::json event;
        std::optional<ChatLine> line;
    };
    // An unset line means the event is not shown, while an empty ChatLine is a line without
    // segments; the announce rows keep the two apart. For deaths the message is searched for the
    // name: "Alex fell" has it, "Boom" does not and becomes "Boom (Alex)".
    const std::vector<Case> cases = {
        {"chat",
         {{"type", "chat"}, {"name", "Alex"}, {"message", section + "cHi"}},
         ChatLine{{"<Alex> ", white, false}, {"Hi", 0xFF5555, false}}},
        {"join",
         {{"type", "join"}, {"name", "Alex"}},
         ChatLine{{"Alex joined the game", yellow, false}}},
        {"leave",
         {{"type", "leave"}, {"name", "Alex"}},
         ChatLine{{"Alex left the game", yellow, false}}},
        {"kick without its reason",
         {{"type", "kick"}, {"name", "Alex"}, {"message", "rude"}},
         ChatLine{{"Alex was kicked", yellow, false}}},
        {"a death naming the player",
         {{"type", "death"}, {"name", "Alex"}, {"message", "Alex fell"}},
         ChatLine{{"Alex fell", white, false}}},
        {"a death not naming the player",
         {{"type", "death"}, {"name", "Alex"}, {"message", "Boom"}},
         ChatLine{{"Boom (Alex)", white, false}}},
        {"announce",
         {{"type", "announce"}, {"name", ""}, {"message", "Restart soon"}},
         ChatLine{{"Restart soon", gold, false}}},
        {"an empty announcement is still a line", {{"type", "announce"}, {"name", ""}}, ChatLine{}},
        {"announce without a name", {{"type", "announce"}, {"message", "x"}}, std::nullopt},
        {"a name that is not text", {{"type", "chat"}, {"name", 5}}, std::nullopt},
        {"another type", {{"type", "phase"}, {"name", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(event_line(c.event), c.line) << c.name;
}

}  // namespace
}  // namespace velmora::server::discord
