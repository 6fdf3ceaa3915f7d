// Downloading a 200 MB release archive from the loopback code host: our download (hashed while
// it streams, written, synced and renamed into place) against `curl -o` alone and against
// `curl -o` followed by `sha256sum` of the same file, all from the same host in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "code_host.hpp"
#include "velmora/server/update/release_archive.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::server::update::testing_host::CodeHost;

// 209,715,200 bytes, a multiple of 8, so the fill loop in Published leaves no tail of zeros.
constexpr std::size_t archive_bytes = 200u << 20;

// What all four benchmarks share: the host serving one archive, the folder downloads go to, and
// the release record with the URL and the expected SHA-256.
struct Published {
    CodeHost host;
    velmora::testing::TempDir out;
    velmora::server::update::ReleaseInfo release;

    Published() {
        std::string bytes(archive_bytes, '\0');
        // Random content from a fixed seed: the same archive in every run, and nothing that
        // compression could shorten.
        std::mt19937_64 random(1);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        host.publish("v1", {{CodeHost::archive, bytes}});
        release = {"v1", CodeHost::archive, host.asset_url("v1", CodeHost::archive),
                   velmora::server::update::testing_host::sha256_of(bytes, out / "digest")};
        // The digest step works with a file in the download folder; it is removed so the
        // benchmarks start with that folder clear of it.
        fs::remove(out / "digest");
    }
};

Published& published() {
    // Built on first use and never deleted, so the host stays up for every benchmark and no
    // destructor runs at exit.
    static auto* p = new Published();
    return *p;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_bytes));
}

void BM_download_release_archive(benchmark::State& state) {
    // Fetched before the loop, so building and publishing the archive is not timed.
    auto& p = published();
    for (auto _ : state) {
        auto got = velmora::server::update::download_release_archive(p.host.view(), p.out.path(),
                                                                     p.release);
        if (!got) state.SkipWithError(got.error().c_str());
    }
    set_bytes(state);
}

// The same without the sync to storage at the end, which curl does not do: what the hash and
// the writes cost alone.
struct NoSync final : velmora::platform::ForwardingSteps {
    NoSync() : ForwardingSteps(velmora::platform::DurableSteps::system()) {}
    // Reports success without flushing the file. Only this step is replaced; the other steps,
    // folder syncs among them, still go to the system.
    std::expected<void, std::error_code> sync(velmora::platform::File&) override { return {}; }
};

void BM_download_release_archive_unsynced(benchmark::State& state) {
    auto& p = published();
    NoSync steps;
    for (auto _ : state) {
        auto got = velmora::server::update::download_release_archive(p.host.view(), p.out.path(),
                                                                     p.release, steps);
        if (!got) state.SkipWithError(got.error().c_str());
    }
    set_bytes(state);
}

void BM_curl_o(benchmark::State& state) {
    auto& p = published();
    const auto file = (p.out / "curl.zip").string();
    for (auto _ : state) {
        // -sS hides the progress meter but keeps error messages, so r.err has text to report. Each
        // iteration writes over the same file.
        const auto r = velmora::testing::run_process({"curl", "-sS", "-o", file, p.release.url});
        if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
    }
    set_bytes(state);
}

void BM_curl_o_then_sha256sum(benchmark::State& state) {
    auto& p = published();
    const auto file = (p.out / "curl.zip").string();
    for (auto _ : state) {
        const auto r = velmora::testing::run_process({"curl", "-sS", "-o", file, p.release.url});
        // sha256sum prints the digest as 64 hex digits before the file name, so the first 64
        // characters are compared with the release's digest.
        const auto sum = velmora::testing::run_process({"sha256sum", file});
        if (r.exit_code != 0 || sum.out.substr(0, 64) != p.release.sha256)
            state.SkipWithError("curl or sha256sum failed");
    }
    set_bytes(state);
}

// Eight fixed iterations move 1600 MiB per benchmark. Real time is needed for comparison, since
// the curl variants do their work in child processes.
BENCHMARK(BM_download_release_archive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_download_release_archive_unsynced)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);
BENCHMARK(BM_curl_o)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_curl_o_then_sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
