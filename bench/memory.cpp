// Memory figures of the matcher: the size of its records, the call stack its calls use at the
// deepest, and proof that it allocates nothing. Stack use is measured by running the calls on a
// painted stack of our own and finding how far down the paint was overwritten.
#include "bench/bench.h"
#include "bench/workloads.h"

#include "grammar/grammar.h"
#include "jsonschema/jsonschema.h"
#include "schema/schema.h"
#include "testing/schema_corpus.h"
#include "testing/test_alloc.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"
#include "tokens/tokens.h"

#include <ucontext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {
namespace {

// Far more than any call needs: a state alone is about 25 KB.
constexpr size_t PROBE_STACK = 1 << 20;
constexpr unsigned char PAINT = 0xa5;

ucontext_t g_caller;
ucontext_t g_probe;
const std::function<void()> *g_job;

void run_job() {
    (*g_job)();
}

// Bytes of the probe stack that job wrote to, counted from its top.
size_t stack_touched(const std::function<void()> &job) {
    std::vector<unsigned char> stack(PROBE_STACK, PAINT);
    g_job = &job;
    getcontext(&g_probe);
    g_probe.uc_stack.ss_sp = stack.data();
    g_probe.uc_stack.ss_size = stack.size();
    g_probe.uc_link = &g_caller;
    makecontext(&g_probe, run_job, 0);
    swapcontext(&g_caller, &g_probe);
    const auto first =
        std::find_if(stack.begin(), stack.end(), [](unsigned char c) { return c != PAINT; });
    return static_cast<size_t>(stack.end() - first);
}

// Bytes that job itself needs beyond the probe's own frames.
size_t stack_use(const std::function<void()> &job) {
    static const size_t base = stack_touched([] {});
    return stack_touched(job) - base;
}

struct compiled {
    std::unique_ptr<gr_grammar> g = std::make_unique<gr_grammar>();
    std::unique_ptr<gr_state> s = std::make_unique<gr_state>();
    explicit compiled(const char *gbnf) {
        if (gr_parse(g.get(), gbnf) != 0) wrong("memory probe: " + std::string(g->err));
        gr_state_init(s.get(), g.get());
    }
    ~compiled() { gr_free(g.get()); }
    compiled(const compiled &) = delete;
    compiled &operator=(const compiled &) = delete;
};

std::unique_ptr<compiled> from_schema(const std::string &schema) {
    char err[160];
    char *text = schema_to_gbnf(schema.c_str(), err, sizeof err);
    if (text == nullptr) wrong("memory probe: " + std::string(err));
    auto c = std::make_unique<compiled>(text);
    std::free(text);
    return c;
}

void feed(gr_state *s, const std::string &text) {
    for (char ch : text) gr_accept(s, static_cast<uint8_t>(ch));
}

// The deepest expansion the limits allow with the most stacks: after "x", 63 optional items
// and a final byte nest 64 expansions and leave 64 stacks.
std::string deepest_grammar() {
    std::string text = "root ::= \"x\"";
    for (int i = 0; i < 63; ++i) text += " \"a\"?";
    return text + " \"z\"";
}

std::string line(const char *what, size_t bytes) {
    return std::string(what) + ": " + std::to_string(bytes) + " bytes";
}

// Resident bytes of this process now (Linux: /proc/self/statm's second field, in pages).
size_t resident() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0, rss = 0;
    const int got = std::fscanf(f, "%lu %lu", &pages, &rss);
    std::fclose(f);
    return got == 2 ? rss * 4096ul : 0;
}

} // namespace

// 10,000 matchers over ix, the i-th taking i % 8 tokens and filling a mask after each: what they
// take as the index counts it and as the process's resident memory grows. next picks the token
// to take from a mask, or returns UINT32_MAX to stop.
template <class Next>
std::string many_matchers(gm_token_index *ix, const std::string &what, Next next) {
    const size_t nw = gm_token_mask_words(ix);
    std::vector<uint32_t> mask(nw);
    const size_t before = gm_token_index_bytes(ix);
    const size_t rss0 = resident();
    std::vector<gm_token_matcher *> ms;
    std::string out;
    for (int i = 0; i < 10000; i++) {
        gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, nullptr);
        if (!m) {
            out = what + ": matcher " + std::to_string(i) + " refused; ";
            break;
        }
        for (size_t k = 0;; k++) {
            const long n = gm_token_fill_mask(m, mask.data(), nw);
            const uint32_t id =
                n > 0 && k < static_cast<size_t>(i % 8) ? next(k, mask) : UINT32_MAX;
            if (id == UINT32_MAX || gm_token_accept(m, id) != 1) break;
        }
        ms.push_back(m);
    }
    const size_t many = gm_token_index_bytes(ix) - before, rss = resident() - rss0;
    const size_t n = ms.empty() ? 1 : ms.size();
    for (gm_token_matcher *m : ms) gm_token_matcher_free(m);
    return out + std::to_string(ms.size()) + " matchers over the index, " + what + ": " +
           std::to_string(many) + " bytes counted (" + std::to_string(many / n) +
           " a matcher), resident memory up " + std::to_string(rss) + " bytes (" +
           std::to_string(rss / n) + " a matcher)";
}

// The lowest allowed id of a mask that is no end of text: a walk into a document of some depth.
uint32_t first_allowed(const std::vector<uint32_t> &mask, uint32_t eos) {
    for (size_t w = 0; w < mask.size(); w++)
        for (uint32_t bits = mask[w]; bits; bits &= bits - 1) {
            const uint32_t id = static_cast<uint32_t>(w * 32) + __builtin_ctz(bits);
            if (id != eos) return id;
        }
    return UINT32_MAX;
}

// Many requests over one index: what the index (its walker and store) and each matcher take, as
// the index counts them and as the process's resident memory grows, up to 10,000 matchers over
// the tool-call schema and o200k, each a few tokens into its document with a mask filled; then
// the same over the largest real schema of the corpus that translates (tools/fetch-schemas.sh),
// each a few tokens into a document of its own.
std::vector<std::string> token_memory_report() {
    std::vector<std::string> out;
    const std::string path = vocab_files::path("o200k_base.tiktoken");
    if (path.empty()) {
        out.push_back("token matchers: skipped, needs tools/fetch-vocabularies.sh (o200k)");
        return out;
    }
    gm_vocab_options vo;
    gm_vocab_options_init(&vo);
    uint32_t eos = 199999;
    vo.size = 200019;
    vo.eos_ids = &eos;
    vo.n_eos = 1;
    gm_vocab *v = gm_vocab_load(path.c_str(), &vo, nullptr);
    const token_workloads::workload &w = token_workloads::all()[0];
    char err[256];
    char *g = schema_to_gbnf(w.schema.c_str(), err, sizeof err);
    gm_program *p = g ? gm_compile(g, std::strlen(g), nullptr, nullptr) : nullptr;
    std::free(g);
    gm_token_index *ix = v && p ? gm_token_index_new(p, v, nullptr, nullptr) : nullptr;
    if (!ix) wrong("token memory probe: no index");
    const std::vector<uint32_t> toks = token_workloads::tokenize(v, w.document);
    const size_t nw = gm_token_mask_words(ix);
    std::vector<uint32_t> mask(nw);
    const size_t empty = gm_token_index_bytes(ix);
    // One request through the whole document: the walker made, the store filled.
    gm_token_matcher *first = gm_token_matcher_new(ix, nullptr, nullptr);
    for (size_t i = 0; i < toks.size(); i++) {
        gm_token_fill_mask(first, mask.data(), nw);
        gm_token_accept(first, toks[i]);
    }
    gm_token_matcher_free(first);
    out.push_back(line("token index over o200k, tool call, before any matcher", empty));
    out.push_back(
        line("the same with its walker and store after one document", gm_token_index_bytes(ix)));
    out.push_back(many_matchers(ix, "tool call", [&](size_t k, const std::vector<uint32_t> &) {
        return k < toks.size() ? toks[k] : UINT32_MAX;
    }));
    gm_token_index_free(ix);
    gm_program_free(p);

    std::string largest, text;
    for (const std::string &f : schema_corpus::files(schema_corpus::list::large)) {
        std::string t = schema_corpus::read(f);
        if (t.size() > text.size()) {
            gm_error e{};
            char *gx = sx_schema_to_gbnf(t.data(), t.size(), nullptr, &e);
            gm_program *px = gx ? gm_compile(gx, std::strlen(gx), nullptr, nullptr) : nullptr;
            std::free(gx);
            if (px) {
                largest = f.substr(schema_corpus::dir().size() + 1);
                text = std::move(t);
            }
            gm_program_free(px);
        }
    }
    if (largest.empty()) {
        out.push_back("token matchers over a large schema: skipped, " +
                      std::string(schema_corpus::FETCH_HINT));
    } else {
        gm_error e{};
        char *gx = sx_schema_to_gbnf(text.data(), text.size(), nullptr, &e);
        gm_program *px = gm_compile(gx, std::strlen(gx), nullptr, nullptr);
        std::free(gx);
        gm_token_index *ixl = gm_token_index_new(px, v, nullptr, nullptr);
        if (!ixl) wrong("token memory probe: no index over " + largest);
        out.push_back(many_matchers(
            ixl, largest + " (" + std::to_string(text.size() >> 10) + " KiB)",
            [&](size_t, const std::vector<uint32_t> &m) { return first_allowed(m, eos); }));
        gm_token_index_free(ixl);
        gm_program_free(px);
    }
    gm_vocab_free(v);
    return out;
}

std::vector<std::string> memory_report() {
    std::vector<std::string> out;
    out.push_back(line("sizeof(gr_state)", sizeof(gr_state)));
    out.push_back(line("sizeof(gr_grammar)", sizeof(gr_grammar)));

    std::vector<std::unique_ptr<compiled>> docs;
    for (const workload &w : workloads()) docs.push_back(from_schema(w.schema));
    auto case2 = from_schema(case2_schema);
    compiled deep(deepest_grammar().c_str());
    char buf[256];

    test_alloc::reset();
    size_t accept_use = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        gr_state *s = docs[i]->s.get();
        const gr_grammar *g = docs[i]->g.get();
        const std::string &doc = workloads()[i].document;
        accept_use = std::max(accept_use, stack_use([&] {
                                  gr_state_init(s, g);
                                  feed(s, doc);
                              }));
    }
    const size_t forced_use = stack_use([&] {
        gr_state_init(case2->s.get(), case2->g.get());
        feed(case2->s.get(), case2_prefix);
        gr_forced(case2->s.get(), buf, sizeof buf);
    });
    const size_t deep_accept = stack_use([&] {
        gr_state_init(deep.s.get(), deep.g.get());
        gr_accept(deep.s.get(), 'x');
    });
    if (!deep.s->live || deep.s->nstacks != 64)
        wrong("memory probe: the deepest grammar does not expand as intended");
    const size_t deep_forced = stack_use([&] {
        gr_state_init(deep.s.get(), deep.g.get());
        gr_forced(deep.s.get(), buf, sizeof buf);
    });
    const long allocations = test_alloc::count();

    out.push_back(line("peak stack of gr_state_init + gr_accept over the documents", accept_use));
    out.push_back(line("peak stack of gr_forced at the case 2 point", forced_use));
    out.push_back(
        line("peak stack of gr_accept, 64 nested expansions into 64 stacks", deep_accept));
    out.push_back(line("peak stack of gr_forced over the same", deep_forced));
    out.push_back("heap allocations by the matcher over all of the above: " +
                  std::to_string(allocations));
    if (allocations != 0) wrong("the matcher allocated memory");
    return out;
}

} // namespace bench
