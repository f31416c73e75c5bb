// Plumbing shared by the benchmark program's parts: registering a figure, reading its median
// back after the run, and refusing to time a workload that gives a wrong answer.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Register fn as the benchmark `name`, one iteration of which handles `units` bytes or calls;
// the summary divides its median time by that.
benchmark::internal::Benchmark *add(const std::string &name, double units,
                                    std::function<void(benchmark::State &)> fn);

// Median nanoseconds per unit of a figure, or a negative value when it did not run.
double ns_per_unit(const std::string &name);

// Passes over a document, each timed alone: `reset` readies the next pass outside the clock,
// `pass` walks it and says whether the document was accepted.
template <class Reset, class Pass>
void timed_passes(benchmark::State &st, double bytes, Reset reset, Pass pass) {
    using clock_type = std::chrono::steady_clock;
    for (auto _ : st) {
        reset();
        const auto t0 = clock_type::now();
        const bool ok = pass();
        const auto t1 = clock_type::now();
        if (!ok) {
            st.SkipWithError("the document was not accepted");
            break;
        }
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}

// A workload gave a wrong answer: say which and stop before anything is timed.
[[noreturn]] void wrong(const std::string &what);

// Each part checks its workloads and registers its benchmarks.
void register_ours();
void register_engine();
void register_peers();

// Peers whose package was missing at build time, one line of reason each.
std::vector<std::string> skipped_peers();

// sizeof of the records, the peak stack use of the matcher's calls and its allocation count,
// measured before the benchmarks run and printed after them.
std::vector<std::string> memory_report();
// The bytes of the engine's programs for the benchmark grammars, and of a matcher.
std::vector<std::string> engine_memory_report();

} // namespace bench
