// Our figures: starting a state, walking a document, the generator's loop, a forced run, and
// compiling schemas and a large grammar.
#include "bench/bench.h"
#include "bench/workloads.h"

#include "grammar/grammar.h"
#include "schema/schema.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace bench {
namespace {

// A compiled schema with a state over it. Both records are large, so they live on the heap.
struct compiled {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    std::unique_ptr<gr_state> s = std::make_unique<gr_state>();
    explicit compiled(const std::string &schema) {
        char err[160] = "";
        char *text = schema_to_gbnf(schema.c_str(), err, sizeof err);
        if (text == nullptr) wrong("schema_to_gbnf refused a workload schema: " + std::string(err));
        const int rc = gr_parse(g.get(), text);
        std::free(text);
        if (rc != 0) wrong("gr_parse refused a translated schema: " + std::string(g->err));
    }
    ~compiled() { gr_free(g.get()); }
    compiled(const compiled &) = delete;
    compiled &operator=(const compiled &) = delete;
};

// Bytes of text accepted one at a time before the first that is not.
size_t walk(gr_state *s, const std::string &text) {
    size_t n = 0;
    while (n < text.size() && gr_accept(s, static_cast<uint8_t>(text[n])) == 1) ++n;
    return n;
}

void check_walk(compiled &c, const std::string &name, const std::string &doc) {
    gr_state_init(c.s.get(), c.g.get());
    if (!c.s->live) wrong(name + ": gr_state_init failed");
    if (walk(c.s.get(), doc) != doc.size()) wrong(name + ": the document is not accepted whole");
    uint8_t mask[32];
    int can_end = 0;
    gr_admissible(c.s.get(), mask, &can_end);
    if (can_end != 1) wrong(name + ": the document cannot end where it does");
    if (gr_accept(c.s.get(), 'x') != 0) wrong(name + ": a byte after the document is accepted");
}

// The state's used part: the stacks past nstacks carry no meaning, and copying only these keeps
// the check below quick.
void copy_used(gr_state *dst, const gr_state *src) {
    dst->grammar = src->grammar;
    dst->nstacks = src->nstacks;
    dst->live = src->live;
    std::memcpy(dst->stacks, src->stacks, sizeof(gr_stack) * static_cast<size_t>(src->nstacks));
}

// The generator's loop only checks that each byte of the document is in the admissible set, which
// a set of all 256 bytes would pass too. So before it is timed, at every point of the document
// the set is compared with the walk: a byte is in it exactly when gr_accept takes it (or fails at
// a limit) from a copy of the state, and the count is the set's size.
void check_generate(compiled &c, const std::string &name, const std::string &doc) {
    auto probe = std::make_unique<gr_state>();
    gr_state_init(c.s.get(), c.g.get());
    for (size_t at = 0; at <= doc.size(); ++at) {
        const std::string where = name + " at byte " + std::to_string(at);
        uint8_t mask[32];
        int can_end = 0;
        const int count = gr_admissible(c.s.get(), mask, &can_end);
        int members = 0;
        bool fresh = false;
        for (int b = 0; b < 256; ++b) {
            if (!fresh) copy_used(probe.get(), c.s.get());
            const int rc = gr_accept(probe.get(), static_cast<uint8_t>(b));
            fresh = rc == 0; // a refused byte leaves the state as it was
            const bool in_mask = ((mask[b >> 3] >> (b & 7)) & 1) != 0;
            members += in_mask ? 1 : 0;
            if (in_mask != (rc != 0))
                wrong(where + ": gr_admissible and gr_accept disagree on byte " +
                      std::to_string(b));
        }
        if (count != members) wrong(where + ": gr_admissible miscounts its set");
        if (at < doc.size() && gr_accept(c.s.get(), static_cast<uint8_t>(doc[at])) != 1)
            wrong(where + ": the document is not accepted");
    }
}

// Translation and compilation together, as a caller does for each new schema; gr_free is
// counted too, since every compiled grammar needs it.
void register_compile(const std::string &name, const char *schema) {
    add("compile/" + name, 1, [schema](benchmark::State &st) {
        auto g = std::make_unique<gr_grammar>();
        char err[160];
        for (auto _ : st) {
            char *text = schema_to_gbnf(schema, err, sizeof err);
            const int rc = text == nullptr ? -1 : gr_parse(g.get(), text);
            std::free(text);
            gr_free(g.get());
            if (rc != 0) {
                st.SkipWithError("the schema did not compile");
                break;
            }
        }
    });
}

void register_walks(const workload &w) {
    auto c = std::make_shared<compiled>(w.schema);
    check_walk(*c, w.name, w.document);
    check_generate(*c, w.name, w.document);
    const double bytes = static_cast<double>(w.document.size());

    add("walk/" + w.name, bytes, [c, &w, bytes](benchmark::State &st) {
        timed_passes(
            st, bytes, [&] { gr_state_init(c->s.get(), c->g.get()); },
            [&] {
                for (char ch : w.document)
                    if (gr_accept(c->s.get(), static_cast<uint8_t>(ch)) != 1) return false;
                return true;
            });
    })->UseManualTime();

    // What a generator does per byte: ask for the admissible set, pick from it, commit.
    add("generate/" + w.name, bytes, [c, &w, bytes](benchmark::State &st) {
        timed_passes(
            st, bytes, [&] { gr_state_init(c->s.get(), c->g.get()); },
            [&] {
                for (char ch : w.document) {
                    uint8_t mask[32];
                    int can_end;
                    const auto b = static_cast<uint8_t>(ch);
                    if (gr_admissible(c->s.get(), mask, &can_end) == 0) return false;
                    if (((mask[b >> 3] >> (b & 7)) & 1) == 0) return false;
                    if (gr_accept(c->s.get(), b) != 1) return false;
                }
                return true;
            });
    })->UseManualTime();

    add("init/" + w.name, 1, [c](benchmark::State &st) {
        for (auto _ : st) {
            gr_state_init(c->s.get(), c->g.get());
            benchmark::DoNotOptimize(c->s->nstacks);
        }
    });

    register_compile(w.name, w.schema.c_str());
}

void register_forced() {
    auto c = std::make_shared<compiled>(case2_schema);
    gr_state_init(c->s.get(), c->g.get());
    const std::string prefix = case2_prefix;
    if (walk(c->s.get(), prefix) != prefix.size()) wrong("case2: the prefix is not accepted");
    char out[256];
    const int n = gr_forced(c->s.get(), out, sizeof out);
    if (n != 11 || std::memcmp(out, "artial_fit\"", 11) != 0)
        wrong("case2: gr_forced does not give the rest of the member");

    add("forced/case2", 1, [c](benchmark::State &st) {
        char buf[256];
        for (auto _ : st) {
            const int got = gr_forced(c->s.get(), buf, sizeof buf);
            benchmark::DoNotOptimize(got);
            benchmark::DoNotOptimize(buf);
        }
    });
}

void register_large_grammar() {
    const double bytes = static_cast<double>(std::strlen(large_grammar));
    auto g = std::make_shared<std::unique_ptr<gr_grammar>>(std::make_unique<gr_grammar>());
    if (gr_parse(g->get(), large_grammar) != 0)
        wrong("large grammar: gr_parse failed: " + std::string((*g)->err));
    gr_free(g->get());

    add("parse/large_grammar", bytes, [g, bytes](benchmark::State &st) {
        for (auto _ : st) {
            const int rc = gr_parse(g->get(), large_grammar);
            gr_free(g->get());
            if (rc != 0) {
                st.SkipWithError("gr_parse failed");
                break;
            }
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });
}

} // namespace

void register_ours(const workload &w) {
    register_walks(w);
}

void register_ours_alone() {
    register_forced();
    register_compile("case2", case2_schema);
    register_large_grammar();
}

} // namespace bench
