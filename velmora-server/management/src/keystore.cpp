// Keystores through OpenSSL 3. Reading walks the PKCS#12 bags itself because PKCS12_parse
// gives only one key and ignores aliases; writing builds the bags by hand because
// PKCS12_create uses SHA-1 key identifiers and short salts.
#include "velmora/server/management/keystore.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "velmora/core/try.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/platform/atomic_file.hpp"
#include "velmora/server_files/random_source.hpp"

namespace velmora::server::management {
namespace {

namespace fs = std::filesystem;

// Makes and loads the PKCS#12 keystore behind the management service's TLS. Creating runs from the
// host's alternative names through a self-signed P-256 certificate to encrypted bags, writes the
// file and returns its new password. Loading goes the other way: open_keystore() gathers keys and
// certificates, then load_management_keystore() picks a key, builds its chain and fills a TLS
// context. The two sides meet in the local key id, which ties a key to its certificate. OpenSSL
// objects sit in owning pointers, and failures take their text from OpenSSL's error queue.
constexpr int pbe_iterations = 10000;
// In bytes, and shared by three salts: the key's, the certificate's and the one of the integrity
// check.
constexpr int salt_length = 32;
constexpr const char* alias = "velmora";
constexpr const char* common_name = "Velmora management service (self-signed)";

// The free function is part of the type, so the pointers stay as small as raw ones. It must return
// void and take exactly T*, which is why the stack types below get small wrappers.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

void free_general_names(GENERAL_NAMES* names) {
    GENERAL_NAMES_free(names);
}
// Frees the bags as well as the stack. A bag that has been pushed therefore belongs to the stack
// and must not be freed separately.
void free_safebags(STACK_OF(PKCS12_SAFEBAG) * bags) {
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
void free_pkcs7s(STACK_OF(PKCS7) * safes) {
    sk_PKCS7_pop_free(safes, PKCS7_free);
}
void free_p8(PKCS8_PRIV_KEY_INFO* p8) {
    PKCS8_PRIV_KEY_INFO_free(p8);
}
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, free_general_names>>;
using Bags =
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Deleter<STACK_OF(PKCS12_SAFEBAG), free_safebags>>;
using Safes = std::unique_ptr<STACK_OF(PKCS7), Deleter<STACK_OF(PKCS7), free_pkcs7s>>;
using P8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, free_p8>>;

// The library's text for what just failed, and its error queue emptied.
std::string openssl_error(std::string_view fallback) {
    // The newest error is used, and the fallback stands in when the queue is empty. Emptying the
    // queue keeps this failure from being reported again for a later one.
    const unsigned long code = ERR_peek_last_error();
    std::string text(fallback);
    if (code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text = buffer.data();
    }
    ERR_clear_error();
    return text;
}

core::Error generator_error(std::string_view what) {
    return core::Error(openssl_error(what));
}

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(32);
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
    return digest;
}

std::vector<std::uint8_t> der_of(X509* cert) {
    // A null pointer makes OpenSSL allocate the buffer, which is why it is freed with OPENSSL_free
    // once copied. Failure gives an empty vector.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    std::vector<std::uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    return bytes;
}

// Takes over the value whatever the result: it is freed here if no name can be made, and otherwise
// belongs to the name. Callers must not free it afterwards.
bool add_name(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) {
        ASN1_STRING_free(value);
        return false;
    }
    GENERAL_NAME_set0_value(name, type, value);
    return sk_GENERAL_NAME_push(names, name) > 0;
}

bool add_dns(GENERAL_NAMES* names, std::string_view host) {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    // The length is passed along because a string_view need not end in a zero byte. Until
    // add_name() is called the string is still owned here, so a failure frees it, and freeing null
    // does nothing.
    if (text == nullptr || ASN1_STRING_set(text, host.data(), static_cast<int>(host.size())) != 1) {
        ASN1_IA5STRING_free(text);
        return false;
    }
    return add_name(names, GEN_DNS, text);
}

std::expected<Names, core::Error> alternative_names(std::string_view host) {
    Names names(GENERAL_NAMES_new());
    if (!names) return std::unexpected(generator_error("out of memory"));
    const auto add_ip = [&](const std::string& text) {
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str());
        return ip != nullptr && add_name(names.get(), GEN_IPADD, ip);
    };
    // The loopback names go in for every host, so a local client can connect by any of the three.
    if (!add_dns(names.get(), "localhost") || !add_ip("127.0.0.1") || !add_ip("::1"))
        return std::unexpected(generator_error("out of memory"));
    // These hosts add nothing: they are empty, mean every interface and so name no address, or are
    // already in the list.
    if (host.empty() || host == "0.0.0.0" || host == "::" || host == "localhost" ||
        host == "127.0.0.1" || host == "::1")
        return names;
    const std::string text(host);
    // An address is an address only when all of the text reads as one.
    const bool ipv4 = std::all_of(text.begin(), text.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    const bool ipv6 = text.find(':') != std::string::npos;
    if (ipv4 || ipv6) {
        // Text that looks like an address but isn't one falls through to the DNS case: "1.2.3" has
        // too few parts, so it goes in as a name.
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(text.c_str()); ip != nullptr) {
            if (!add_name(names.get(), GEN_IPADD, ip))
                return std::unexpected(generator_error("out of memory"));
            return names;
        }
        // The failed parse can leave errors behind, and a later openssl_error() would report them
        // as its own cause.
        ERR_clear_error();
    }
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::unexpected(core::Error(fmt::format(
            "the host name {} can't go into a certificate: a DNS name must be ASCII", text)));
    if (!add_dns(names.get(), text)) return std::unexpected(generator_error("out of memory"));
    return names;
}

std::expected<Cert, core::Error> self_signed_certificate(EVP_PKEY* key, GENERAL_NAMES* names) {
    Cert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
        return std::unexpected(generator_error("can't make the certificate"));

    // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes. A larger curve doesn't fit and
    // fails here; P-384 would need 97.
    std::array<unsigned char, 65> point{};
    std::size_t point_length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &point_length) != 1)
        return std::unexpected(generator_error("can't read the public key"));
    // The serial number comes from the public key, so the same key gives the same serial and a new
    // key a different one.
    auto serial_bytes = sha256(std::span(point).first(point_length));
    serial_bytes.resize(20);
    // Clears the sign bit. With it set, DER would put a zero byte in front and make 21 bytes, over
    // the limit of 20 for a serial number. For example F3 becomes 73.
    serial_bytes[0] &= 0x7F;
    BIGNUM* serial = BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr);
    ASN1_INTEGER* serial_number = serial ? BN_to_ASN1_INTEGER(serial, nullptr) : nullptr;
    // The conversion made its own number and the certificate copies that, so both are freed here
    // on success and failure alike.
    BN_free(serial);
    const bool serial_set =
        serial_number != nullptr && X509_set_serialNumber(cert.get(), serial_number) == 1;
    ASN1_INTEGER_free(serial_number);
    if (!serial_set) return std::unexpected(generator_error("can't set the serial number"));

    // This points into the certificate and must not be freed. Using the same name as issuer is
    // what marks the certificate as self-issued, which also ends the chain search when it is
    // loaded.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return std::unexpected(generator_error("can't set the certificate's name"));

    // UTCTime up to 2049 and GeneralizedTime after, as the _X509 setter chooses.
    ASN1_TIME* not_before = ASN1_TIME_new();
    ASN1_TIME* not_after = ASN1_TIME_new();
    // The setters copy the times, so both are freed below in either case. The start date is stored
    // as UTCTime and the end date, being past 2049, as GeneralizedTime.
    const bool times = not_before && not_after &&
                       ASN1_TIME_set_string_X509(not_before, "19750101000000Z") == 1 &&
                       ASN1_TIME_set_string_X509(not_after, "40960101000000Z") == 1 &&
                       X509_set1_notBefore(cert.get(), not_before) == 1 &&
                       X509_set1_notAfter(cert.get(), not_after) == 1;
    ASN1_TIME_free(not_before);
    ASN1_TIME_free(not_after);
    if (!times) return std::unexpected(generator_error("can't set the validity"));

    // Signing has to come last, because the signature covers the public key and the extension; a
    // change after it would make the signature invalid. X509_sign returns the signature's size,
    // hence the test for zero or less.
    if (X509_set_pubkey(cert.get(), key) != 1 ||
        X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) != 1 ||
        X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return std::unexpected(generator_error("can't sign the certificate"));
    return cert;
}

std::expected<std::string, core::Error> keystore_bytes(EVP_PKEY* key, X509* cert,
                                                       const std::string& password) {
    const auto der = der_of(cert);
    // The first 20 bytes of the certificate's SHA-256 serve as the key id. Both bags get the same
    // one, and loading finds the certificate by it.
    auto key_id = sha256(der);
    key_id.resize(20);
    const auto label = [&](PKCS12_SAFEBAG* bag) {
        return PKCS12_add_friendlyname_asc(bag, alias, -1) == 1 &&
               PKCS12_add_localkeyid(bag, key_id.data(), static_cast<int>(key_id.size())) == 1;
    };
    std::array<unsigned char, salt_length> key_salt, cert_salt;
    // The key and the certificate get separate salts, so the same password leads to different
    // encryption keys for the two.
    if (RAND_bytes(key_salt.data(), salt_length) != 1 ||
        RAND_bytes(cert_salt.data(), salt_length) != 1)
        return std::unexpected(generator_error("no random salt"));
    const int pass_length = static_cast<int>(password.size());

    Bags cert_bags(sk_PKCS12_SAFEBAG_new_null());
    PKCS12_SAFEBAG* cert_bag = PKCS12_SAFEBAG_create_cert(cert);
    // The bag is pushed before it is labelled, so if labelling fails it is freed together with the
    // stack.
    if (!cert_bags || cert_bag == nullptr ||
        sk_PKCS12_SAFEBAG_push(cert_bags.get(), cert_bag) <= 0 || !label(cert_bag))
        return std::unexpected(generator_error("can't make the certificate bag"));

    // Holds the private key unencrypted until the function returns; the bag made from it below
    // contains the encrypted form.
    P8 p8(EVP_PKEY2PKCS8(key));
    Bags key_bags(sk_PKCS12_SAFEBAG_new_null());
    // A cipher in place of a PBE algorithm asks for PBES2; its PRF is HMAC-SHA-256.
    PKCS12_SAFEBAG* key_bag =
        p8 ? PKCS12_SAFEBAG_create_pkcs8_encrypt_ex(NID_aes_256_cbc, password.c_str(), pass_length,
                                                    key_salt.data(), salt_length, pbe_iterations,
                                                    p8.get(), nullptr, nullptr)
           : nullptr;
    if (!key_bags || key_bag == nullptr || sk_PKCS12_SAFEBAG_push(key_bags.get(), key_bag) <= 0 ||
        !label(key_bag))
        return std::unexpected(generator_error("can't make the key bag"));

    Safes safes(sk_PKCS7_new_null());
    PKCS7* cert_safe =
        PKCS12_pack_p7encdata_ex(NID_aes_256_cbc, password.c_str(), pass_length, cert_salt.data(),
                                 salt_length, pbe_iterations, cert_bags.get(), nullptr, nullptr);
    if (!safes || cert_safe == nullptr || sk_PKCS7_push(safes.get(), cert_safe) <= 0)
        return std::unexpected(generator_error("can't encrypt the certificates"));
    // This safe is plain data because the bag in it is already encrypted. The certificate bag is
    // not, so its safe was encrypted as a whole.
    PKCS7* key_safe = PKCS12_pack_p7data(key_bags.get());
    if (key_safe == nullptr || sk_PKCS7_push(safes.get(), key_safe) <= 0)
        return std::unexpected(generator_error("can't pack the key"));

    // The zero picks the default content type, plain data. The MAC is set after the safes are in,
    // as it covers them, and the null salt makes OpenSSL draw a random one of the given length.
    P12 p12(PKCS12_add_safes(safes.get(), 0));
    if (!p12 || PKCS12_set_mac(p12.get(), password.c_str(), pass_length, nullptr, salt_length,
                               pbe_iterations, EVP_sha256()) != 1)
        return std::unexpected(generator_error("can't seal the keystore"));
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12.get(), &out);
    if (n <= 0) return std::unexpected(generator_error("can't write the keystore"));
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return bytes;
}

// One private-key entry of a keystore.
struct Entry {
    // The bag's friendly name, or empty if it has none. Loading picks the entry whose alias sorts
    // first.
    std::string alias;
    Pkey key;
    // The raw bytes of the local key id, not hex; empty when the bag has none, in which case the
    // certificate is found by testing the key.
    std::string key_id;
};

// Keys and certificates are collected apart and matched after the last safe is read, since a
// certificate may come before or after its key.
struct Contents {
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, Cert>> certs;  // local key id (may be empty), certificate
};

std::string attribute_key_id(const PKCS12_SAFEBAG* bag) {
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (id == nullptr || id->type != V_ASN1_OCTET_STRING) return {};
    // Built with an explicit length, as the id is binary and may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->value.octet_string)),
                       static_cast<std::size_t>(ASN1_STRING_length(id->value.octet_string)));
}

std::string bag_alias(const PKCS12_SAFEBAG* bag) {
    // The name is a copy made by OpenSSL and has to be freed here. The cast is there because the
    // function takes a non-const bag.
    char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
    if (name == nullptr) return {};
    std::string text(name);
    OPENSSL_free(name);
    return text;
}

// Adds to what earlier safes gave. It stops at the first key or certificate that can't be read,
// which may leave part of the bags in out, so the caller drops everything on false.
bool read_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const std::string& password, Contents& out) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                P8 p8(
                    PKCS12_decrypt_skey(bag, password.c_str(), static_cast<int>(password.size())));
                if (!p8) return false;
                Pkey key(EVP_PKCS82PKEY(p8.get()));
                if (!key) return false;
                out.entries.push_back({bag_alias(bag), std::move(key), attribute_key_id(bag)});
                break;
            }
            case NID_keyBag: {
                // The key info still belongs to the bag, so unlike the decrypted one above it is
                // not put into an owning pointer.
                Pkey key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
                if (!key) return false;
                out.entries.push_back({bag_alias(bag), std::move(key), attribute_key_id(bag)});
                break;
            }
            case NID_certBag:
                // Certificate bags of another type than X.509 are passed over without an error, as
                // are unknown bag types.
                if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                    Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
                    if (!cert) return false;
                    out.certs.emplace_back(attribute_key_id(bag), std::move(cert));
                }
                break;
            default:
                break;
        }
    }
    return true;
}

std::expected<Contents, std::string> open_keystore(const std::string& bytes,
                                                   const std::string& password) {
    // d2i_PKCS12 moves the pointer it is given, so it gets a copy and not the string's own.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    P12 p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
    if (!p12) return std::unexpected(openssl_error("not a PKCS#12 keystore"));
    // With a MAC in the file, a wrong password is found here, before any bag is decrypted.
    if (PKCS12_mac_present(p12.get()) &&
        PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) != 1)
        return std::unexpected(openssl_error("the integrity check failed"));
    Safes safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return std::unexpected(openssl_error("the keystore's contents can't be read"));
    Contents contents;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        Bags bags;
        // The safe's type decides how it is opened: plain data is unpacked directly, encrypted
        // data needs the password, and other types are skipped.
        const int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data)
            bags.reset(PKCS12_unpack_p7data(safe));
        else if (nid == NID_pkcs7_encrypted)
            bags.reset(
                PKCS12_unpack_p7encdata(safe, password.c_str(), static_cast<int>(password.size())));
        else
            continue;
        if (!bags || !read_bags(bags.get(), password, contents))
            return std::unexpected(openssl_error("a part of the keystore can't be decrypted"));
    }
    return contents;
}

std::string fingerprint_of(X509* cert) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), digest.data(), &n);
    std::string text;
    // The colon goes in front of every byte but the first, so AB 0C gives "AB:0C", and a SHA-256
    // digest gives 32 × 2 + 31 = 95 characters.
    for (unsigned int i = 0; i < n; ++i) text += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    return text;
}

}  // namespace

std::optional<std::string> keystore_password_from_environment() {
    // The variable's name is copied into a string because getenv needs a terminating zero byte. An
    // unset variable gives nothing, which is different from one set to an empty text.
    const char* value = std::getenv(std::string(keystore_password_variable).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string management_keystore_password(std::string_view property,
                                         const std::optional<std::string>& environment) {
    // The environment wins over the property. A value that isn't valid UTF-8 is passed over and
    // the property is used instead.
    if (environment && core::is_valid_utf8(*environment)) return *environment;
    return std::string(property);
}

std::expected<ManagementTls, core::Error> load_management_keystore(const fs::path& folder,
                                                                   std::string_view path,
                                                                   std::string_view password) {
    // An absolute path replaces the folder, so the setting can point outside it; a relative one is
    // taken from the folder.
    const fs::path full = folder / fs::path(path);
    std::error_code ec;
    if (!fs::is_regular_file(full, ec))
        return std::unexpected(core::Error(
            fmt::format("Supplied keystore is not a file or does not exist: '{}'", path)));
    std::ifstream in(full, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a file that exists but can't be opened, which sets the stream's fail bit.
    if (!in.good() && !in.eof())
        return std::unexpected(core::Error(fmt::format(
            "'{}': {}", path, core::system_error_text(std::make_error_code(std::errc::io_error)))));

    auto contents = open_keystore(bytes, std::string(password));
    if (!contents)
        return std::unexpected(core::Error(fmt::format(
            "Couldn't open the keystore '{}' (wrong password?): {}", path, contents.error())));
    auto& entries = contents->entries;
    if (entries.empty())
        return std::unexpected(core::Error(
            fmt::format("The keystore '{}' holds no private key with its certificate", path)));
    // The choice doesn't depend on the order in the file: with the aliases "web" and "api", "api"
    // is used. Capitals sort before small letters, and of two equal aliases the first one read is
    // taken.
    auto& entry =
        *std::min_element(entries.begin(), entries.end(),
                          [](const Entry& a, const Entry& b) { return a.alias < b.alias; });

    // The entry's chain: its own certificate (same local key id, or the one its key
    // matches), then each issuer among the other certificates.
    std::vector<X509*> chain;
    // A key with an id is matched by that id and nothing else; testing it against each certificate
    // is for keys without one. The chain holds borrowed pointers, so contents must stay alive
    // until the TLS context has taken the certificates.
    for (auto& [id, cert] : contents->certs)
        if ((!entry.key_id.empty() && id == entry.key_id) ||
            (entry.key_id.empty() && X509_check_private_key(cert.get(), entry.key.get()) == 1)) {
            chain.push_back(cert.get());
            break;
        }
    // Each certificate that didn't fit the key may have queued an error, which would otherwise
    // turn up in a later message.
    ERR_clear_error();
    if (chain.empty())
        return std::unexpected(
            core::Error(fmt::format("The keystore '{}' has no certificate for its key", path)));
    // Adds one issuer per pass. With a leaf, an intermediate and a root, two passes add the others
    // and the third stops at the self-issued root. It also stops when no issuer is found, so the
    // chain may be incomplete.
    for (bool grew = true; grew;) {
        grew = false;
        X509* last = chain.back();
        if (X509_check_issued(last, last) == X509_V_OK) break;
        // Certificates already in the chain are left out, so two that name each other as issuer
        // can't keep the loop going.
        for (auto& [id, cert] : contents->certs)
            if (std::find(chain.begin(), chain.end(), cert.get()) == chain.end() &&
                X509_check_issued(cert.get(), last) == X509_V_OK) {
                chain.push_back(cert.get());
                grew = true;
                break;
            }
    }

    ManagementTls tls;
    tls.fingerprint = fingerprint_of(chain.front());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return std::unexpected(core::Error(openssl_error("can't make a TLS context")));
    // From here on the context is freed by its holder, so the early returns below need no cleanup.
    tls.server_config = TlsServerConfig(ctx, SSL_CTX_free);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return std::unexpected(core::Error(openssl_error("can't limit the TLS versions")));
    // The leaf is passed separately, so this list starts at the second certificate. sk_X509_free
    // drops just the list: the certificates belong to contents, and the context takes its own
    // references.
    STACK_OF(X509)* rest = sk_X509_new_null();
    for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(rest, chain[i]);
    // Also checks that the key belongs to the certificate, so a key id that led to the wrong one
    // is refused here. The final 1 lets it replace a key already set.
    const int used = SSL_CTX_use_cert_and_key(ctx, chain.front(), entry.key.get(), rest, 1);
    sk_X509_free(rest);
    if (used != 1)
        return std::unexpected(core::Error(fmt::format(
            "The keystore '{}': {}", path, openssl_error("the key or chain is refused"))));
    return tls;
}

std::expected<std::string, core::Error> create_management_keystore(const fs::path& folder,
                                                                   std::string_view host) {
    // Comes first, so a host name that can't go into a certificate fails before a key is made and
    // before the disk is touched.
    VELMORA_TRY_ASSIGN(const auto names, alternative_names(host));
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return std::unexpected(generator_error("can't make a P-256 key"));
    VELMORA_TRY_ASSIGN(const auto cert, self_signed_certificate(key.get(), names.get()));
    server_files::OsRandom random;
    // The password is not stored here: the caller has to keep the returned text, since the new
    // keystore can't be opened without it.
    const std::string password = server_files::generate_secret(random);
    VELMORA_TRY_ASSIGN(const auto bytes, keystore_bytes(key.get(), cert.get(), password));

    const fs::path target = folder / fs::path(default_keystore_path);
    std::error_code ec;
    // The steps from here share one error code, and each runs only if it is still clear. The first
    // failure therefore skips the rest and is the one reported at the end.
    fs::create_directories(target.parent_path(), ec);
    // A keystore replaced in place keeps its file's mode: take any access others had first.
    if (!ec && fs::exists(target, ec))
        fs::permissions(target, fs::perms::group_all | fs::perms::others_all,
                        fs::perm_options::remove, ec);
    if (!ec) {
        // Written atomically, so a failure part way doesn't leave a half-written keystore under
        // this name, and with access for the owner alone.
        if (auto written = platform::write_file_atomically(
                target, bytes, fs::perms::owner_read | fs::perms::owner_write);
            !written)
            ec = written.error();
    }
    if (ec)
        return std::unexpected(core::Error(
            fmt::format("{}: {}", default_keystore_path, core::system_error_text(ec)), ec));
    return password;
}

}  // namespace velmora::server::management
