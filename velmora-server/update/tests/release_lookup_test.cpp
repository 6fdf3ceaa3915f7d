// The release look-up against a loopback code host: which release is taken, where its digest
// comes from, and each check that keeps a release from being installed. Signatures are made
// by the openssl program over keys it generated.
#include <gtest/gtest.h>

#include "code_host.hpp"
#include "velmora/testing/missing_peer.hpp"

namespace velmora::server::update {
namespace {

using testing_host::CodeHost;

// True only when all three programs are found. The check stops at the first one missing, so the
// message below names the whole set rather than the one that is absent.
bool have_peers() {
    return velmora::testing::have_program("python3") && velmora::testing::have_program("openssl") &&
           velmora::testing::have_program("sha256sum");
}

// Use it as a statement of its own, before the CodeHost is made. It ends in an open `if`, so under
// another `if` a following `else` would bind to this one.
#define NEED_PEERS() \
    if (!have_peers()) VELMORA_PEER_MISSING() << "needs python3, openssl and sha256sum"

TEST(ReleaseLookup, a_signed_release_gives_its_archive_and_the_digest_from_its_checksums) {
    NEED_PEERS();
    CodeHost host;
    host.publish_signed("v1.2.0", "archive bytes");
    const auto found = find_release(host.view(), std::string("v1.2.0"));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->version, "v1.2.0");
    EXPECT_EQ(found->asset, CodeHost::archive);
    EXPECT_EQ(found->url, host.asset_url("v1.2.0", CodeHost::archive));
    // The expected digest is worked out from the published bytes, apart from the look-up, so a
    // wrong line picked from SHA256SUMS would show here.
    EXPECT_EQ(found->sha256, testing_host::sha256_of("archive bytes", host.dir() / "x"));
    // One whole entry of the request log: the tag's path, then `velmora-server` and the media
    // type. The newline pins the end, so a longer media type wouldn't match, while other requests
    // may stand before or after.
    EXPECT_NE(host.requests().find("/repos/velmora/velmora/releases/tags/v1.2.0 velmora-server "
                                   "application/vnd.github+json\n"),
              std::string::npos)
        << host.requests();
}

TEST(ReleaseLookup, without_a_tag_the_nightly_comes_first_then_the_latest) {
    NEED_PEERS();
    CodeHost host;
    const auto none = find_release(host.view(), std::nullopt);
    // The two spaces are where the tag would stand: with nullopt there is no name to put between
    // them.
    EXPECT_EQ(none.error(), "no release  on GitHub");
    EXPECT_EQ(find_release(host.view(), std::string("v9")).error(), "no release v9 on GitHub");

    // Nothing is published under `nightly` yet, so the look-up without a tag has to fall through
    // to this release. It stays published for the rest of the test, so the Nightly below is taken
    // in preference to it, not for lack of another.
    host.publish_signed("v1.0.0", "one", true);
    EXPECT_EQ(find_release(host.view(), std::nullopt).value().version, "v1.0.0");

    // A Nightly is signed for the name its title gives, in SHA256SUMS.v2.sig.
    const std::string title = "Nightly 2026-11-02 \xC2\xB7 3f9a1c7";
    // The title's date and commit joined with hyphens behind the lower-case channel word; the
    // bytes C2 B7 in the title are the UTF-8 middle dot between them.
    const std::string version = "nightly-2026-11-02-3f9a1c7";
    const auto sums = host.sums_for("nightly bytes");
    // Both signatures cover the same sums under different names: SHA256SUMS.sig is made for the
    // tag `nightly`, SHA256SUMS.v2.sig for the dated version. Only the second ties the files to
    // one exact build, as the tag is reused by each Nightly published here.
    host.publish("nightly",
                 {{CodeHost::archive, "nightly bytes"},
                  {"SHA256SUMS", sums},
                  {"SHA256SUMS.sig", host.sign("nightly", sums)},
                  {"SHA256SUMS.v2.sig", host.sign(version, sums)}},
                 title);
    const auto nightly = find_release(host.view(), std::nullopt);
    ASSERT_TRUE(nightly) << nightly.error();
    EXPECT_EQ(nightly->version, version);

    // Signed for the tag only: published before Nightlies were signed for their version.
    host.publish("nightly",
                 {{CodeHost::archive, "nightly bytes"},
                  {"SHA256SUMS", sums},
                  {"SHA256SUMS.sig", host.sign("nightly", sums)}},
                 title);
    // The missing signature ends the look-up with an error: it falls back neither to the good
    // signature for the tag nor to v1.0.0, which is still published.
    EXPECT_TRUE(find_release(host.view(), std::nullopt)
                    .error()
                    .starts_with(version + " has no SHA256SUMS.v2.sig (its signature for this "
                                           "exact build)"));
}

TEST(ReleaseLookup, refuses_a_release_whose_checks_fail) {
    NEED_PEERS();
    CodeHost host;
    // A well-formed key pair that host.view() doesn't list. The check with two keys further down
    // adds its public half on purpose.
    const auto other = testing_host::SigningKey::make(host.dir(), "other");
    const auto sums = host.sums_for("bytes");
    // Shared by the first three cases: the message is the same whether the key, the version or the
    // signed text is what doesn't fit.
    const std::string mismatch =
        "v1's signature doesn't match Velmora's release key, so it was not installed. The "
        "download may have been tampered with: please report it on Discord or GitHub.";
    struct Case {
        const char* what;
        std::map<std::string, std::string> assets;
        std::string title;
        std::string error;
    };
    // Nearly every case breaks one part of a release that would otherwise pass. A signature covers
    // signed_message_prefix(version) followed by the text of SHA256SUMS, which is why one made for
    // v2 over the very same sums fails for v1. The case listing only other.zip is signed
    // correctly, so its refusal comes after the signature is accepted. The last case has no sums
    // or signature either, yet its error is about the archive: that is reported ahead of a missing
    // signature.
    const std::vector<Case> cases = {
        {"signed by another key",
         {{CodeHost::archive, "bytes"},
          {"SHA256SUMS", sums},
          {"SHA256SUMS.sig", other.sign(host.dir(), signed_message_prefix("v1") + sums)}},
         "",
         mismatch},
        {"signed for another version",
         {{CodeHost::archive, "bytes"},
          {"SHA256SUMS", sums},
          {"SHA256SUMS.sig", host.sign("v2", sums)}},
         "",
         mismatch},
        {"checksums changed after signing",
         {{CodeHost::archive, "bytes"},
          {"SHA256SUMS", sums + "00  extra\n"},
          {"SHA256SUMS.sig", host.sign("v1", sums)}},
         "",
         mismatch},
        {"unsigned",
         {{CodeHost::archive, "bytes"}, {"SHA256SUMS", sums}},
         "",
         "v1 is not signed, and Velmora installs only signed releases: pick a newer version."},
        {"no checksums",
         {{CodeHost::archive, "bytes"}, {"SHA256SUMS.sig", host.sign("v1", sums)}},
         "",
         "v1 is not signed, and Velmora installs only signed releases: pick a newer version."},
        {"the archive not among the signed sums",
         {{CodeHost::archive, "bytes"},
          {"SHA256SUMS",
           "0000000000000000000000000000000000000000000000000000000000000000  other.zip\n"},
          {"SHA256SUMS.sig",
           host.sign(
               "v1",
               "0000000000000000000000000000000000000000000000000000000000000000  other.zip\n")}},
         "",
         "velmora-linux-x64.zip is not in v1's signed checksums, so it was not installed."},
        {"no archive for this computer",
         {{"velmora-windows-x64.zip", "bytes"}},
         "",
         "release v1 has no archive for this computer (velmora-linux-x64.tar.gz, "
         "velmora-linux-x64.zip)"},
    };
    for (const auto& c : cases) {
        // Each round publishes under the same tag, so the errors, which name v1, can be compared
        // as whole texts.
        host.publish("v1", c.assets, c.title);
        const auto found = find_release(host.view(), std::string("v1"));
        // ASSERT, because reading error() from a result that holds a value is undefined behaviour.
        ASSERT_FALSE(found) << c.what;
        EXPECT_EQ(found.error(), c.error) << c.what;
    }

    // Kinds that are never installed as the game: refused once their files are fetched.
    host.publish("sdk-1.0", {{CodeHost::archive, "b"},
                             {"SHA256SUMS", sums},
                             {"SHA256SUMS.sig", host.sign("sdk-1.0", sums)}});
    // The sums and the signature are good and made for this very tag, so only the kind of release
    // can be the reason for the refusal.
    EXPECT_EQ(find_release(host.view(), std::string("sdk-1.0")).error(),
              "sdk-1.0 is a mod SDK, not a game release: it is never installed as the game.");
    // With the signature file failing, the look-up reports the HTTP status instead of the kind,
    // which shows that the fetch comes before the kind is judged.
    host.fault("/dl/sdk-1.0/SHA256SUMS.sig", 500);
    EXPECT_EQ(find_release(host.view(), std::string("sdk-1.0")).error(),
              "SHA256SUMS.sig of sdk-1.0: GitHub didn't answer: HTTP status 500");

    // A build without a key installs nothing signed.
    host.publish_signed("v1", "bytes");
    // The release is properly signed; only the key text differs, and its one line is a comment,
    // which counts as no key at all.
    EXPECT_EQ(find_release(host.view(std::string("# none\n")), std::string("v1")).error(),
              "This build has no release key built in, so it can't check downloads: none are "
              "installed.");
    // Two keys where the second signed, and a comment line before the signature.
    auto two = host.view(other.public_base64 + "\n" + host.key.public_base64 + "\n");
    // The first key listed doesn't fit this signature, so a failed match must move on to the next
    // key rather than refuse the release.
    EXPECT_TRUE(find_release(two, std::string("v1")));
    host.publish("v1",
                 {{CodeHost::archive, "bytes"},
                  {"SHA256SUMS", sums},
                  {"SHA256SUMS.sig", "# signed by the release job\n" + host.sign("v1", sums)}});
    // The signature is made over the sums alone, so the `#` line has to be skipped and not taken
    // as part of the signature.
    EXPECT_TRUE(find_release(host.view(), std::string("v1")));
}

TEST(ReleaseLookup, a_tag_that_cannot_be_a_folder_and_a_nightly_title_without_its_build) {
    NEED_PEERS();
    CodeHost host;
    const auto sums = host.sums_for("bytes");
    // The release is asked for as v1, but the answer names it `..`. The signature is made for `..`
    // too, so the refusal can't come from a mismatch; it has to come from the check on the name.
    host.publish("v1",
                 {{CodeHost::archive, "bytes"},
                  {"SHA256SUMS", sums},
                  {"SHA256SUMS.sig", host.sign("..", sums)}},
                 "", false, "..");
    EXPECT_EQ(find_release(host.view(), std::string("v1")).error(),
              "GitHub's answer names the release \"..\", which can't be a release folder");

    // In order: a commit in upper case, no middle dot, nothing after the channel word, and the
    // word of another channel. The tag starts with `nightly-`, so each title is read as a
    // Nightly's.
    for (const std::string title :
         {"Nightly 2026-11-02 \xC2\xB7 3F9A1C7", "Nightly 2026-11-02 3f9a1c7", "Nightly",
          "Snapshot 2026-11-02 \xC2\xB7 3f9a1c7"}) {
        // No sums or signature are published, yet the title is what gets reported, so it is judged
        // before their absence is.
        host.publish("nightly-2026-11-02", {{CodeHost::archive, "bytes"}}, title);
        const auto found = find_release(host.view(), std::string("nightly-2026-11-02"));
        ASSERT_FALSE(found) << title;
        EXPECT_TRUE(found.error().starts_with("the Nightly's title \"")) << found.error();
        EXPECT_TRUE(
            found.error().ends_with("\" doesn't name its date and commit, so it can't be checked"));
    }
}

TEST(ReleaseLookup, an_answer_refused_cut_short_or_broken_is_an_error) {
    NEED_PEERS();
    CodeHost host;
    host.publish_signed("v1", "bytes");
    host.fault("/repos/velmora/velmora/releases/tags/v1", 503);
    // A server error keeps its status in the message and is not turned into `no release v1`, which
    // would tell the user something untrue about the tag.
    EXPECT_EQ(find_release(host.view(), std::string("v1")).error(),
              "GitHub didn't answer: HTTP status 503");
    host.fault("/repos/velmora/velmora/releases/tags/v1", "cut");
    const auto cut = find_release(host.view(), std::string("v1"));
    ASSERT_FALSE(cut);
    // Only the start is compared, as the rest describes how the transfer broke off.
    EXPECT_TRUE(cut.error().starts_with("GitHub didn't answer: ")) << cut.error();

    host.fault("/repos/velmora/velmora/releases/tags/v1", nullptr);
    host.publish("v2", {});
    // The file behind the API answer is overwritten after publishing, so the request itself
    // succeeds and the fault lies in the JSON alone.
    testing_host::write_file(host.dir() / "files/repos/velmora/velmora/releases/tags/v2", "{");
    EXPECT_TRUE(
        find_release(host.view(), std::string("v2")).error().starts_with("GitHub's answer: "));
    testing_host::write_file(host.dir() / "files/repos/velmora/velmora/releases/tags/v2",
                             R"({"name": "no tag"})");
    // This answer is valid JSON, so it gets past the parser and fails on the absent tag, with an
    // error of its own.
    EXPECT_EQ(find_release(host.view(), std::string("v2")).error(), "GitHub's answer has no tag");
}

TEST(ReleaseLookup, the_pre_signing_table_vouches_for_the_built_in_repository_only) {
    NEED_PEERS();
    CodeHost host;
    // Neither sums nor a signature are published, so the table is the only possible source of a
    // digest.
    host.publish("v0.9.0", {{CodeHost::archive, "old"}});
    auto view = host.view();
    view.presigned_table =
        "# tag asset digest\n\n  v0.9.0\tvelmora-linux-x64.zip  ABCDEF0123456789abcdef0123456789"
        "ABCDEF0123456789abcdef0123456789\nv0.8.0 short\n";
    // The table already holds a row for this release, but it counts only once
    // is_built_in_repository is set. Otherwise another repository could use the same tag and pass
    // as the old release.
    EXPECT_FALSE(find_release(view, std::string("v0.9.0"))) << "not the built-in repository";
    view.is_built_in_repository = true;
    // The row is found despite the comment, the blank line, the leading spaces, the tab between
    // fields and the incomplete v0.8.0 row after it. The digest is the table's and not that of the
    // bytes `old`: the look-up doesn't compare the archive with it.
    const auto found = find_release(view, std::string("v0.9.0"));
    ASSERT_TRUE(found) << found.error();
    // Lower-cased, as the download compares it with a computed digest.
    EXPECT_EQ(found->sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
}

// These functions work on text alone, so the test needs neither the host nor the outside programs.
TEST(ReleaseChecks, checksum_lines_keys_and_nightly_titles) {
    const std::string digest(64, 'a');
    // Accepted forms: a CRLF ending, an empty line, the `*` that marks binary mode, an upper-case
    // digest, which comes out in lower case, and a file name holding a space, which is kept whole.
    const auto parsed = parse_checksums(digest + "  a.zip\r\n\n" + std::string(64, 'B') +
                                        " *b.zip\n" + digest + " c d\n");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].file, "a.zip");
    EXPECT_EQ((*parsed)[1].sha256, std::string(64, 'b'));
    EXPECT_EQ((*parsed)[1].file, "b.zip");
    EXPECT_EQ((*parsed)[2].file, "c d");
    // Each bad line follows a good one, so one bad line must fail the whole text. They are a
    // digest one digit short, a tab as separator, no file name, a stray character after the
    // digest, and a `g` as the 64th digit.
    for (const auto& bad : {std::string(63, 'a') + "  a.zip", digest + "\ta.zip", digest + "  ",
                            digest + "x a.zip", std::string(63, 'a') + "g  a.zip"})
        EXPECT_FALSE(parse_checksums(digest + "  ok\n" + bad + "\n")) << bad;
    // The tab is shown as a backslash and a `t`, so the error stays readable on one line.
    EXPECT_EQ(parse_checksums(digest + "\ta.zip").error(),
              "SHA256SUMS: \"" + digest + "\\ta.zip\" is not `<sha256>  <file>`");

    const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    EXPECT_EQ(parse_release_keys("# c\n\n " + key + " \n").value().size(), 1u);
    // Valid base64, but four characters without padding give only 3 bytes, so it is the length
    // check that refuses it.
    EXPECT_EQ(parse_release_keys("AAAA\n").error(), "AAAA: not a 32-byte Ed25519 public key");
    EXPECT_TRUE(parse_release_keys("not*base64\n").error().starts_with("not*base64: not base64 ("));
    // This is the good key with its last character changed from `o` to `p`. Before a single `=`
    // the last character's low two bits carry no data and must be zero: `o` is 40, binary 101000,
    // while `p` is 41, binary 101001.
    EXPECT_FALSE(parse_release_keys("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=\n"))
        << "stray bits before the padding";

    // An empty `name` means the title must be refused.
    struct Title {
        ReleaseChannel channel;
        const char* title;
        std::optional<std::string> name;
    };
    // The whole title has to fit. Refused are a six-digit commit, a one-digit month, a doubled
    // space, a trailing space and an empty commit.
    const Title titles[] = {
        {ReleaseChannel::nightly, "Nightly 2026-11-02 \xC2\xB7 3f9a1c7",
         "nightly-2026-11-02-3f9a1c7"},
        {ReleaseChannel::snapshot, "Snapshot 2026-11-02 \xC2\xB7 3f9a1c7",
         "snapshot-2026-11-02-3f9a1c7"},
        {ReleaseChannel::nightly, "Nightly 2026-11-02 \xC2\xB7 3f9a1c", std::nullopt},
        {ReleaseChannel::nightly, "Nightly 2026-1-02 \xC2\xB7 3f9a1c7", std::nullopt},
        {ReleaseChannel::nightly, "Nightly  2026-11-02 \xC2\xB7 3f9a1c7", std::nullopt},
        {ReleaseChannel::nightly, "Nightly 2026-11-02 \xC2\xB7 3f9a1c7 ", std::nullopt},
        {ReleaseChannel::nightly, "Nightly 2026-11-02 \xC2\xB7 ", std::nullopt},
    };
    for (const auto& t : titles)
        EXPECT_EQ(nightly_version_from_title(t.channel, t.title), t.name) << t.title;
    EXPECT_EQ(check_release_kind("snapshot-2026-11-02").error(),
              "snapshot-2026-11-02 is a snapshot build: only `velmora-launcher install "
              "snapshot-2026-11-02` installs it.");
    EXPECT_TRUE(check_release_kind("v1.0.0"));
    // The tag has to be `nightly` itself or go on with a hyphen; sharing the first letters is not
    // enough.
    EXPECT_TRUE(is_nightly_tag("nightly") && is_nightly_tag("nightly-x") &&
                !is_nightly_tag("nightlyx"));
}

}  // namespace
}  // namespace velmora::server::update
