// The engine's figures: walking every document (the fixed recogniser's and the long one), the
// generator's loop, fork, matcher creation, compile and a forced run, and its memory.
#include "bench/bench.h"
#include "bench/workloads.h"

#include "engine/engine.h"
#include "schema/schema.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {
namespace {

// Copies the C string into a std::string and frees it with std::free, so callers own nothing by
// hand. A refusal goes to wrong(), which must not return: the lines after it use the pointer that
// was just found null. The same holds for the other null checks in these helpers and in the engine
// constructor.
std::string translate(const std::string &schema) {
    char err[160] = "";
    char *text = schema_to_gbnf(schema.c_str(), err, sizeof err);
    if (text == nullptr) wrong("schema_to_gbnf refused a workload schema: " + std::string(err));
    std::string out = text;
    std::free(text);
    return out;
}

// A program with one matcher over it, kept across passes: the cache it fills on the first pass
// serves the next, as it does for a generator that walks document after document.
struct engine {
    gm_program *p = nullptr;
    gm_matcher *m = nullptr;
    explicit engine(const std::string &gbnf) {
        gm_error err;
        p = gm_compile(gbnf.data(), gbnf.size(), nullptr, &err);
        if (p == nullptr)
            wrong("gm_compile refused a workload grammar: " + std::string(err.message));
        m = gm_matcher_new(p, nullptr, &err);
        // The null test comes first, so gm_status is only asked of a matcher that exists. A new
        // matcher must also be live before a byte is fed.
        if (m == nullptr || gm_status(m) != GM_LIVE) wrong("gm_matcher_new failed");
    }
    ~engine() {
        // The matcher was made over the program, so it goes first.
        gm_matcher_free(m);
        gm_program_free(p);
    }
    // The destructor frees both pointers, so a copy would free them twice; sharing goes through a
    // shared_ptr instead.
    engine(const engine &) = delete;
    engine &operator=(const engine &) = delete;
};

// Starts with a reset because the matcher is shared and may stand anywhere. It tests three things
// in order: the document is taken to its last byte, it may end there, and one more byte is
// refused. The matcher is left at the end of the document.
void check_walk(engine &e, const std::string &name, const std::string &doc) {
    gm_matcher_reset(e.m);
    if (gm_accept_bytes(e.m, doc.data(), doc.size()) != doc.size())
        wrong(name + ": the engine does not accept the document whole");
    if (gm_can_end(e.m) != 1) wrong(name + ": the engine cannot end the document where it does");
    if (gm_accept(e.m, 'x') != 0) wrong(name + ": the engine takes a byte after the document");
}

// As for the fixed recogniser: before the generator's loop is timed, the admissible set is
// compared with the walk at every point of the document, every byte tried on a copy.
void check_generate(engine &e, const std::string &name, const std::string &doc) {
    // One fork serves as scratch for the whole check. Where it stands now doesn't matter, since
    // gm_matcher_copy overwrites it before each try.
    gm_matcher *probe = gm_matcher_fork(e.m);
    gm_matcher_reset(e.m);
    // The bound is inclusive, so the position after the last byte is compared too; the accept at
    // the foot of the loop is skipped there.
    for (size_t at = 0; at <= doc.size(); ++at) {
        const std::string where = name + " at byte " + std::to_string(at);
        uint8_t mask[32];
        int can_end = 0;
        const int count = gm_admissible(e.m, mask, &can_end);
        int members = 0;
        for (int b = 0; b < 256; ++b) {
            // Accepting a byte moves the probe, so it is brought back to the current position for
            // each of the 256 tries while e.m stays put.
            gm_matcher_copy(probe, e.m);
            const int rc = gm_accept(probe, static_cast<uint8_t>(b));
            // Bit b & 7 of mask[b >> 3] stands for byte b: the quote, 34, is bit 2 of mask[4].
            const bool in_mask = ((mask[b >> 3] >> (b & 7)) & 1) != 0;
            members += in_mask ? 1 : 0;
            if (in_mask != (rc != 0))
                wrong(where + ": gm_admissible and gm_accept disagree on byte " +
                      std::to_string(b));
        }
        if (count != members) wrong(where + ": gm_admissible miscounts its set");
        // Only here does the real matcher advance, by the document's own byte, once all 256 have
        // been compared.
        if (at < doc.size() && gm_accept(e.m, static_cast<uint8_t>(doc[at])) != 1)
            wrong(where + ": the engine does not accept the document");
    }
    gm_matcher_free(probe);
}

// Checks run at registration, before any timing. The lambdas hold the engine by shared_ptr, which
// keeps it alive after this function returns, but hold the document by reference, so w must
// outlive the benchmarks. They also share one matcher, so each that walks e->m resets it first.
void register_walks(const workload &w) {
    const std::string gbnf = translate(w.schema);
    auto e = std::make_shared<engine>(gbnf);
    check_walk(*e, w.name, w.document);
    check_generate(*e, w.name, w.document);
    const double bytes = static_cast<double>(w.document.size());
    const std::string &doc = w.document;

    // The document as one run of bytes, as a caller holding it does.
    add("engine_walk/" + w.name, bytes, [e, &doc, bytes](benchmark::State &st) {
        timed_passes(
            st, bytes, [&] { gm_matcher_reset(e->m); },
            [&] { return gm_accept_bytes(e->m, doc.data(), doc.size()) == doc.size(); });
    })->UseManualTime();

    // One call per byte, as the fixed recogniser's walk is fed.
    add("engine_bytewise/" + w.name, bytes, [e, &doc, bytes](benchmark::State &st) {
        timed_passes(
            st, bytes, [&] { gm_matcher_reset(e->m); },
            [&] {
                for (char ch : doc)
                    if (gm_accept(e->m, static_cast<uint8_t>(ch)) != 1) return false;
                return true;
            });
    })->UseManualTime();

    // A matcher of its own for each pass, its cache cold: creation and every first transition
    // are paid inside the figure.
    add("engine_cold/" + w.name, bytes, [e, &doc, bytes](benchmark::State &st) {
        for (auto _ : st) {
            gm_matcher *m = gm_matcher_new(e->p, nullptr, nullptr);
            const size_t n = gm_accept_bytes(m, doc.data(), doc.size());
            // Freed before the result is looked at, so the failing path leaks nothing.
            gm_matcher_free(m);
            if (n != doc.size()) {
                st.SkipWithError("the document was not accepted");
                break;
            }
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });

    add("engine_generate/" + w.name, bytes, [e, &doc, bytes](benchmark::State &st) {
        timed_passes(
            st, bytes, [&] { gm_matcher_reset(e->m); },
            [&] {
                // The document's byte plays the part of the generator's choice: the set is
                // computed afresh, the byte looked up in it, then accepted. An empty set fails the
                // pass, since a byte is still to come.
                for (char ch : doc) {
                    uint8_t mask[32];
                    int can_end;
                    const auto b = static_cast<uint8_t>(ch);
                    if (gm_admissible(e->m, mask, &can_end) == 0) return false;
                    if (((mask[b >> 3] >> (b & 7)) & 1) == 0) return false;
                    if (gm_accept(e->m, b) != 1) return false;
                }
                return true;
            });
    })->UseManualTime();

    add("engine_new/" + w.name, 1, [e](benchmark::State &st) {
        for (auto _ : st) {
            gm_matcher *m = gm_matcher_new(e->p, nullptr, nullptr);
            benchmark::DoNotOptimize(m);
            gm_matcher_free(m);
        }
    });

    // Halfway through the document, with a full history to copy.
    add("engine_fork/" + w.name, 1, [e, &doc](benchmark::State &st) {
        // Positioning happens before the loop and so stays out of the figure; forking leaves the
        // source where it is, so one positioning serves every iteration.
        gm_matcher_reset(e->m);
        gm_accept_bytes(e->m, doc.data(), doc.size() / 2);
        for (auto _ : st) {
            gm_matcher *f = gm_matcher_fork(e->m);
            benchmark::DoNotOptimize(f);
            gm_matcher_free(f);
        }
    });

    // The grammar is captured by value because the local string is gone by the time the benchmark
    // runs.
    add("engine_compile/" + w.name, 1, [gbnf](benchmark::State &st) {
        for (auto _ : st) {
            gm_program *p = gm_compile(gbnf.data(), gbnf.size(), nullptr, nullptr);
            if (p == nullptr) {
                st.SkipWithError("the grammar did not compile");
                break;
            }
            gm_program_free(p);
        }
    });
}

void register_forced() {
    auto e = std::make_shared<engine>(translate(case2_schema));
    const size_t n = std::strlen(case2_prefix);
    if (gm_accept_bytes(e->m, case2_prefix, n) != n) wrong("case2: the engine refuses the prefix");
    char out[256];
    // After the prefix one continuation is possible: artial_fit is 10 bytes and the closing quote
    // makes 11.
    if (gm_forced(e->m, out, sizeof out) != 11 || std::memcmp(out, "artial_fit\"", 11) != 0)
        wrong("case2: gm_forced does not give the rest of the member");
    add("engine_forced/case2", 1, [e](benchmark::State &st) {
        char buf[256];
        for (auto _ : st) {
            // There is no reset between calls, so the loop depends on gm_forced only reading ahead
            // and leaving the matcher at the end of the prefix.
            const size_t got = gm_forced(e->m, buf, sizeof buf);
            benchmark::DoNotOptimize(got);
            benchmark::DoNotOptimize(buf);
        }
    });
}

void register_large_grammar() {
    const std::string text = large_grammar;
    const double bytes = static_cast<double>(text.size());
    // A trial compile at registration, so that the timed loop can go without a null check.
    gm_program *p = gm_compile(text.data(), text.size(), nullptr, nullptr);
    if (p == nullptr) wrong("large grammar: gm_compile failed");
    gm_program_free(p);
    add("engine_parse/large_grammar", bytes, [text, bytes](benchmark::State &st) {
        // Freeing the program is part of the figure, as in engine_compile.
        for (auto _ : st) gm_program_free(gm_compile(text.data(), text.size(), nullptr, nullptr));
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });
}

std::string line(const std::string &what, size_t bytes) {
    return what + ": " + std::to_string(bytes) + " bytes";
}

} // namespace

void register_engine(const workload &w) {
    register_walks(w);
}

void register_engine_alone() {
    register_forced();
    register_large_grammar();
}

std::vector<std::string> engine_memory_report() {
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> grammars;
    // The workloads go in first because the matcher's figure below is taken over grammars[0];
    // workloads() must therefore not be empty.
    for (const workload &w : workloads()) grammars.emplace_back(w.name, translate(w.schema));
    for (const workload &w : long_workloads()) grammars.emplace_back(w.name, translate(w.schema));
    grammars.emplace_back("case2", translate(case2_schema));
    grammars.emplace_back("large_grammar", large_grammar);
    for (const auto &[name, gbnf] : grammars) {
        // Lives for one turn of the loop, so at most one of these grammars is held compiled at a
        // time.
        engine e(gbnf);
        out.push_back(line("engine program, " + name, gm_program_bytes(e.p)));
    }
    // This matcher has accepted nothing yet, so its figure is that of a fresh one.
    engine e(grammars[0].second);
    out.push_back(line("engine matcher with the default options (cache 4 MiB, history 256)",
                       gm_matcher_bytes(e.m)));
    return out;
}

} // namespace bench
