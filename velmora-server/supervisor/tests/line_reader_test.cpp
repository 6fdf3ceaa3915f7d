// The bounded line reader: line ends, pieces of over-long lines cut at character
// boundaries, interrupted and failing reads, and UTF-8 repair.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "velmora/server/supervisor/line_reader.hpp"

namespace velmora::server::supervisor {
namespace {

// A source that hands out the given chunks one read at a time (each at most the buffer).
ReadSome chunks(std::deque<std::expected<std::string, std::error_code>> parts) {
    // The queue sits behind a shared_ptr so that copies of the returned lambda go on using up the
    // same parts instead of each starting again from the first.
    auto shared = std::make_shared<decltype(parts)>(std::move(parts));
    return [shared](std::span<std::byte> buffer) -> std::expected<std::size_t, std::error_code> {
        // A count of 0 means end of input. Once the queue is empty, every later read reports it
        // again.
        if (shared->empty()) return 0;
        auto& front = shared->front();
        if (!front) {
            auto error = front.error();
            // The error is taken off the queue as it is returned, so it is reported once and the
            // next read goes on with the part behind it. The interrupted case below relies on
            // this: "x", the error, then "y\n" must give "xy".
            shared->pop_front();
            return std::unexpected(error);
        }
        // A part longer than the buffer is handed out over several reads, with the rest staying at
        // the front. An empty part would return 0 as well and so look like the end of input.
        const auto n = std::min(buffer.size(), front->size());
        std::memcpy(buffer.data(), front->data(), n);
        front->erase(0, n);
        if (front->empty()) shared->pop_front();
        return n;
    };
}

std::vector<std::string> all_lines(LineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next();
        // An error and the end of input both stop the loop and look the same to the caller, so a
        // test that cares about the error has to call next() itself.
        if (!line || !*line) return lines;
        lines.push_back(**line);
    }
}

TEST(LineReader, splits_at_line_feeds_across_reads) {
    const struct {
        std::deque<std::expected<std::string, std::error_code>> parts;
        std::vector<std::string> lines;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"one\r\ntw", "o\r\n"}, {"one", "two"}},
        {{"only one CR is taken\r\r\n"}, {"only one CR is taken\r"}},
        {{"last line without end"}, {"last line without end"}},
        {{"\n\n"}, {"", ""}},
        {{"x", std::unexpected(std::make_error_code(std::errc::interrupted)), "y\n"}, {"xy"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The cap of 1024 is far above every line in the table, so no case here is cut into
        // pieces; that has a test of its own.
        LineReader reader(chunks(c.parts), 1024);
        EXPECT_EQ(all_lines(reader), c.lines);
    }
}

TEST(LineReader, a_read_error_is_returned) {
    LineReader reader(
        chunks({"ok\npart", std::unexpected(std::make_error_code(std::errc::io_error))}), 1024);
    EXPECT_EQ(**reader.next(), "ok");
    // The "part" read before the error has no line end and isn't handed out as a line: the second
    // call gives the error itself.
    auto failed = reader.next();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::errc::io_error);
}

TEST(LineReader, cuts_an_over_long_line_into_pieces_and_goes_on) {
    // 10 000 bytes of "é" (two bytes each) with a cap of 1001: no piece splits a character,
    // none is over the cap, and the next line comes whole.
    std::string long_line;
    for (int i = 0; i < 5000; ++i) long_line += "\xc3\xa9";
    // The odd cap makes a plain cut at 1001 bytes land inside a two-byte character. A whole number
    // of characters fills at most 1000 bytes, so the 10 000 bytes need at least ten pieces.
    LineReader reader(chunks({long_line + "\nnext\n"}), 1001);
    const auto lines = all_lines(reader);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    // The last entry is the separate line "next" and is left out. Repair would change a piece that
    // starts or ends with half a character, so getting the same text back shows that both ends are
    // on a boundary.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 1001u);
        EXPECT_EQ(repair_utf8(lines[i]), lines[i]) << "piece " << i << " cuts a character";
        joined += lines[i];
    }
    // Joined without separators, the pieces give the whole line again: no byte is lost, doubled or
    // added at a cut.
    EXPECT_EQ(joined, long_line);
    EXPECT_EQ(lines.back(), "next");

    // The line feed doesn't count towards the cap: 64 bytes with a cap of 64 come as one line,
    // with no empty piece after it.
    LineReader exact(chunks({std::string(64, 'x') + "\n"}), 64);
    EXPECT_EQ(all_lines(exact), std::vector<std::string>{std::string(64, 'x')});
}

TEST(LineReader, calls_its_hook_before_every_read) {
    int reads = 0;
    LineReader reader(chunks({"a\nb\n", "c\n"}), 64);
    // The hook runs per read of the source, not per line. The first part holds two lines, so "b"
    // comes from the buffer and the count stays at 1 until "c" needs a second read.
    reader.set_before_read([&] { ++reads; });
    EXPECT_EQ(**reader.next(), "a");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(**reader.next(), "b");
    EXPECT_EQ(reads, 1) << "b was already buffered";
    EXPECT_EQ(**reader.next(), "c");
    EXPECT_EQ(reads, 2);
}

// Each invalid stretch becomes U+FFFD, the bytes ef bf bd. A character cut short but valid so far
// gives one mark (e2 82), while bytes that can't belong together give one each: two for c0 af,
// three for ed a0 80.
TEST(RepairUtf8, replaces_invalid_sequences_and_keeps_valid_text) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        // Past the first stretches of ASCII that are checked many bytes at a time.
        {std::string(40, 'a') + "\xff" + std::string(40, 'b'),
         std::string(40, 'a') + "\xef\xbf\xbd" + std::string(40, 'b')},
        {std::string(64, 'a') + "\xc3\xa9" + std::string(70, 'b') + "\xc3",
         std::string(64, 'a') + "\xc3\xa9" + std::string(70, 'b') + "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
        std::string scratch;
        // The view may point into `c.in` or into `scratch`, so both have to outlive it. Comparing
        // data pointers below tells the two apart, which comparing the text could not.
        const auto view = repair_utf8(std::string_view(c.in), scratch);
        EXPECT_EQ(view, c.out) << c.in;
        if (c.in == c.out) {
            EXPECT_EQ(view.data(), c.in.data()) << "valid text is not copied";
        }
    }
}

}  // namespace
}  // namespace velmora::server::supervisor
