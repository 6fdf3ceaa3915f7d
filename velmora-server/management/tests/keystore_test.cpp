// Keystores made here, read by the JDK's keytool and OpenSSL's pkcs12 tool; keystores made by
// keytool, read here; and TLS versions offered to OpenSSL's s_client.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "peer_check.hpp"
#include "velmora/platform/socket.hpp"
#include "velmora/server/management/keystore.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::server::management {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// Makes keystores in throwaway directories and checks them from both sides: outside tools parse
// what create_management_keystore wrote, and load_management_keystore opens stores made by either
// side. The password returned by the create call is what opens the store again, both for the load
// call and for the outside tools. Loading yields a fingerprint, which is compared with keytool's
// own, and a server_config, which the last test puts behind real TLS connections. The helper here
// only records a keytool failure and still returns the output, so the searches that follow it run
// on whatever was printed.
std::string keytool_list(const fs::path& store, const std::string& password) {
    const auto listed = run_process({"keytool", "-list", "-v", "-storetype", "PKCS12", "-keystore",
                                     store.string(), "-storepass", password});
    EXPECT_EQ(listed.exit_code, 0) << listed.err << listed.out;
    return listed.out;
}

TEST(Keystore, KeytoolReadsTheSelfSignedKeystoreAndAgreesOnTheFingerprint) {
    VELMORA_REQUIRE_PEER(testing::have_program("keytool"), "keytool (JDK)");
    // Pairs a host with the one extra subject alternative name it should add to the three loopback
    // names. Empty and wildcard hosts add nothing, an address gives an IPAddress and a name gives
    // a DNSName. LOCALHOST is added with its case kept although localhost is already there. The
    // address fe80::1 is expected in the long form that keytool prints.
    const std::vector<std::pair<std::string, std::string>> hosts{
        {"", ""},
        {"0.0.0.0", ""},
        {"::", ""},
        {"192.168.1.5", "IPAddress: 192.168.1.5"},
        {"LOCALHOST", "DNSName: LOCALHOST"},
        {"mc.example.org", "DNSName: mc.example.org"},
        {"fe80::1", "IPAddress: fe80:0:0:0:0:0:0:1"},
    };
    for (const auto& [host, fourth] : hosts) {
        SCOPED_TRACE(host);
        velmora::testing::TempDir dir;
        const auto password = create_management_keystore(dir.path(), host);
        ASSERT_TRUE(password) << password.error();
        EXPECT_TRUE(std::regex_match(*password, std::regex("[A-Za-z0-9]{40}")));
        const fs::path store = dir / ".velmora/management-keystore.p12";
        // The mask keeps the nine read, write and execute bits, which must come to exactly 0600:
        // the file holds a private key, so group and others get nothing.
        EXPECT_EQ(fs::status(store).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        const auto tls = load_management_keystore(dir.path(), default_keystore_path, *password);
        ASSERT_TRUE(tls) << tls.error();
        // A SHA-256 digest has 32 bytes, hence 31 pairs with a colon and one without. Upper case
        // matters, because the text is searched for as it stands in keytool's listing below.
        EXPECT_TRUE(
            std::regex_match(tls->fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));

        const auto out = keytool_list(store, *password);
        EXPECT_NE(out.find("Alias name: velmora"), std::string::npos) << out;
        EXPECT_NE(out.find("Entry type: PrivateKeyEntry"), std::string::npos);
        EXPECT_NE(out.find("SHA256: " + tls->fingerprint), std::string::npos) << out;
        EXPECT_NE(out.find("Signature algorithm name: SHA256withECDSA"), std::string::npos);
        // Only the years are looked for here, since keytool prints dates in local form; the
        // OpenSSL test checks the exact start and end.
        EXPECT_NE(out.find("1975"), std::string::npos);
        EXPECT_NE(out.find("4096"), std::string::npos);
        // The first name gets its indent from the search text below and the later ones carry their
        // own. The closing bracket in that search proves that no further name follows, so the
        // names and their order are both fixed.
        std::string names =
            "DNSName: localhost\n  IPAddress: 127.0.0.1\n  IPAddress: 0:0:0:0:0:0:0:1\n";
        if (!fourth.empty()) names += "  " + fourth + "\n";
        EXPECT_NE(out.find("SubjectAlternativeName [\n  " + names + "]"), std::string::npos) << out;
    }
}

TEST(Keystore, OpensslSeesPbes2AesAndASha256Mac) {
    VELMORA_REQUIRE_PEER(testing::have_program("openssl"), "openssl");
    velmora::testing::TempDir dir;
    const auto password = create_management_keystore(dir.path(), "");
    ASSERT_TRUE(password);
    // With -nodes the key is written out unencrypted, so openssl does not ask for a pass phrase to
    // protect it.
    const auto info = run_process({"openssl", "pkcs12", "-info", "-nodes", "-in",
                                   (dir / ".velmora/management-keystore.p12").string(), "-passin",
                                   "pass:" + *password});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    // openssl spreads its report over both output streams, so they are joined before searching.
    const std::string all = info.err + info.out;
    EXPECT_NE(all.find("MAC: sha256, Iteration 10000"), std::string::npos) << all;
    EXPECT_NE(all.find("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF "
                       "hmacWithSHA256"),
              std::string::npos);
    EXPECT_NE(
        all.find(
            "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 10000, PRF hmacWithSHA256"),
        std::string::npos);
    EXPECT_NE(all.find("friendlyName: velmora"), std::string::npos);
    EXPECT_NE(all.find("localKeyID: "), std::string::npos);
    EXPECT_NE(all.find("subject=CN = Velmora management service (self-signed)"), std::string::npos)
        << all;
    // bash hands the arguments after the script to it as $0 and $1, so path and password need no
    // quoting of their own. The inner commands cut the store down to its certificate and list its
    // raw time fields. The exit code is not checked, as empty output already fails the searches.
    const auto parsed =
        run_process({"bash", "-c",
                     "openssl pkcs12 -in \"$0\" -passin pass:\"$1\" -nokeys | "
                     "openssl x509 | openssl asn1parse | grep -E 'UTCTIME|GENERALIZEDTIME'",
                     (dir / ".velmora/management-keystore.p12").string(), *password});
    // X.509 writes years up to 2049 as UTCTime with two digits and later ones as GeneralizedTime
    // with four. So 1975 appears as 75, while 4096 needs the long form.
    EXPECT_NE(parsed.out.find("UTCTIME           :750101000000Z"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find("GENERALIZEDTIME   :40960101000000Z"), std::string::npos)
        << parsed.out;
}

TEST(Keystore, CreatingAgainReplacesKeyCertificateAndPassword) {
    velmora::testing::TempDir dir;
    const auto first = create_management_keystore(dir.path(), "");
    const auto first_tls = load_management_keystore(dir.path(), default_keystore_path, *first);
    const auto second = create_management_keystore(dir.path(), "");
    ASSERT_TRUE(first && second && first_tls);
    EXPECT_NE(*first, *second);
    const auto second_tls = load_management_keystore(dir.path(), default_keystore_path, *second);
    ASSERT_TRUE(second_tls);
    EXPECT_NE(first_tls->fingerprint, second_tls->fingerprint);
    // The first password must stop working, which shows that the old store was replaced and not
    // added to.
    EXPECT_FALSE(load_management_keystore(dir.path(), default_keystore_path, *first));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".velmora"), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST(Keystore, RefusesWhatItCannotUse) {
    velmora::testing::TempDir dir;
    const auto password = create_management_keystore(dir.path(), "");
    ASSERT_TRUE(password);
    // The folder exists but is no regular file, so it must give the same message as a path that is
    // missing.
    fs::create_directories(dir / "folder");
    velmora::testing::write_file(dir / "junk.p12", "not a keystore");

    EXPECT_EQ(load_management_keystore(dir.path(), "folder", "x").error().message,
              "Supplied keystore is not a file or does not exist: 'folder'");
    EXPECT_EQ(load_management_keystore(dir.path(), "missing.p12", "x").error().message,
              "Supplied keystore is not a file or does not exist: 'missing.p12'");
    // Only the start of the message is compared, because the text after the colon gives the
    // underlying reason.
    const auto wrong = load_management_keystore(dir.path(), default_keystore_path, "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with(
        "Couldn't open the keystore '.velmora/management-keystore.p12' (wrong password?): "))
        << wrong.error();
    EXPECT_TRUE(
        load_management_keystore(dir.path(), "junk.p12", "x")
            .error()
            .message.starts_with("Couldn't open the keystore 'junk.p12' (wrong password?): "));
    // The base directory does not exist, so this load can succeed only if an absolute keystore
    // path is used without it.
    const auto absolute = (dir / default_keystore_path).string();
    EXPECT_TRUE(load_management_keystore("/nonexistent", absolute, *password));

    // A DNSName in a certificate is an IA5String, which holds ASCII only, so this host is refused
    // with an error that says so.
    const auto non_ascii = create_management_keystore(dir.path(), "sérvér.example");
    ASSERT_FALSE(non_ascii);
    EXPECT_NE(non_ascii.error().message.find("ASCII"), std::string::npos);
}

TEST(Keystore, TakesTheEntryWhoseAliasSortsFirst) {
    VELMORA_REQUIRE_PEER(testing::have_program("keytool"), "keytool (JDK)");
    velmora::testing::TempDir dir;
    const fs::path store = dir / "two.p12";
    // The entry b is made first, so code that took the first one added would return b and fail the
    // comparison below. The second keytool run adds to the same file.
    for (const char* alias : {"b", "a"}) {
        const auto made =
            run_process({"keytool", "-genkeypair", "-alias", alias, "-keyalg", "EC", "-groupname",
                         "secp256r1", "-dname", std::string("CN=") + alias, "-storetype", "PKCS12",
                         "-keystore", store.string(), "-storepass", "changeit", "-validity", "30"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    const auto tls = load_management_keystore(dir.path(), "two.p12", "changeit");
    ASSERT_TRUE(tls) << tls.error();
    // Listing only alias a makes sure that a matching fingerprint cannot have come from b.
    const auto listed =
        run_process({"keytool", "-list", "-v", "-alias", "a", "-storetype", "PKCS12", "-keystore",
                     store.string(), "-storepass", "changeit"});
    EXPECT_NE(listed.out.find("SHA256: " + tls->fingerprint), std::string::npos) << listed.out;
}

TEST(Keystore, PasswordFromTheEnvironmentWinsEvenWhenEmpty) {
    // The first argument is the configured value, the second the environment's. An unset variable
    // leaves the configured value in force, while an empty one counts as set and wins. The byte
    // 0xff cannot occur in UTF-8, and such a value is passed over as if it were unset.
    EXPECT_EQ(management_keystore_password("prop", std::nullopt), "prop");
    EXPECT_EQ(management_keystore_password("prop", std::string()), "");
    EXPECT_EQ(management_keystore_password("prop", std::string("env")), "env");
    EXPECT_EQ(management_keystore_password("prop", std::string("\xff")), "prop");
}

// One TLS server connection: the handshake runs inside the stream's first read.
TEST(Keystore, ServesTls12And13ButNotOlder) {
    VELMORA_REQUIRE_PEER(testing::have_program("openssl"), "openssl");
    velmora::testing::TempDir dir;
    const auto password = create_management_keystore(dir.path(), "");
    const auto tls = load_management_keystore(dir.path(), default_keystore_path, *password);
    ASSERT_TRUE(tls);
    // Port 0 lets the system pick a free port, which is read back below for the client.
    auto listener =
        platform::Listener::bind(*platform::SocketAddress::from_literal("127.0.0.1", 0));
    ASSERT_TRUE(listener);
    const auto port = listener->local_address()->port();
    for (const auto& [flag, works] : std::vector<std::pair<std::string, bool>>{
             {"-tls1_2", true}, {"-tls1_3", true}, {"-tls1_1", false}}) {
        SCOPED_TRACE(flag);
        // The client runs to its end inside run_process, so accepting must happen on another
        // thread. A failed ASSERT in here leaves only the lambda, and the join below still
        // returns.
        std::thread server([&] {
            auto socket = listener->accept();
            ASSERT_TRUE(socket);
            auto stream = ManagementStream::new_tls(*socket, tls->server_config);
            ASSERT_TRUE(stream);
            std::array<std::uint8_t, 64> buffer;
            // A refused handshake shows up as a failed read and a closed connection as zero bytes;
            // either one ends the loop.
            while (true) {
                auto got = (*stream)->read(buffer);
                if (!got || *got == 0) break;
            }
            (*stream)->shutdown();
        });
        const auto client =
            run_process({"openssl", "s_client", flag, "-connect",
                         "127.0.0.1:" + std::to_string(port), "-servername", "localhost"});
        // Joining in each pass keeps two threads from accepting on the same listener.
        server.join();
        if (works) {
            EXPECT_EQ(client.exit_code, 0) << client.err;
            EXPECT_NE(client.out.find(flag == "-tls1_2" ? "New, TLSv1.2," : "New, TLSv1.3,"),
                      std::string::npos)
                << client.out;
            EXPECT_NE(client.out.find("No client certificate CA names sent"), std::string::npos);
        } else {
            EXPECT_NE(client.exit_code, 0) << client.out;
        }
    }
}

}  // namespace
}  // namespace velmora::server::management
