// The ring of texts in one buffer: what comes out is what went in, in order, through wraps,
// growth and shrinking, and the buffer follows what is held.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "velmora/server/text_ring.hpp"

namespace velmora::server {
namespace {

void expect_holds(const TextRing& ring, const std::deque<std::string>& model, int step) {
    ASSERT_EQ(ring.size(), model.size()) << "step " << step;
    for (std::size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(ring[i], model[i]) << "step " << step << ", text " << i;
}

TEST(TextRing, gives_back_what_was_pushed_through_wraps_growth_and_shrinking) {
    // Sizes from empty to larger than the first buffer, in phases of small and large texts,
    // so texts wrap at the buffer's end and the buffer grows and shrinks again.
    std::mt19937 random(20261227);
    TextRing ring(50);
    std::deque<std::string> model;
    for (int step = 0; step < 6000; ++step) {
        const bool large = (step / 1000) % 2 == 1;
        const std::size_t size = large ? random() % (3 * TextRing::min_bytes) : random() % 300;
        if (ring.full() || random() % 7 == 0) {
            if (!model.empty()) {
                ring.pop_front();
                model.pop_front();
            }
        }
        if (!ring.full()) {
            std::string text(size, static_cast<char>('a' + step % 26));
            if (!text.empty()) text.front() = static_cast<char>('A' + step % 26);
            ring.push_back(text);
            model.push_back(std::move(text));
        }
        expect_holds(ring, model, step);
    }
    while (!model.empty()) {
        ring.pop_front();
        model.pop_front();
    }
    ring.push_back("");
    ring.push_back("after emptying");
    model = {"", "after emptying"};
    expect_holds(ring, model, -1);
}

TEST(TextRing, the_buffer_follows_what_is_held) {
    TextRing ring(2000);
    const std::string line(100, 'x');
    const auto push = [&](const std::string& text) {
        if (ring.full()) ring.pop_front();
        ring.push_back(text);
    };
    for (int i = 0; i < 2000; ++i) push(line);
    const auto steady = ring.byte_capacity();
    EXPECT_LE(steady, 4 * 2000 * line.size());
    // A steady flood turns the ring over without rebuilding its buffer.
    for (int i = 0; i < 100'000; ++i) push(line);
    EXPECT_EQ(ring.byte_capacity(), steady);

    const std::string big(64 * 1024, 'y');
    for (int i = 0; i < 2000; ++i) push(big);
    EXPECT_GE(ring.byte_capacity(), 2000 * big.size());
    for (int i = 0; i < 2000; ++i) push("short");
    EXPECT_LE(ring.byte_capacity(), 8 * TextRing::min_bytes)
        << "the big lines' space was not given back";
    EXPECT_EQ(ring[1999], "short");
}

TEST(TextRing, empty_texts_need_no_buffer) {
    TextRing ring(3);
    for (int i = 0; i < 3; ++i) ring.push_back("");
    EXPECT_EQ(ring.byte_capacity(), 0u);
    EXPECT_EQ(ring[2], "");
    EXPECT_TRUE(ring.full());
}

}  // namespace
}  // namespace velmora::server
