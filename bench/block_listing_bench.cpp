// What a list of live blocks keeps of a flood of another user's names: its time grows with the
// names and no faster (Complexity reports the fit), and the rows it keeps (the `kept` counter) stay
// the same however many there are.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/common/block_listing.h"

namespace {

constexpr std::uint32_t kOwnUid = 500;
constexpr std::uint32_t kOtherUid = 1001;

void BM_ListAFloodOfAnotherUsersNames(benchmark::State& state) {
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        char name[64];
        // In no order, as a folder gives them.
        std::snprintf(name, sizeof name, "/PCQuillet{flood-%08lld}",
                      static_cast<long long>((i * 7919) % state.range(0)));
        names.emplace_back(name);
    }
    const platform::SharedObjectFacts theirs{0, kOtherUid, 0600, true};
    const platform::SharedObjectFacts ours{8388608, kOwnUid, 0600, true};
    std::size_t kept = 0;
    for (auto _ : state) {
        apps::BlockListing listing(kOwnUid);
        for (const std::string& name : names) listing.Add(name, theirs);
        listing.Add("/PCQuillet{ours}", ours);
        kept = listing.Shown().size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListAFloodOfAnotherUsersNames)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
