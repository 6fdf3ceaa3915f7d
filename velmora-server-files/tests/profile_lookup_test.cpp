// Profile look-up against scripted services and discovery documents, all on loopback.
#include "velmora/server_files/profile_lookup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "openssl_https_server.hpp"
#include "profile_service_stub.hpp"
#include "velmora/testing/missing_peer.hpp"
#include "velmora/testing/process.hpp"
#include "velmora/testing/temp_dir.hpp"

using namespace velmora::server_files;

namespace {

// The same 128 bits as steve_uuid on the next line, which splits the text after its sixteenth
// digit into two 64-bit halves.
constexpr std::string_view steve_id = "8667ba71b85a4004af54457a9734eed7";
const Uuid steve_uuid{0x8667ba71b85a4004ULL, 0xaf54457a9734eed7ULL};

// The discovery document points back at the stub; /profile/<name> answers from the table.
StubReply script(const std::string& path, const ProfileServiceStub* self,
                 const std::string& template_path) {
    // Compared as a whole path. The branch dereferences self to learn the stub's port, so a test
    // has to point self at its stub before the first request.
    if (path == "/discovery")
        return {200, R"({"discovery":{"profiles":{"endpoints":{"getByName":{"uri":")" +
                         self->url(template_path) + R"("}}}}})"};
    // Only the text after the last slash picks the reply, so /profile/steve and
    // /steve/profile/steve both reach the steve branch.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "steve")
        return {200, R"({"name":"Steve","id":")" + std::string(steve_id) + R"("})"};
    if (name == "hyphen")
        return {200, R"({"id":"8667ba71-b85a-4004-af54-457a9734eed7","name":"hyphen"})"};
    // A well-formed reply for a name nobody asked for: the request says other, the answer says
    // Alex.
    if (name == "other") return {200, R"({"name":"Alex","id":")" + std::string(steve_id) + R"("})"};
    if (name == "missing") return {404, R"({"error":"not found"})"};
    // The body alone would be acceptable, so only the status 500 can be the reason to refuse it.
    if (name == "broken")
        return {500, R"({"name":"broken","id":")" + std::string(steve_id) + R"("})"};
    // E9 followed by a quote is not valid UTF-8. It sits in a member the profile does not need,
    // while name and id are good, so a refusal has to come from the encoding of the body as a
    // whole.
    if (name == "latin1")
        return {200,
                "{\"name\":\"latin1\",\"id\":\"" + std::string(steve_id) + "\",\"x\":\"\xE9\"}"};
    // 10485761 bytes, one more than 10 MiB.
    if (name == "huge") return {200, std::string(10 * 1024 * 1024 + 1, ' ')};
    if (name == "garbage") return {200, "{\"name\":\"garbage\""};
    // As long as steve_id, but ending in z, which is no hex digit, so a check of the length alone
    // would let it through.
    if (name == "badid")
        return {200, R"({"name":"badid","id":"8667ba71b85a4004af54457a9734eedz"})"};
    if (name == "slow") return {200, "", true};
    return {404, ""};
}

class ProfileLookup : public ::testing::Test {
  protected:
    // A proxy named in the caller's environment could otherwise take the requests meant for the
    // loopback stubs, and the counts below would be off.
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            ::unsetenv(v);
    }
    // Keeps the production options, the user agent among them, and shortens only the time limit,
    // so that the held reply costs half a second.
    HttpOptions quick() {
        auto o = profile_http_options();
        o.timeout = std::chrono::milliseconds(500);
        return o;
    }
};

}  // namespace

TEST_F(ProfileLookup, scripted_replies_give_a_profile_only_when_the_service_vouches_for_it) {
    // The script needs the stub's address and the stub needs the script to be built. Capturing
    // this pointer by reference breaks the circle: it is null during construction and set before
    // the first look-up.
    const ProfileServiceStub* self = nullptr;
    ProfileServiceStub stub(
        [&](const std::string& p) { return script(p, self, "/profile/{name}"); });
    self = &stub;
    struct Case {
        std::string asked;
        std::optional<ResolvedProfile> expected;
    };
    // The expected name is the service's spelling, not the asked one: STEVE yields Steve. Names
    // are thus compared without regard to case, and the hyphenated id gives the same UUID as the
    // plain one.
    const std::vector<Case> cases = {
        {"STEVE", ResolvedProfile{steve_uuid, "Steve"}},
        {"hyphen", ResolvedProfile{steve_uuid, "hyphen"}},
        {"other", std::nullopt},
        {"missing", std::nullopt},
        {"broken", std::nullopt},
        {"latin1", std::nullopt},
        {"huge", std::nullopt},
        {"garbage", std::nullopt},
        {"badid", std::nullopt},
        {"slow", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch_profile(stub.url("/discovery"), c.asked, quick()), c.expected) << c.asked;
    const auto seen = stub.requests();
    // Ten cases give twenty requests: each look-up fetches the discovery document anew, then asks
    // for the profile once, with no second try after a failure.
    ASSERT_EQ(seen.size(), 2 * cases.size());
    EXPECT_EQ(seen[0].path, "/discovery");
    // STEVE was asked for, so the name is lower-cased before it goes into the address. The script
    // depends on this, as it compares names exactly.
    EXPECT_EQ(seen[1].path, "/profile/steve");
    EXPECT_EQ(seen[0].user_agent, profile_http_options().user_agent);
    EXPECT_EQ(seen[1].user_agent, profile_http_options().user_agent);
    EXPECT_TRUE(seen[0].user_agent.starts_with("Velmora/"));
    // The prefix check alone would pass with nothing after the slash.
    EXPECT_GT(seen[0].user_agent.size(), std::string_view("Velmora/").size());
}

TEST_F(ProfileLookup, the_name_fills_every_placeholder_percent_encoded) {
    const ProfileServiceStub* self = nullptr;
    ProfileServiceStub stub(
        [&](const std::string& p) { return script(p, self, "/{name}/profile/{name}"); });
    self = &stub;
    EXPECT_EQ(fetch_profile(stub.url("/discovery"), "Steve", quick()),
              (ResolvedProfile{steve_uuid, "Steve"}));
    // The script has no branch for this name and answers 404. The call is made for the path it
    // leaves in the stub's record.
    EXPECT_FALSE(fetch_profile(stub.url("/discovery"), "a!b", quick()));
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 4u);
    // Discovery requests take the even positions, so the profile requests are at 1 and 3.
    EXPECT_EQ(seen[1].path, "/steve/profile/steve");
    // An exclamation mark is byte 21 in hex. The stub records the path undecoded, so the escape
    // stays visible in both places.
    EXPECT_EQ(seen[3].path, "/a%21b/profile/a%21b");
}

TEST_F(ProfileLookup, unusable_discovery_documents_give_no_profile) {
    // Apart from the first, which has status 500, these fail by content: no uri, a uri that is an
    // array, an array where an object belongs, an address on port 9 where nothing is expected to
    // answer, a root that is no object, and text after the closing brace.
    const std::vector<StubReply> documents = {
        {500, R"({"discovery":{}})"},
        {200, R"({"discovery":{"profiles":{"endpoints":{"getByName":{}}}}})"},
        {200, R"({"discovery":{"profiles":{"endpoints":{"getByName":{"uri":["x"]}}}}})"},
        {200, R"({"discovery":{"profiles":{"endpoints":[]}}})"},
        {200,
         R"({"discovery":{"profiles":{"endpoints":{"getByName":{"uri":"http://127.0.0.1:9/{name}"}}}}})"},
        {200, R"([])"},
        {200, R"({} extra)"},
    };
    for (const auto& document : documents) {
        // A new stub for each document starts its request count at zero.
        ProfileServiceStub stub([&](const std::string&) { return document; });
        EXPECT_FALSE(fetch_profile(stub.url("/discovery"), "steve", quick())) << document.body;
        EXPECT_EQ(stub.requests().size(), 1u) << document.body;
    }
}

// Each level needs at least one member, not exactly one: the real document has siblings
// beside every step of the path.
TEST_F(ProfileLookup, discovery_documents_with_more_members_per_level_are_used) {
    const ProfileServiceStub* self = nullptr;
    // Captured by reference, so each pass of the loop changes what the one stub serves. It is
    // assigned between look-ups, when no request is being answered.
    std::string document;
    ProfileServiceStub stub([&](const std::string& path) {
        return path == "/discovery" ? StubReply{200, document} : script(path, self, "");
    });
    self = &stub;
    const std::string uri = stub.url("/profile/{name}");
    // The extra members sit in turn in the root, in discovery, in profiles and, in the last
    // document, in both endpoints and getByName. Some stand before the wanted member and some
    // after it, so taking the first member of an object would fail.
    const std::vector<std::string> documents = {
        R"({"a":1,"discovery":{"profiles":{"endpoints":{"getByName":{"uri":")" + uri + R"("}}}}})",
        R"({"discovery":{"b":[],"profiles":{"endpoints":{"getByName":{"uri":")" + uri + R"("}}}}})",
        R"({"discovery":{"profiles":{"endpoints":{"getByName":{"uri":")" + uri + R"("}},"c":{}}}})",
        R"({"discovery":{"profiles":{"endpoints":{"getById":{"uri":"x"},"getByName":{"uri":")" +
            uri + R"(","method":"GET"}}}}})",
    };
    for (const auto& d : documents) {
        document = d;
        EXPECT_EQ(fetch_profile(stub.url("/discovery"), "steve", quick()),
                  (ResolvedProfile{steve_uuid, "Steve"}))
            << d;
    }
}

TEST_F(ProfileLookup, names_and_addresses_are_checked_before_any_request) {
    ProfileServiceStub stub([](const std::string&) { return StubReply{404, ""}; });
    ::setenv("VELMORA_API_DISCOVERY", stub.url("/discovery").c_str(), 1);
    EXPECT_EQ(discovery_url(), stub.url("/discovery"));
    // Seventeen letters, a blank inside, and letters outside ASCII.
    for (std::string_view name : {"abcdefghijklmnopq", "a b", "\xC3\xA9t\xC3\xA9"})
        EXPECT_FALSE(lookup_profile(name, true)) << name;
    // The stub answers 404 to everything, so a failed look-up proves little by itself. The empty
    // record shows that the names were refused before anything was sent.
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_FALSE(lookup_profile("steve", true));
    // One and not two: the 404 for the discovery document ends the look-up.
    EXPECT_EQ(stub.requests().size(), 1u);
    ::setenv("VELMORA_API_DISCOVERY", "", 1);
    // A variable set to empty text counts as not set.
    EXPECT_EQ(discovery_url(), default_discovery_url);
    ::unsetenv("VELMORA_API_DISCOVERY");
    EXPECT_EQ(discovery_url(), default_discovery_url);

    struct Url {
        std::string url;
        bool allowed;
    };
    // In this table plain http passes only for loopback hosts. 127.0.0.1.example.com begins like
    // the loopback address but names another host, so comparing prefixes is not enough. Other
    // schemes are refused even with a loopback host.
    for (const auto& u : std::vector<Url>{{"https://example.com/x", true},
                                          {"http://example.com/x", false},
                                          {"http://127.0.0.1:8080/x", true},
                                          {"http://localhost/x", true},
                                          {"http://[::1]:9/x", true},
                                          {"http://127.0.0.1.example.com/x", false},
                                          {"ftp://127.0.0.1/x", false},
                                          {"file:///etc/passwd", false},
                                          {"not a url", false}})
        EXPECT_EQ(is_allowed_service_url(u.url), u.allowed) << u.url;
}

TEST(ProfileOffline, offline_names_get_the_name_uuid_unchecked) {
    // UUID.nameUUIDFromBytes("OfflinePlayer:Notch")
    auto notch = lookup_profile("Notch", false);
    ASSERT_TRUE(notch);
    // The third group starts with 3, the version of a name-based UUID made with MD5, as Java's
    // method gives.
    EXPECT_EQ(format_uuid(notch->uuid), "b50ad385-829d-3141-a216-7e7d7539ba7f");
    EXPECT_EQ(notch->name, "Notch");
    // With the blanks in front this makes 52 characters, which the online look-up would refuse by
    // its name rules.
    const std::string long_name(40, 'x');
    auto odd = lookup_profile("with blanks " + long_name, false);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->name, "with blanks " + long_name);
}

TEST(ProfileReply, reply_ids_and_names_are_checked) {
    struct Case {
        std::string reply;
        std::string asked;
        bool accepted;
    };
    // An id may have dashes, upper-case digits, or be a bare JSON number of 32 digits. The form
    // with a leading plus still has 32 characters, while the refused one has 31. Steven begins
    // with steve, so the names must match in full.
    const std::vector<Case> cases = {
        {R"({"name":"Steve","id":"8667ba71b85a4004af54457a9734eed7"})", "steve", true},
        {R"({"name":"Steve","id":"8667BA71-B85A-4004-AF54-457A9734EED7"})", "steve", true},
        {R"({"name":"Steve","id":"+667ba71b85a4004af54457a9734eed7"})", "steve", true},
        {R"({"name":"Steve","id":"8667ba71b85a4004af54457a9734eed"})", "steve", false},
        {R"({"name":"Steve","id":12345678901234567890123456789012})", "steve", true},
        {R"({"name":"Steve"})", "steve", false},
        {R"({"name":null,"id":"8667ba71b85a4004af54457a9734eed7"})", "steve", false},
        {R"({"name":"Steve","id":"8667ba71b85a4004af54457a9734eed7"} x)", "steve", false},
        {R"(["Steve"])", "steve", false},
        {R"({"name":"Steven","id":"8667ba71b85a4004af54457a9734eed7"})", "steve", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_profile_reply(c.reply, c.asked).has_value(), c.accepted) << c.reply;
}

TEST_F(ProfileLookup, https_replies_are_trusted_only_through_a_checked_certificate) {
    if (!velmora::testing::have_program("openssl")) VELMORA_PEER_MISSING() << "no openssl";
    velmora::testing::TempDir dir;
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    // The certificate is self-signed, so naming it as ca_file makes it its own authority. Its only
    // alternative name is localhost, which the last check of this test relies on, and -nodes
    // leaves the key without a passphrase.
    auto made = velmora::testing::run_process(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost", "-keyout", key.string(), "-out", cert.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::filesystem::create_directories(dir / "www" / "profile");
    OpensslHttpsServer server(dir / "www", cert, key);
    ASSERT_TRUE(server.ready());
    const std::string base = "https://localhost:" + std::to_string(server.port());
    velmora::testing::write_file(dir / "www" / "discovery.json",
                                 R"({"discovery":{"profiles":{"endpoints":{"getByName":{"uri":")" +
                                     base + R"(/profile/{name}"}}}}})");
    // The file has no extension because its path must equal the filled template, /profile/steve.
    velmora::testing::write_file(dir / "www" / "profile" / "steve",
                                 R"({"name":"Steve","id":")" + std::string(steve_id) + R"("})");
    auto trusting = quick();
    trusting.ca_file = cert.string();
    EXPECT_EQ(fetch_profile(base + "/discovery.json", "steve", trusting),
              (ResolvedProfile{steve_uuid, "Steve"}));
    // The server and its files are unchanged. Only the authority is left out, so the refusal comes
    // from the certificate.
    EXPECT_FALSE(fetch_profile(base + "/discovery.json", "steve", quick()));
    auto other_name = trusting;
    // The authority is known here, but the certificate names localhost and not the address, so the
    // host check has to fail.
    EXPECT_FALSE(
        fetch_profile("https://127.0.0.1:" + std::to_string(server.port()) + "/discovery.json",
                      "steve", other_name));
}

TEST_F(ProfileLookup, the_proxy_variables_are_honoured) {
    ProfileServiceStub proxy([](const std::string&) { return StubReply{404, ""}; });
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    EXPECT_FALSE(fetch_profile("http://127.0.0.1:9/discovery", "steve", quick()));
    ::unsetenv("http_proxy");
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A client sends a proxy the full address as the request target. The stub stores whatever
    // stands between the first two blanks, so the whole URL appears as the path.
    EXPECT_EQ(seen[0].path, "http://127.0.0.1:9/discovery");
}
