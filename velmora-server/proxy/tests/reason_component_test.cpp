// The game's disconnect reasons as NBT text components.
#include <gtest/gtest.h>

#include <future>

#include "velmora/platform/detached_thread.hpp"
#include "velmora/server/proxy/reason_component.hpp"

namespace velmora::server::proxy {
namespace {

using core::NbtTag;

// Takes the entries by value so that each tag can be moved into the compound instead of copied.
NbtTag compound(std::vector<std::pair<std::string, NbtTag>> entries) {
    core::NbtCompound out;
    for (auto& [key, value] : entries) out.insert(key, std::move(value));
    return NbtTag(std::move(out));
}

// Items may differ in type: the expected lists below mix compounds, numbers and lists.
NbtTag list(std::vector<NbtTag> items) {
    core::NbtList out;
    for (auto& item : items) out.push_back(std::move(item));
    return NbtTag(std::move(out));
}

// Text that parses as JSON is converted by type: booleans become bytes, null an empty string, and
// whole numbers an int if they fit in 32 bits. 2147483648 is one too many and keeps its digits as
// a string, like 1.5. Text that doesn't parse, such as a cut-off object, becomes one string
// unchanged.
TEST(ReasonComponent, JsonValuesAndPlainTexts) {
    const std::vector<std::pair<std::string, NbtTag>> cases{
        {R"({"text":"Bye"})", compound({{"text", NbtTag::of_string("Bye")}})},
        {"null", NbtTag::of_string("")},
        {"true", NbtTag::of_byte(1)},
        {"false", NbtTag::of_byte(0)},
        {"-2147483648", NbtTag::of_int(-2147483648)},
        {"2147483647", NbtTag::of_int(2147483647)},
        {"2147483648", NbtTag::of_string("2147483648")},
        {"-2147483649", NbtTag::of_string("-2147483649")},
        {"1.5", NbtTag::of_string("1.5")},
        {R"("quoted")", NbtTag::of_string("quoted")},
        // Strings inside an array become {"text": …}; other values stay as they are.
        {R"(["a",1,["b"]])", list({compound({{"text", NbtTag::of_string("a")}}), NbtTag::of_int(1),
                                   list({compound({{"text", NbtTag::of_string("b")}})})})},
        {R"({"extra":[{"text":"x"}],"bold":true,"translate":"k"})",
         compound({{"bold", NbtTag::of_byte(1)},
                   {"extra", list({compound({{"text", NbtTag::of_string("x")}})})},
                   {"translate", NbtTag::of_string("k")}})},
        {"You are banned", NbtTag::of_string("You are banned")},
        {R"({"text":)", NbtTag::of_string(R"({"text":)")},
        {"", NbtTag::of_string("")},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(reason_component(text), expected) << text;
}

TEST(ReasonComponent, ADeeplyNestedReasonIsSafeOnASmallStack) {
    // One stack frame per level would overrun a small thread stack at this depth.
    constexpr int depth = 100000;
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    std::promise<bool> converted;
    ASSERT_TRUE(platform::start_detached_thread("reason test", platform::small_thread_stack, [&] {
        // The brackets balance, so the text is valid JSON and must give a list; falling back to
        // plain text would give a string.
        const auto tag = reason_component(text);
        converted.set_value(tag.type() == core::NbtType::List);
    }));
    // The thread uses text and converted by reference, so the test has to wait here before they go
    // out of scope.
    EXPECT_TRUE(converted.get_future().get());
}

}  // namespace
}  // namespace velmora::server::proxy
