// UUID text, offline player UUIDs, MD5 and the login server hash, each checked against the
// JDK (UUID, MessageDigest, BigInteger) as the game computes them.
#include <gtest/gtest.h>

#include <random>

#include "hex_text.hpp"
#include "velmora/protocol/login_hash.hpp"
#include "velmora/protocol/md5.hpp"
#include "velmora/protocol/uuid.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/utf8_cases.hpp"

namespace velmora::protocol {
namespace {

using test::from_hex;
using test::lines_of;
using test::to_hex;

// Compares UUID text, offline UUIDs, MD5 and login hashes with answers from a Java program. A test
// gathers its inputs into one request with a line per case, sends it in a single run and matches
// the answer lines by index, so inputs and request lines must be added in the same order. Tests
// assert the number of answers before they index them. Fixed expected values are checked without
// Java, so they hold on machines that lack it.
std::vector<std::string> java_lines(const std::string& mode, const std::string& request) {
    const auto result = VELMORA_RUN_JAVA("LoginIdentityPeer", {mode}, request);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return lines_of(result.out);
}

// Expands inside the test body, so a return within VELMORA_PEER_MISSING would leave the test
// itself, which a helper function could not do.
#define REQUIRE_JAVA() \
    if (!testing::have_program("java")) VELMORA_PEER_MISSING() << "no java"

TEST(Uuid, formats_as_zero_padded_lower_case_groups) {
    EXPECT_EQ(format_uuid({}), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(format_uuid({~0ULL, ~0ULL}), "ffffffff-ffff-ffff-ffff-ffffffffffff");
    // The first 64 bits fill the groups of 8, 4 and 4 digits, the second 64 bits those of 4 and
    // 12. The leading 0 of 0fed shows that padding applies to the second half too.
    EXPECT_EQ(format_uuid({0x0123456789ABCDEFULL, 0x0FEDCBA987654321ULL}),
              "01234567-89ab-cdef-0fed-cba987654321");
    const Uuid u{0x0011223344556677ULL, 0x8899AABBCCDDEEFFULL};
    // The bytes run from the top byte of most_significant to the low byte of least_significant,
    // whatever the byte order of the machine.
    const auto bytes = uuid_to_bytes(u);
    EXPECT_EQ(to_hex(bytes), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(uuid_from_bytes(bytes), u);
}

TEST(Uuid, text_matches_java_uuid_to_string) {
    REQUIRE_JAVA();
    // A fixed seed keeps the inputs the same in each run, so a failing index can be reproduced.
    std::mt19937_64 rng(777);
    std::vector<Uuid> uuids{{0, 1}, {1ULL << 63, 0}, {0xFFFFULL, 0xFFFFULL << 48}};
    // Shifting right by 0 to 63 bits yields many short values whose text needs leading zeros. The
    // modulo also keeps the shift below 64, where it would be undefined.
    for (int i = 0; i < 200; ++i) uuids.push_back({rng() >> (rng() % 64), rng() >> (rng() % 64)});
    std::string request;
    // Java's long is signed, so the halves are sent as signed decimals: 1 << 63 goes out as
    // -9223372036854775808.
    for (const auto& u : uuids)
        request += std::to_string(static_cast<std::int64_t>(u.most_significant)) + " " +
                   std::to_string(static_cast<std::int64_t>(u.least_significant)) + "\n";
    const auto answers = java_lines("format", request);
    ASSERT_EQ(answers.size(), uuids.size());
    for (std::size_t i = 0; i < uuids.size(); ++i) EXPECT_EQ(format_uuid(uuids[i]), answers[i]);
}

TEST(Uuid, offline_player_uuids_match_java_name_uuids) {
    REQUIRE_JAVA();
    const std::vector<std::string> names{"",
                                         "Notch",
                                         "jeb_",
                                         "a",
                                         "Ünïcödé",
                                         "名前",
                                         "\xF0\x9F\x98\x80 emoji",
                                         "with space",
                                         std::string(300, 'x')};
    std::string request;
    // Hex keeps spaces and non-ASCII bytes intact on the line, and "-" stands for the empty name,
    // which would otherwise leave a blank line.
    for (const auto& name : names) request += (name.empty() ? "-" : to_hex(name)) + "\n";
    const auto answers = java_lines("offline", request);
    ASSERT_EQ(answers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto uuid = offline_player_uuid(names[i]);
        EXPECT_EQ(format_uuid(uuid), answers[i]) << names[i];
        // Bits 12 to 15 are the first digit of the third text group, so the text reads
        // xxxxxxxx-xxxx-3xxx. The variant is the top two bits of the other half, binary 10.
        EXPECT_EQ((uuid.most_significant >> 12) & 0xF, 3u);  // version 3
        EXPECT_EQ(uuid.least_significant >> 62, 2u);         // IETF variant
    }
}

TEST(Md5, matches_rfc_1321_vectors_and_the_jdk) {
    EXPECT_EQ(to_hex(md5_digest(std::string_view(""))), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(to_hex(md5_digest(std::string_view("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    // 80 characters exceed one 64-byte MD5 block, so this vector also covers state carried between
    // blocks.
    EXPECT_EQ(
        to_hex(md5_digest(std::string_view(
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890"))),
        "57edf4a22be3c955ac49da2e2107b67a");
    // Placed after the fixed vectors so that those are checked even without Java.
    REQUIRE_JAVA();
    std::mt19937 rng(5);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::string request;
    // Lengths around the padding edges. MD5 appends one byte and an 8-byte length: 55 + 9 = 64
    // fits one block, while 56 spills into a second. In the same way 119 fills two blocks and 120
    // needs a third.
    for (const std::size_t n : {1, 55, 56, 63, 64, 65, 119, 120, 1000}) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        request += to_hex(bytes) + "\n";
        inputs.push_back(std::move(bytes));
    }
    const auto answers = java_lines("md5", request);
    ASSERT_EQ(answers.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(to_hex(md5_digest(inputs[i])), answers[i]);
}

TEST(LoginHash, signed_hex_digest_cases) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    // The bytes are one big-endian two's complement number, printed with a minus sign and no
    // leading zeros. So fe01 is 0xfe01 - 0x10000 = -0x1ff, and ffff shrinks to -1. No bytes at all
    // count as 0.
    const Case cases[] = {
        {"00", "0"},
        {"0000", "0"},
        {"01", "1"},
        {"000f", "f"},
        {"7f", "7f"},
        {"80", "-80"},
        {"ff", "-1"},
        {"ffff", "-1"},
        {"ff00", "-100"},
        {"fe01", "-1ff"},
        {"8000000000", "-8000000000"},
        {"", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(java_hex_digest(from_hex(c.bytes)), c.text) << c.bytes;
}

TEST(LoginHash, known_server_hashes_of_plain_names) {
    // SHA-1 of the name alone, the three published examples of Java's signed digest text.
    EXPECT_EQ(login_server_hash("Notch", {}, {}), "4ed1f46bbe04bc756bcb17c0c7ce3e4632f06a48");
    // The digest's top bit is set here, so the text is negative. The next one has 39 digits
    // instead of 40 because its leading zero is dropped.
    EXPECT_EQ(login_server_hash("jeb_", {}, {}), "-7c9d5b0044c130109a5d7b5fb5c317c02b4e28c1");
    EXPECT_EQ(login_server_hash("simon", {}, {}), "88e16a1019277b15d58faf0541e11910eb756f6");
}

TEST(LoginHash, server_hashes_and_digest_text_match_the_jdk) {
    REQUIRE_JAVA();
    std::mt19937 rng(61);
    // Draws from the shared generator, so adding or reordering calls changes all the random inputs
    // after them.
    auto random_bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        return bytes;
    };
    // Server ids include Latin-1 characters, ones above U+00FF and one above U+FFFF.
    std::vector<std::string> ids{
        "", "abc", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80x", "\xC3\xBF\xC4\x80"};
    // And every row of the UTF-8 table: Java replaces what is not well formed before it encodes.
    for (const auto& c : velmora::testing::utf8_cases())
        ids.push_back(velmora::testing::from_hex_text(c.hex));
    struct Input {
        std::string id;
        std::vector<std::uint8_t> secret, key;
    };
    std::vector<Input> inputs;
    std::string request;
    // Five passes over the ids pair each one with fresh secrets and keys.
    for (std::size_t i = 0; i < 5 * ids.size(); ++i) {
        // When i is divisible by 3 the key is empty; otherwise it has 162 bytes. The secret has 16
        // bytes throughout.
        Input in{ids[i % ids.size()], random_bytes(16), random_bytes(i % 3 == 0 ? 0 : 162)};
        auto field = [](std::span<const std::uint8_t> b) {
            return b.empty() ? std::string("-") : to_hex(b);
        };
        // Three fields separated by spaces, with "-" for an empty one so that the line keeps its
        // three parts. This must come before the move below, which takes the contents of the
        // input.
        request += (in.id.empty() ? "-" : to_hex(in.id)) + " " + field(in.secret) + " " +
                   field(in.key) + "\n";
        inputs.push_back(std::move(in));
    }
    const auto answers = java_lines("hash", request);
    ASSERT_EQ(answers.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(login_server_hash(inputs[i].id, inputs[i].secret, inputs[i].key), answers[i])
            << i;

    // The digest text on its own, with leading zero and 0xFF runs that the hash rarely shows.
    std::vector<std::vector<std::uint8_t>> digests;
    std::string digest_request;
    for (int i = 0; i < 200; ++i) {
        auto bytes = random_bytes(1 + rng() % 24);
        // The run may be 0 or cover the whole digest. A full run of zeros must print "0" and a
        // full run of 0xFF must print "-1".
        const std::size_t run = rng() % (bytes.size() + 1);
        const std::uint8_t fill = rng() % 2 ? 0x00 : 0xFF;
        for (std::size_t k = 0; k < run; ++k) bytes[k] = fill;
        digest_request += to_hex(bytes) + "\n";
        digests.push_back(std::move(bytes));
    }
    const auto texts = java_lines("bigint", digest_request);
    ASSERT_EQ(texts.size(), digests.size());
    for (std::size_t i = 0; i < digests.size(); ++i)
        EXPECT_EQ(java_hex_digest(digests[i]), texts[i]) << to_hex(digests[i]);
}

}  // namespace
}  // namespace velmora::protocol
