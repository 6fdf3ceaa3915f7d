// The release look-up: the code host's releases API, the archive for this computer, and the
// digest it must have, from signed checksums or the table of releases published before
// signing.
#include "velmora/server/update/release_lookup.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "release_crypto.hpp"
#include "velmora/core/try.hpp"
#include "velmora/core/unicode_space.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/server/update/release_name.hpp"
#include "velmora/server_launch/quoted_text.hpp"

namespace velmora::server::update {
namespace {

constexpr std::size_t max_answer_bytes = 64ull << 20;
// A signature file holds a few lines; past these the rest is not tried, so a huge file
// can't cost millions of checks.
constexpr std::size_t max_signature_lines = 64;

// Each line of `text` with a carriage return before its line feed dropped.
template <class Each>
void for_each_line(std::string_view text, Each&& each) {
    // The walk stops when the callback returns false. The text "a\n\nb\n" gives a, an empty line
    // and b: a line feed at the end starts no further line, and empty text gives no line at all.
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!each(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool is_comment(std::string_view trimmed) {
    return trimmed.empty() || trimmed.starts_with('#');
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes only A to F, which is enough for hex digits: 9F becomes 9f.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result points into assets, which has to outlive it. Names match exactly and the first match
// wins; entries that aren't objects or have no text name are passed over.
const nlohmann::json* find_asset(const nlohmann::json& assets, std::string_view name) {
    if (!assets.is_array()) return nullptr;
    for (const auto& asset : assets) {
        if (!asset.is_object()) continue;
        const auto it = asset.find("name");
        if (it != asset.end() && it->is_string() && it->get_ref<const std::string&>() == name)
            return &asset;
    }
    return nullptr;
}

std::string download_url(const nlohmann::json& asset) {
    const auto it = asset.find("browser_download_url");
    return it != asset.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The asset's bytes; none when the release has no such asset.
std::expected<std::optional<std::string>, std::string> fetch_release_asset_text(
    const CodeHost& host, const nlohmann::json& assets, std::string_view tag,
    std::string_view name) {
    const auto* asset = find_asset(assets, name);
    // A missing asset is an empty optional and not an error, so the caller can tell an unsigned
    // release from a failed download.
    if (asset == nullptr) return std::nullopt;
    auto body = code_host_get(host, download_url(*asset));
    if (!body) return std::unexpected(fmt::format("{} of {}: {}", name, tag, body.error()));
    return std::move(*body);
}

// find_release returns its results through here, whether the digest came from the table or from
// signed checksums, so neither way skips the name test.
std::expected<ReleaseInfo, std::string> named_release(ReleaseInfo info) {
    // The version becomes a folder of releases/ and a line of the log.
    if (!is_release_name(info.version))
        return std::unexpected(
            fmt::format("GitHub's answer names the release {}, which can't be a release folder",
                        server_launch::quote_text(info.version)));
    return info;
}

}  // namespace

std::expected<std::string, std::string> code_host_get(const CodeHost& host,
                                                      const std::string& url) {
    auto options = host.http;
    options.user_agent = "velmora-server";
    options.headers.push_back("Accept: application/vnd.github+json");
    server_files::HttpClient client(options);
    std::string body;
    auto status = client.get_to(url, [&](std::span<const std::byte> piece) {
        // Past the cap the rest is not read: a huge answer then fails as what it is.
        const auto room = max_answer_bytes - body.size();
        body.append(reinterpret_cast<const char*>(piece.data()), std::min(room, piece.size()));
        return body.size() < max_answer_bytes;
    });
    if (!status)
        return std::unexpected(fmt::format("GitHub didn't answer: {}", status.error().message));
    // find_release compares this exact text to tell a release that doesn't exist from other
    // failures, so it must stay bare.
    if (*status == 404) return std::unexpected("404");
    if (*status < 200 || *status > 299)
        return std::unexpected(fmt::format("GitHub didn't answer: HTTP status {}", *status));
    return body;
}

// Reads one base64 key per line, with blank lines and # comments allowed. A single bad line fails
// the whole list; the callback can only stop the walk, so the reason is carried out in failure.
std::expected<std::vector<ReleaseKey>, std::string> parse_release_keys(std::string_view text) {
    std::vector<ReleaseKey> keys;
    std::optional<std::string> failure;
    for_each_line(text, [&](std::string_view line) {
        const auto trimmed = core::trim_unicode_white_space(line);
        if (is_comment(trimmed)) return true;
        auto bytes = decode_base64(trimmed);
        if (!bytes) {
            failure = fmt::format("{}: not base64 ({})", trimmed, bytes.error());
            return false;
        }
        // Has to come before the copy below, which writes as many bytes as were decoded.
        if (bytes->size() != 32) {
            failure = fmt::format("{}: not a 32-byte Ed25519 public key", trimmed);
            return false;
        }
        ReleaseKey key;
        std::ranges::copy(*bytes, key.begin());
        keys.push_back(key);
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return keys;
}

std::optional<std::string> presigned_release_digest(const CodeHost& host, std::string_view tag,
                                                    std::string_view asset) {
    // The table speaks for the built-in repository; another one could use the same tag and file
    // name for different contents.
    if (!host.is_built_in_repository) return std::nullopt;
    std::optional<std::string> digest;
    for_each_line(host.presigned_table, [&](std::string_view line) {
        const auto trimmed = core::trim_unicode_white_space(line);
        if (is_comment(trimmed)) return true;
        const auto fields = core::split_unicode_white_space(trimmed);
        // The fields are tag, file name and digest, in that order. Shorter lines are skipped,
        // further fields are ignored, and the first match ends the walk.
        if (fields.size() < 3 || fields[0] != tag || fields[1] != asset) return true;
        // Compared with a computed digest, which is lower case.
        digest = lower(fields[2]);
        return false;
    });
    return digest;
}

bool is_nightly_tag(std::string_view tag) {
    return tag == "nightly" || tag.starts_with("nightly-");
}

// Turns a title made of the channel's word, a date, the separator and a commit into
// nightly-<date>-<commit>, or the same with snapshot. A title of another shape gives none.
// find_release checks the signature against this result, so its spelling must match what was
// signed.
std::optional<std::string> nightly_version_from_title(ReleaseChannel channel,
                                                      std::string_view title) {
    const std::string_view word = channel == ReleaseChannel::nightly ? "Nightly" : "Snapshot";
    const std::string_view name = channel == ReleaseChannel::nightly ? "nightly" : "snapshot";
    // The length is tested before the index: Nightly has 7 letters, so the title needs at least 9
    // bytes before title[7] is read.
    if (!title.starts_with(word) || title.size() < word.size() + 2 || title[word.size()] != ' ')
        return std::nullopt;
    const auto rest = title.substr(word.size() + 1);
    constexpr std::string_view dot = " \xC2\xB7 ";
    // The first separator splits date from commit. It is 4 bytes long with its spaces, so the
    // commit starts at at + 4.
    const auto at = rest.find(dot);
    if (at == std::string_view::npos) return std::nullopt;
    const auto date = rest.substr(0, at);
    const auto commit = rest.substr(at + dot.size());
    if (date.size() != 10) return std::nullopt;
    // Wants dashes at positions 4 and 7 and digits at the other eight. This checks the shape, not
    // whether such a day exists.
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return std::nullopt;
    }
    // Takes 7 to 40 lower-case hex digits: abc1234 passes, abc123 and ABC1234 don't.
    if (commit.size() < 7 || commit.size() > 40) return std::nullopt;
    for (const char c : commit)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return fmt::format("{}-{}-{}", name, date, commit);
}

// Judges by the tag alone. find_release calls it before the checksums are verified, so a snapshot
// or an SDK is refused for what it is and not for its signature.
std::expected<void, std::string> check_release_kind(std::string_view tag) {
    if (tag == "snapshot" || tag.starts_with("snapshot-"))
        return std::unexpected(fmt::format(
            "{} is a snapshot build: only `velmora-launcher install {}` installs it.", tag, tag));
    if (tag.starts_with("sdk-"))
        return std::unexpected(fmt::format(
            "{} is a mod SDK, not a game release: it is never installed as the game.", tag));
    return {};
}

// Makes the version part of the signed text, so a genuine signature of one release doesn't fit the
// same checksums offered under another version. Changing a byte here makes existing signatures
// fail.
std::string signed_message_prefix(std::string_view version) {
    return fmt::format("Velmora release {} SHA256SUMS\n", version);
}

std::expected<std::vector<ChecksumEntry>, std::string> parse_checksums(std::string_view text) {
    std::vector<ChecksumEntry> entries;
    std::optional<std::string> failure;
    for_each_line(text, [&](std::string_view line) {
        if (core::trim_unicode_white_space(line).empty()) return true;
        // Wants 64 hex digits, a space and at least one more character, hence more than 65. The
        // length is tested first because the other tests reach up to position 64.
        bool ok = line.size() > 65 && std::all_of(line.begin(), line.begin() + 64, is_hex) &&
                  line[64] == ' ';
        std::string_view file;
        if (ok) {
            file = line.substr(65);
            // sha256sum puts a second space (text) or a * (binary) before the name, and one such
            // mark is dropped. A digest followed by two spaces and nothing else leaves an empty
            // name and is refused.
            if (file.starts_with('*') || file.starts_with(' ')) file.remove_prefix(1);
            ok = !file.empty();
        }
        if (!ok) {
            failure = fmt::format("SHA256SUMS: {} is not `<sha256>  <file>`",
                                  server_launch::quote_text(line));
            return false;
        }
        entries.push_back({lower(line.substr(0, 64)), std::string(file)});
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return entries;
}

std::expected<std::vector<ChecksumEntry>, std::string> verify_checksums_signature(
    std::string_view version, std::string_view sums, std::string_view signature,
    const std::vector<ReleaseKey>& keys) {
    // Refused up front with a message of its own: with no keys the loop below would find no match
    // and the signature would get the blame.
    if (keys.empty())
        return std::unexpected(
            "This build has no release key built in, so it can't check downloads: none are "
            "installed.");
    // The signature covers the prefix followed by sums byte for byte, so sums goes in untrimmed
    // and unparsed.
    std::string message = signed_message_prefix(version);
    message.append(sums);
    const auto bytes = std::as_bytes(std::span(message));
    bool verified = false;
    std::size_t tried = 0;
    for_each_line(signature, [&](std::string_view line) {
        if (++tried > max_signature_lines) return false;
        const auto decoded = decode_base64(core::trim_unicode_white_space(line));
        if (!decoded) return true;
        // One match of a line with a key is enough, so a release signed with just one of several
        // accepted keys passes.
        for (const auto& key : keys) {
            if (ed25519_verifies(key, *decoded, bytes)) {
                verified = true;
                return false;
            }
        }
        return true;
    });
    if (!verified)
        return std::unexpected(fmt::format(
            "{}'s signature doesn't match Velmora's release key, so it was not installed. The "
            "download may have been tampered with: please report it on Discord or GitHub.",
            version));
    // The text test and the parsing come after the signature, so parse_checksums gets from here
    // only bytes that a release key has signed.
    if (!core::is_valid_utf8(sums)) return std::unexpected("SHA256SUMS is not text");
    return parse_checksums(sums);
}

std::expected<std::string, std::string> signed_asset_digest(std::string_view version,
                                                            std::string_view asset,
                                                            const std::optional<std::string>& sums,
                                                            std::string_view signature,
                                                            const std::vector<ReleaseKey>& keys) {
    // Missing checksums and a missing signature get the same answer; find_release passes an absent
    // SHA256SUMS.sig as empty text.
    if (!sums || signature.empty())
        return std::unexpected(fmt::format(
            "{} is not signed, and Velmora installs only signed releases: pick a newer version.",
            version));
    VELMORA_TRY_ASSIGN(auto entries, verify_checksums_signature(version, *sums, signature, keys));
    // A good signature isn't enough: the archive must be named in the signed list, exactly as the
    // asset is called.
    for (auto& entry : entries)
        if (entry.file == asset) return std::move(entry.sha256);
    return std::unexpected(fmt::format(
        "{} is not in {}'s signed checksums, so it was not installed.", asset, version));
}

// Asks the API for the release, picks the archive for this computer, then gets its digest in one
// of three ways: the presigned table, a Nightly's signature for its own version, or the signature
// for the tag. The archive isn't downloaded here; its URL and digest are returned together.
std::expected<ReleaseInfo, std::string> find_release(const CodeHost& host,
                                                     const std::optional<std::string>& tag) {
    const auto by_tag = [&](std::string_view t) {
        return code_host_get(
            host, fmt::format("{}/repos/{}/releases/tags/{}", host.api_base, host.repository, t));
    };
    auto body = tag ? by_tag(*tag) : by_tag("nightly");
    // Without a tag the Nightly is tried first, and the latest release stands in only on 404.
    // Another failure, such as status 500, is reported, so an outage doesn't change which kind of
    // release is found.
    if (!tag && !body && body.error() == "404")
        body = code_host_get(
            host, fmt::format("{}/repos/{}/releases/latest", host.api_base, host.repository));
    if (!body) {
        if (body.error() == "404")
            return std::unexpected(fmt::format("no release {} on GitHub", tag.value_or("")));
        return std::unexpected(std::move(body.error()));
    }
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("GitHub's answer: {}", e.what()));
    }
    // A key list that can't be parsed counts as no keys, so verify_checksums_signature refuses the
    // release later. Releases in the presigned table need no keys.
    auto keys = parse_release_keys(host.release_keys).value_or(std::vector<ReleaseKey>{});
    const auto tag_it = answer.is_object() ? answer.find("tag_name") : answer.end();
    if (tag_it == answer.end() || !tag_it->is_string())
        return std::unexpected("GitHub's answer has no tag");
    const auto tag_name = tag_it->get<std::string>();
    const auto assets_it = answer.find("assets");
    // Kept until the end of the function because archive points into it. Without assets, the empty
    // array leads to the error about no archive.
    const nlohmann::json assets = assets_it != answer.end() ? *assets_it : nlohmann::json::array();

    const nlohmann::json* archive = nullptr;
    std::string asset_name;
    // The order of archive_names is the order of preference: the first name that the release has
    // is taken.
    for (const auto& name : host.archive_names) {
        if ((archive = find_asset(assets, name)) != nullptr) {
            asset_name = name;
            break;
        }
    }
    if (archive == nullptr)
        return std::unexpected(fmt::format("release {} has no archive for this computer ({})",
                                           tag_name, fmt::join(host.archive_names, ", ")));
    const auto url = download_url(*archive);
    // The table is asked first, so for a release listed there no checksum or signature file is
    // fetched.
    if (auto digest = presigned_release_digest(host, tag_name, asset_name))
        return named_release({tag_name, asset_name, url, std::move(*digest)});

    VELMORA_TRY_ASSIGN(auto sums, fetch_release_asset_text(host, assets, tag_name, "SHA256SUMS"));
    // The bare tag nightly doesn't say which build it stands for, so the version comes from the
    // title and the signature must be for that version. Another build's signature under this title
    // then fails.
    if (is_nightly_tag(tag_name)) {
        const auto name_it = answer.find("name");
        const std::string title =
            name_it != answer.end() && name_it->is_string() ? name_it->get<std::string>() : "";
        const auto version = nightly_version_from_title(ReleaseChannel::nightly, title);
        if (!version)
            return std::unexpected(fmt::format(
                "the Nightly's title {} doesn't name its date and commit, so it can't be checked",
                server_launch::quote_text(title)));
        VELMORA_TRY_ASSIGN(auto signature,
                           fetch_release_asset_text(host, assets, tag_name, "SHA256SUMS.v2.sig"));
        if (!signature || signature->empty())
            return std::unexpected(fmt::format(
                "{} has no {} (its signature for this exact build): it was published before "
                "Nightlies were signed for their own version, so it can't be checked and was "
                "not installed. Pick a Nightly published since then; `velmora-server rollback` "
                "still goes back to a build a server already has.",
                *version, "SHA256SUMS.v2.sig"));
        VELMORA_TRY_ASSIGN(auto digest,
                           signed_asset_digest(*version, asset_name, sums, *signature, keys));
        // Returns the version from the title and not the tag, so two different builds get folders
        // of their own.
        return named_release({*version, asset_name, url, std::move(digest)});
    }
    VELMORA_TRY_ASSIGN(auto signature,
                       fetch_release_asset_text(host, assets, tag_name, "SHA256SUMS.sig"));
    VELMORA_TRY(check_release_kind(tag_name));
    VELMORA_TRY_ASSIGN(
        auto digest, signed_asset_digest(tag_name, asset_name, sums, signature.value_or(""), keys));
    return named_release({tag_name, asset_name, url, std::move(digest)});
}

}  // namespace velmora::server::update
