// The proxy's login key as start_proxy makes it (a 1024-bit pair and its DER public key),
// beside `openssl genrsa 1024` run as a program in the same run: the start-up should pay no
// more for the key than one genrsa does. Key generation time varies with the primes found,
// so both sides take many rounds.
#include <benchmark/benchmark.h>

#include "velmora/protocol/rsa.hpp"
#include "velmora/testing/process.hpp"

namespace {

void BM_proxy_login_key(benchmark::State& state) {
    for (auto _ : state) {
        auto pair = velmora::protocol::generate_rsa_key_pair(1024);
        if (!pair) {
            state.SkipWithError(pair.error().message.c_str());
            break;
        }
        auto der = velmora::protocol::encode_rsa_public_key_der(*pair);
        benchmark::DoNotOptimize(der);
    }
}
BENCHMARK(BM_proxy_login_key)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_openssl_genrsa_1024(benchmark::State& state) {
    if (!velmora::testing::have_program("openssl")) {
        state.SkipWithError("openssl is not on PATH");
        return;
    }
    for (auto _ : state) {
        auto made = velmora::testing::run_process({"openssl", "genrsa", "1024"});
        if (made.exit_code != 0) {
            state.SkipWithError(made.err.c_str());
            break;
        }
        benchmark::DoNotOptimize(made.out);
    }
}
BENCHMARK(BM_openssl_genrsa_1024)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
