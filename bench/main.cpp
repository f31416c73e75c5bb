// The benchmark program: checks every workload, runs the benchmarks with medians over several
// repetitions, then prints the figures per byte or per call, the ratios to the peers, the
// targets, and the memory figures. `--short` runs each benchmark once, briefly: the answer
// checks all run, the figures mean little, and the exit status says whether any check failed.
#include "bench/bench.h"
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace bench {
namespace {

// Medians of a few short repetitions keep a whole run well under a minute; the repetitions of
// all benchmarks are interleaved at random, so that a drift of the machine's speed falls on ours
// and the peers' alike. Flags given on the command line come later and win.
const char *const DEFAULT_FLAGS[] = {
    "--benchmark_repetitions=9", "--benchmark_report_aggregates_only=true",
    "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1"};
// The short mode: one brief repetition each.
const char *const SHORT_FLAGS[] = {"--benchmark_repetitions=1", "--benchmark_min_time=0.001"};

// Units per iteration of each benchmark, in the order they were registered.
std::vector<std::pair<std::string, double>> &units() {
    static std::vector<std::pair<std::string, double>> v;
    return v;
}

double units_of(const std::string &name) {
    for (const auto &[n, per] : units())
        if (n == name) return per;
    return 0;
}

std::map<std::string, double> &medians() {
    static std::map<std::string, double> m;
    return m;
}

// Benchmarks that stopped on a wrong answer while timed.
std::vector<std::string> &errors() {
    static std::vector<std::string> v;
    return v;
}

// The console output as usual, and the median of each benchmark kept for the summary.
class collector : public benchmark::ConsoleReporter {
  public:
    explicit collector(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) errors().push_back(r.benchmark_name() + ": " + r.error_message);
            // One repetition gives no aggregates; its own figure stands for the median.
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || !(single || median)) continue;
            const double ns =
                r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            medians()[r.run_name.function_name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

const char *const NAMES[] = {"case1", "case3", "record"};
const char *const ENGINE_NAMES[] = {"case1", "case3", "record", "doc100k"};

void print_figures() {
    std::printf("\nMedians per byte or per call:\n");
    for (const auto &[name, per] : units()) {
        const double v = ns_per_unit(name);
        if (v < 0) continue;
        const bool per_byte = per > 1;
        std::printf("  %-22s %10.1f ns/%s", name.c_str(), v, per_byte ? "byte" : "call");
        if (per_byte) std::printf("   (%.0f bytes, %.1f MB/s)", per, 1e3 / v);
        std::printf("\n");
    }
}

std::string ratio(const std::string &num, const std::string &den) {
    const double a = ns_per_unit(num), b = ns_per_unit(den);
    if (a < 0 || b < 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

void print_engine_ratios() {
    std::printf("\nThe engine, ratios of time per byte (above 1: the first is slower):\n");
    std::printf("  %-8s %22s %22s %22s\n", "", "pcre2 prefix / engine", "engine / rapidjson",
                "engine / fixed walk");
    for (const char *n : ENGINE_NAMES) {
        const std::string s = n;
        std::printf("  %-8s %22s %22s %22s\n", n,
                    ratio("pcre2_prefix/" + s, "engine_walk/" + s).c_str(),
                    ratio("engine_walk/" + s, "rapidjson/" + s).c_str(),
                    ratio("engine_walk/" + s, "walk/" + s).c_str());
    }
}

void print_ratios() {
    std::printf("\nRatios of time per byte (above 1: the first is slower):\n");
    std::printf("  %-8s %22s %22s %22s\n", "", "pcre2 prefix / walk", "walk / rapidjson",
                "walk / pcre2 whole");
    for (const char *n : NAMES) {
        const std::string s = n;
        std::printf("  %-8s %22s %22s %22s\n", n, ratio("pcre2_prefix/" + s, "walk/" + s).c_str(),
                    ratio("walk/" + s, "rapidjson/" + s).c_str(),
                    ratio("walk/" + s, "pcre2_whole/" + s).c_str());
    }
}

// A target is met when the figure is at most `limit` (or, with `at_least`, at least it).
void target(const char *what, double value, double limit, bool at_least, const char *unit) {
    if (value < 0) {
        std::printf("  %-44s %10s %s\n", what, "-", "(not run)");
        return;
    }
    const bool met = at_least ? value >= limit : value <= limit;
    std::printf("  %-44s %10.1f %-8s %s %g  %s\n", what, value, unit, at_least ? ">=" : "<=", limit,
                met ? "met" : "MISSED");
}

void print_targets() {
    std::printf("\nTargets:\n");
    target("walk, case 3", ns_per_unit("walk/case3"), 40, false, "ns/byte");
    target("walk, record", ns_per_unit("walk/record"), 40, false, "ns/byte");
    target("generator loop, case 3", ns_per_unit("generate/case3"), 60, false, "ns/byte");
    target("generator loop, record", ns_per_unit("generate/record"), 60, false, "ns/byte");
    target("gr_state_init, case 1", ns_per_unit("init/case1"), 300, false, "ns");
    target("gr_forced at the case 2 point", ns_per_unit("forced/case2"), 1000, false, "ns");
    target("schema_to_gbnf + gr_parse, case 3", ns_per_unit("compile/case3") / 1e3, 15, false,
           "us");
    const double prefix = ns_per_unit("pcre2_prefix/record"), walk = ns_per_unit("walk/record");
    target("pcre2 prefix / walk, record", prefix < 0 || walk < 0 ? -1 : prefix / walk, 15, true,
           "x");
    const auto quotient = [](const std::string &a, const std::string &b) {
        const double x = ns_per_unit(a), y = ns_per_unit(b);
        return x < 0 || y < 0 ? -1 : x / y;
    };
    std::printf("\nTargets of the engine:\n");
    for (const char *n : {"case3", "record", "doc100k"}) {
        const std::string s = n;
        target(("engine walk, " + s).c_str(), ns_per_unit("engine_walk/" + s), 10, false,
               "ns/byte");
        target(("engine walk / rapidjson, " + s).c_str(),
               quotient("engine_walk/" + s, "rapidjson/" + s), 1, false, "x");
        target(("engine generator loop, " + s).c_str(), ns_per_unit("engine_generate/" + s), 15,
               false, "ns/byte");
    }
    target("pcre2 prefix / engine walk, record",
           quotient("pcre2_prefix/record", "engine_walk/record"), 70, true, "x");
    target("gm_matcher_fork, record", ns_per_unit("engine_fork/record"), 100, false, "ns");
    target("gm_matcher_new, case 3", ns_per_unit("engine_new/case3"), 1000, false, "ns");
    target("gm_compile, case 3", ns_per_unit("engine_compile/case3") / 1e3, 10, false, "us");
}

} // namespace

benchmark::internal::Benchmark *add(const std::string &name, double per_iteration,
                                    std::function<void(benchmark::State &)> fn) {
    units().emplace_back(name, per_iteration);
    return benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->Unit(benchmark::kNanosecond);
}

double ns_per_unit(const std::string &name) {
    const auto m = medians().find(name);
    return m == medians().end() ? -1 : m->second / units_of(name);
}

void wrong(const std::string &what) {
    std::fprintf(stderr, "grammask_bench: wrong answer, nothing timed: %s\n", what.c_str());
    std::exit(1);
}

} // namespace bench

int main(int argc, char **argv) {
    std::vector<char *> args{argv[0]};
    for (const char *f : bench::DEFAULT_FLAGS) args.push_back(const_cast<char *>(f));
    bool short_mode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) {
            short_mode = true;
            for (const char *f : bench::SHORT_FLAGS) args.push_back(const_cast<char *>(f));
        } else {
            args.push_back(argv[i]);
        }
    }
    int nargs = static_cast<int>(args.size());
    benchmark::Initialize(&nargs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 1;
    const std::vector<std::string> memory = bench::memory_report();
    const std::vector<std::string> engine_memory = bench::engine_memory_report();
    const std::vector<std::string> token_memory = bench::token_memory_report();
    for (const bench::workload &w : bench::workloads()) {
        bench::register_ours(w);
        bench::register_engine(w);
        bench::register_peers(w);
    }
    for (const bench::workload &w : bench::long_workloads()) {
        bench::register_engine(w);
        bench::register_peers(w);
    }
    bench::register_ours_alone();
    bench::register_engine_alone();
    bench::register_schema_ext();
    bench::collector reporter(isatty(STDOUT_FILENO) != 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bench::print_figures();
    bench::print_ratios();
    bench::print_engine_ratios();
    if (short_mode)
        std::printf(
            "\nShort mode: one brief repetition each, for the answer checks; no targets.\n");
    else
        bench::print_targets();
    std::printf("\nMemory:\n");
    for (const std::string &l : memory) std::printf("  %s\n", l.c_str());
    for (const std::string &l : engine_memory) std::printf("  %s\n", l.c_str());
    for (const std::string &l : token_memory) std::printf("  %s\n", l.c_str());
    for (const std::string &s : bench::skipped_peers())
        std::printf("skipped peer: %s\n", s.c_str());
    for (const std::string &e : bench::errors())
        std::fprintf(stderr, "grammask_bench: wrong answer while timed: %s\n", e.c_str());
    return bench::errors().empty() ? 0 : 1;
}
