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

struct workload;

// Each part checks a workload and registers its benchmarks over it; the program registers ours
// and the peers' workload by workload, so that the figures to be compared are taken close
// together in time.
void register_ours(const workload &w);
void register_peers(const workload &w);
// Our figures that have no peer: the forced run, another schema's compilation, a large grammar.
void register_ours_alone();
// The engine's figures over a workload, and those it has alone (forced run, large grammar).
void register_engine(const workload &w);
void register_engine_alone();
// The extended translator over a large schema.
void register_schema_ext();

// Peers whose package was missing at build time, one line of reason each.
std::vector<std::string> skipped_peers();

// sizeof of the records, the peak stack use of the matcher's calls and its allocation count,
// measured before the benchmarks run and printed after them.
std::vector<std::string> memory_report();
// The bytes of the engine's programs for the benchmark grammars, and of a matcher.
std::vector<std::string> engine_memory_report();
// Memory of the index and of 10,000 token matchers over it (o200k; skipped without it).
std::vector<std::string> token_memory_report();

} // namespace bench
