// The cold token-mask benchmark: what a server pays for a schema it has not seen. Each pass
// translates the schema with the extended translator, compiles it, makes the index and a matcher,
// and fills a mask at every token position of one document, each fill timed; the time to the
// first mask (translation to first fill) is kept apart. Figures are pooled over the passes of a
// workload and over a corpus of real-world schemas with one sampled document each.
//
// Before anything is timed, every mask of every document is checked against per-token replay
// (testing/token_replay) on worker threads; a difference stops the program.
//
// Needs the vocabularies of tools/fetch-vocabularies.sh; the corpus part needs the schemas of
// tools/fetch-schemas.sh (testing/schema_corpus) and is skipped, saying so, without them. Flags:
// --passes=N (cold passes per workload, default 5),
// --corpus=N (schemas at most, default 300), --threads=N (for the check, default 6),
// --no-check (masks filled once untimed, not checked: for quick comparisons of a change already
// checked),
// --slowest=N (list the N slowest masks with the text before them: where a tail comes from).
#include "jsonschema/jsonschema.h"
#include "testing/schema_corpus.h"
#include "testing/token_replay.h"
#include "testing/token_workloads.h"
#include "testing/vocab_files.h"
#include "tokens/tokens.h"
#include "tools/sample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double since_us(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

const vocab_files::fetched VOCABS[] = {vocab_files::LLAMA3, vocab_files::O200K};

// The extended translator with its defaults (bounded whitespace; unknown formats are annotations),
// except that uniqueItems is ignored as a server over real schemas would ask; compiled, or NULL
// with a reason.
gm_program *compile(const std::string &schema, std::string *why) {
    gm_error se{};
    sx_options o;
    sx_options_init(&o);
    o.ignore_unique_items = 1;
    char *g = sx_schema_to_gbnf(schema.data(), schema.size(), &o, &se);
    if (!g) {
        if (why) *why = se.message;
        return nullptr;
    }
    gm_error e{};
    gm_program *p = gm_compile(g, std::strlen(g), nullptr, &e);
    std::free(g);
    if (!p && why) *why = e.message;
    return p;
}

// One schema and the document whose token positions are timed.
struct Case {
    std::string name, schema, document;
};

std::string repeat_text(const std::string &unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s;
}

// A sentence of plain prose with a few accents and a CJK word, as model output reads.
const std::string PROSE = "The committee met on Tuesday to review the caf\xc3\xa9 budget; "
                          "na\xc3\xafve estimates were revised, \xe6\x97\xa5\xe6\x9c\xac "
                          "figures added. ";

// The issue's four shapes and two of our own; the first two are shared with the mask tests.
std::vector<Case> workloads() {
    std::vector<Case> out;
    for (const auto &w : token_workloads::all())
        if (w.name == "tool_call" || w.name == "record")
            out.push_back({w.name, w.schema, w.document});
    // Enums of 77, 40 and 12 members.
    {
        auto members = [](const char *stem, int n) {
            std::string list, pick;
            for (int i = 0; i < n; i++) {
                std::string m = std::string(stem) + "_" + std::to_string(i * 37 % 101);
                list += (i ? "," : "") + ("\"" + m + "\"");
                if (i == n / 2) pick = m;
            }
            return std::make_pair(list, pick);
        };
        auto [a, pa] = members("region", 77);
        auto [b, pb] = members("product_line", 40);
        auto [c, pc] = members("stage", 12);
        Case k;
        k.name = "enums77";
        k.schema =
            R"({"type":"object","properties":{"region":{"enum":[)" + a + R"(]},"line":{"enum":[)" +
            b + R"(]},"stage":{"enum":[)" + c +
            R"(]},"count":{"type":"integer"}},"required":["region","line","stage","count"]})";
        k.document = "{\"region\": \"" + pa + "\", \"line\": \"" + pb + "\", \"stage\": \"" + pc +
                     "\", \"count\": 12}";
        out.push_back(k);
    }
    // Bounded strings: maxLength 120 and 2,000, a pattern, an array of bounded strings.
    {
        Case k;
        k.name = "bounded";
        k.schema =
            R"({"type":"object","properties":{)"
            R"("title":{"type":"string","maxLength":120},)"
            R"("summary":{"type":"string","maxLength":2000},)"
            R"("code":{"type":"string","pattern":"^[A-Z]{3}-[0-9]{4}$"},)"
            R"("tags":{"type":"array","maxItems":8,"items":{"type":"string","minLength":1,"maxLength":24}}},)"
            R"("required":["title","summary","code","tags"]})";
        k.document = "{\"title\": \"Quarterly review of the caf\xc3\xa9 budget\", \"summary\": \"" +
                     repeat_text(PROSE, 700) +
                     "\", \"code\": \"ABC-1234\", \"tags\": [\"finance\", \"q3\", \"review\", "
                     "\"na\xc3\xafve\", \"budget-2026\"]}";
        out.push_back(k);
    }
    // The same 2 KB text under no bound and under a bound far past it: a bound of any size
    // should cost no more per mask than none.
    for (const char *bound : {"", ",\"maxLength\":1000000000"}) {
        Case k;
        k.name = *bound ? "text_max1e9" : "text_unbounded";
        k.schema = std::string(R"({"type":"object","properties":{"text":{"type":"string")") +
                   bound + R"(}},"required":["text"]})";
        k.document = "{\"text\": \"" + repeat_text(PROSE, 2000) + "\"}";
        out.push_back(k);
    }
    return out;
}

// The corpus: every schema of all.txt, in order, at most max_schemas of those that translate
// (the caller drops the others; translates.txt lists only those taken under the defaults).
std::vector<Case> corpus(std::string *why) {
    std::vector<std::string> files = schema_corpus::files(schema_corpus::list::all);
    if (files.empty()) *why = schema_corpus::FETCH_HINT;
    std::vector<Case> out;
    for (const std::string &f : files) {
        try {
            out.push_back({f.substr(schema_corpus::dir().size() + 1), schema_corpus::read(f), ""});
        } catch (const std::exception &) {
            // an unreadable file is counted with the schemas that do not translate
        }
    }
    return out;
}

// Spell doc in v's tokens, or an empty list when it cannot be.
std::vector<uint32_t> tokens_of(const gm_vocab *v, const std::string &doc) {
    return token_workloads::tokenize(v, doc);
}

// A document of at least min_tokens tokens drawn from p (the sampler's random walk, spelled with
// the longest tokens); empty when none is found in a few draws.
std::string sample_document(const gm_program *p, const gm_vocab *v, size_t min_tokens,
                            uint64_t seed) {
    sampler s(p);
    if (!s.ok()) return "";
    std::mt19937_64 rng(seed);
    std::string doc;
    for (size_t soft = 600; soft <= 9600; soft *= 2)
        for (int tries = 0; tries < 4; tries++)
            if (s.draw(rng, doc, soft) && tokens_of(v, doc).size() >= min_tokens) return doc;
    return "";
}

// Every mask of one pass over toks against replay (when `replay`; else only filled); "" or what
// differed.
std::string check(const gm_program *p, const gm_vocab *v, const std::vector<uint32_t> &toks,
                  bool replay) {
    gm_error e{};
    gm_token_index *ix = gm_token_index_new(p, v, nullptr, &e);
    if (!ix) return std::string("index: ") + e.message;
    gm_token_matcher *m = gm_token_matcher_new(ix, nullptr, &e);
    if (!m) {
        gm_token_index_free(ix);
        return std::string("matcher: ") + e.message;
    }
    std::vector<uint32_t> mask(gm_token_mask_words(ix));
    std::string bad;
    for (size_t i = 0; i <= toks.size() && bad.empty(); i++) {
        // A reported limit is an answer too; the document stops there (and so does its timing).
        if (gm_token_fill_mask(m, mask.data(), mask.size()) < 0) break;
        std::vector<uint32_t> want = replay ? token_replay::mask(m, v) : mask;
        if (mask != want)
            bad = "mask at token " + std::to_string(i) + ":" + token_replay::diff(mask, want);
        else if (i < toks.size() && gm_token_accept(m, toks[i]) != 1)
            bad = "token " + std::to_string(i) + " refused";
    }
    gm_token_matcher_free(m);
    gm_token_index_free(ix);
    return bad;
}

// Figures of one workload (or the corpus) over one vocabulary.
struct Stats {
    std::vector<double> mask_us, first_us;
    std::vector<double> first_fill_us; // the first fill alone, without translation and compile
    // The slowest mask and the slowest first mask, with where they were.
    double worst = 0, worst_first = 0;
    std::string worst_at, worst_first_at;
    size_t index_bytes = 0, matcher_bytes = 0, schemas = 0;
    size_t limits = 0; // passes that stopped at a limit of the matcher (the engine's cache)
    // Masks slower than SLOW_US, with where they were and the text just before them.
    struct Slow {
        double us;
        std::string at, before;
    };
    std::vector<Slow> slow;
};

// A mask this slow is listed by --slowest: the tail is made of them.
constexpr double SLOW_US = 100;

// The last few bytes of the first n tokens of toks, printable.
std::string text_before(const gm_vocab *v, const std::vector<uint32_t> &toks, size_t n) {
    std::string s;
    for (size_t k = n > 12 ? n - 12 : 0; k < n; k++) {
        size_t len = 0;
        const char *b = gm_vocab_token_bytes(v, toks[k], &len);
        if (b) s.append(b, len);
    }
    if (s.size() > 60) s = s.substr(s.size() - 60);
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

// One cold pass: translate, compile, index, matcher, every mask.
bool cold_pass(const Case &c, const gm_vocab *v, const std::vector<uint32_t> &toks, Stats &st) {
    auto t0 = clock_type::now();
    gm_program *p = compile(c.schema, nullptr);
    gm_token_index *ix = p ? gm_token_index_new(p, v, nullptr, nullptr) : nullptr;
    gm_token_matcher *m = ix ? gm_token_matcher_new(ix, nullptr, nullptr) : nullptr;
    if (!m) {
        gm_token_index_free(ix);
        gm_program_free(p);
        return false;
    }
    std::vector<uint32_t> mask(gm_token_mask_words(ix));
    bool ok = true;
    for (size_t i = 0; i <= toks.size(); i++) {
        auto t1 = clock_type::now();
        long n = gm_token_fill_mask(m, mask.data(), mask.size());
        double us = since_us(t1);
        if (n < 0) {
            // A limit of the matcher: counted, and the rest of the document is not timed.
            st.limits++;
            break;
        }
        if (i == 0) {
            st.first_us.push_back(since_us(t0));
            st.first_fill_us.push_back(us);
            if (st.first_us.back() > st.worst_first)
                st.worst_first = st.first_us.back(), st.worst_first_at = c.name;
        } else {
            st.mask_us.push_back(us);
            if (us > st.worst)
                st.worst = us, st.worst_at = c.name + " at token " + std::to_string(i);
            if (us > SLOW_US)
                st.slow.push_back(
                    {us, c.name + " at token " + std::to_string(i), text_before(v, toks, i)});
        }
        if (i < toks.size() && gm_token_accept(m, toks[i]) != 1) {
            ok = false;
            break;
        }
    }
    st.index_bytes = std::max(st.index_bytes, gm_token_index_bytes(ix));
    st.matcher_bytes = std::max(st.matcher_bytes, gm_matcher_bytes(gm_token_byte_matcher(m)));
    gm_token_matcher_free(m);
    gm_token_index_free(ix);
    gm_program_free(p);
    return ok;
}

double quantile(std::vector<double> &xs, double q) {
    if (xs.empty()) return 0;
    std::sort(xs.begin(), xs.end());
    return xs[std::min(xs.size() - 1, static_cast<size_t>(q * xs.size()))];
}

double mean(const std::vector<double> &xs) {
    double s = 0;
    for (double x : xs) s += x;
    return xs.empty() ? 0 : s / xs.size();
}

struct Row {
    std::string label;
    Stats st;
};

void print_row(Row &r) {
    std::vector<double> &m = r.st.mask_us, &f = r.st.first_us;
    double avg = mean(m), p50 = quantile(m, 0.5), p99 = quantile(m, 0.99);
    double mx = m.empty() ? 0 : m.back();
    double f50 = quantile(f, 0.5), f99 = quantile(f, 0.99);
    double ff99 = quantile(r.st.first_fill_us, 0.99);
    std::printf("%-24s %8zu %9.1f %8.1f %9.1f %9.1f %10.1f %10.1f %10.1f %9.2f %9.2f\n",
                r.label.c_str(), m.size(), avg, p50, p99, mx, f50, f99, ff99,
                r.st.index_bytes / 1048576.0, r.st.matcher_bytes / 1048576.0);
    if (r.st.limits) std::printf("    %zu passes stopped at a limit of the matcher\n", r.st.limits);
    if (r.st.schemas)
        std::printf("    slowest mask: %s; slowest first mask: %s\n", r.st.worst_at.c_str(),
                    r.st.worst_first_at.c_str());
}

long flag(int &argc, char **argv, const char *name, long dflt) {
    size_t n = std::strlen(name);
    long v = dflt;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') {
            v = std::atol(argv[i] + n + 1);
            for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
            argc--;
            i--;
        }
    return v;
}

bool has_flag(int &argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) {
            for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
            argc--;
            return true;
        }
    return false;
}

// A case made ready over one vocabulary: its tokens, and for corpus schemas the sampled document.
struct Ready {
    const Case *c;
    std::string document;
    std::vector<uint32_t> toks;
};

} // namespace

int main(int argc, char **argv) {
    const long passes = flag(argc, argv, "--passes", 5);
    const long max_corpus = flag(argc, argv, "--corpus", 300);
    const long threads = std::max(1L, flag(argc, argv, "--threads", 6));
    const bool no_check = has_flag(argc, argv, "--no-check");
    const long slowest = flag(argc, argv, "--slowest", 0);
    std::vector<gm_vocab *> vocabs;
    std::vector<size_t> loaded_bytes;
    for (const vocab_files::fetched &s : VOCABS) {
        gm_vocab *v = vocab_files::load_fetched(s);
        if (!v) {
            std::printf("cold mask benchmarks skipped: %s (%s)\n", vocab_files::FETCH_HINT, s.file);
            return 0;
        }
        vocabs.push_back(v);
        loaded_bytes.push_back(gm_vocab_bytes(v));
    }
    std::vector<Case> work = workloads();
    std::string why;
    std::vector<Case> schemas = corpus(&why);
    if (schemas.empty()) std::printf("corpus figures skipped: %s\n", why.c_str());

    // Per vocabulary: the workloads spelled, the corpus schemas that translate with a sampled
    // document of at least 200 tokens.
    std::vector<std::vector<Ready>> ready_work(vocabs.size()), ready_corpus(vocabs.size());
    size_t refused = 0, no_doc = 0;
    for (size_t vi = 0; vi < vocabs.size(); vi++) {
        for (const Case &c : work) {
            Ready r{&c, c.document, tokens_of(vocabs[vi], c.document)};
            if (r.toks.empty()) {
                std::fprintf(stderr, "%s: the document cannot be spelled\n", c.name.c_str());
                return 1;
            }
            ready_work[vi].push_back(r);
        }
        // The first max_corpus schemas (in the list's order) that translate, each with a
        // sampled document; those without one are dropped.
        std::vector<char> takes(schemas.size(), 0);
        std::atomic<size_t> next{0};
        auto translates = [&] {
            for (size_t i; (i = next++) < schemas.size();) {
                gm_program *p = compile(schemas[i].schema, nullptr);
                takes[i] = p != nullptr;
                gm_program_free(p);
            }
        };
        std::vector<std::thread> pool;
        for (long t = 0; t < threads; t++) pool.emplace_back(translates);
        for (auto &t : pool) t.join();
        pool.clear();
        std::vector<Ready> &rc = ready_corpus[vi];
        size_t n_refused = 0;
        for (size_t i = 0; i < schemas.size(); i++) {
            if (!takes[i])
                n_refused++;
            else if (rc.size() < static_cast<size_t>(max_corpus))
                rc.push_back(Ready{&schemas[i], "", {}});
        }
        next = 0;
        std::atomic<size_t> n_nodoc{0};
        auto prepare = [&] {
            for (size_t i; (i = next++) < rc.size();) {
                gm_program *p = compile(rc[i].c->schema, nullptr);
                rc[i].document = sample_document(p, vocabs[vi], 200, 1000 + i);
                gm_program_free(p);
                if (rc[i].document.empty())
                    n_nodoc++;
                else
                    rc[i].toks = tokens_of(vocabs[vi], rc[i].document);
            }
        };
        for (long t = 0; t < threads; t++) pool.emplace_back(prepare);
        for (auto &t : pool) t.join();
        rc.erase(
            std::remove_if(rc.begin(), rc.end(), [](const Ready &r) { return r.toks.empty(); }),
            rc.end());
        refused = n_refused;
        no_doc = n_nodoc;
    }
    if (!schemas.empty())
        std::printf("corpus: %zu schemas read, %zu not translated; of the first %ld that do, %zu "
                    "without a document of 200 tokens; %zu timed\n",
                    schemas.size(), refused, max_corpus, no_doc, ready_corpus[0].size());

    {
        // Every mask of every document against replay, or with --no-check only filled: either
        // way the vocabularies' unit tables are made before anything is timed, as in a process
        // that has served before.
        auto t0 = clock_type::now();
        struct Job {
            size_t vi;
            const Ready *r;
        };
        std::vector<Job> jobs;
        for (size_t vi = 0; vi < vocabs.size(); vi++) {
            for (const Ready &r : ready_work[vi]) jobs.push_back({vi, &r});
            for (const Ready &r : ready_corpus[vi]) jobs.push_back({vi, &r});
        }
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto run = [&] {
            for (size_t i; (i = next++) < jobs.size();) {
                const Ready &r = *jobs[i].r;
                gm_program *p = compile(r.c->schema, nullptr);
                std::string bad =
                    p ? check(p, vocabs[jobs[i].vi], r.toks, !no_check) : "does not compile";
                gm_program_free(p);
                if (!bad.empty()) {
                    failed = true;
                    std::fprintf(stderr, "WRONG MASK: %s over %s: %s\n", r.c->name.c_str(),
                                 VOCABS[jobs[i].vi].label, bad.c_str());
                }
            }
        };
        std::vector<std::thread> pool;
        for (long t = 0; t < threads; t++) pool.emplace_back(run);
        for (auto &t : pool) t.join();
        if (failed) return 1;
        if (!no_check)
            std::printf("checked every mask of %zu documents against replay (%.0f s)\n",
                        jobs.size(), since_us(t0) / 1e6);
    }

    std::deque<Row> rows; // the benchmarks refer to their rows by address
    for (size_t vi = 0; vi < vocabs.size(); vi++) {
        const gm_vocab *v = vocabs[vi];
        std::string vl = VOCABS[vi].label;
        for (const Ready &r : ready_work[vi]) {
            rows.push_back({vl + "/" + r.c->name, {}});
            Row *row = &rows.back();
            benchmark::RegisterBenchmark(("cold/" + row->label).c_str(),
                                         [&r, v, row](benchmark::State &st) {
                                             for (auto _ : st)
                                                 if (!cold_pass(*r.c, v, r.toks, row->st))
                                                     st.SkipWithError("a token was refused");
                                         })
                ->Iterations(passes)
                ->Unit(benchmark::kMillisecond);
        }
        if (!ready_corpus[vi].empty()) {
            rows.push_back({vl + "/corpus", {}});
            Row *row = &rows.back();
            const std::vector<Ready> *rc = &ready_corpus[vi];
            benchmark::RegisterBenchmark(("cold/" + row->label).c_str(),
                                         [rc, v, row](benchmark::State &st) {
                                             for (auto _ : st)
                                                 for (const Ready &r : *rc) {
                                                     if (!cold_pass(*r.c, v, r.toks, row->st))
                                                         st.SkipWithError("a token was refused");
                                                     row->st.schemas++;
                                                 }
                                         })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCold passes (fresh translation, compile, index and matcher per pass), one "
                "thread; mask figures exclude the first mask, which is in 'first' (translation to "
                "first fill) and 'fill1' (the first fill alone)\n");
    std::printf("%-24s %8s %9s %8s %9s %9s %10s %10s %10s %9s %9s\n", "workload", "masks", "avg_us",
                "p50_us", "p99_us", "max_us", "first_p50", "first_p99", "fill1_p99", "index_MB",
                "match_MB");
    for (size_t vi = 0; vi < vocabs.size(); vi++) {
        std::string vl = VOCABS[vi].label;
        Row pooled{vl + "/workloads(pooled)", {}};
        for (Row &r : rows)
            if (r.label.rfind(vl + "/", 0) == 0) {
                print_row(r);
                if (r.label != vl + "/corpus") {
                    pooled.st.mask_us.insert(pooled.st.mask_us.end(), r.st.mask_us.begin(),
                                             r.st.mask_us.end());
                    pooled.st.first_us.insert(pooled.st.first_us.end(), r.st.first_us.begin(),
                                              r.st.first_us.end());
                    pooled.st.first_fill_us.insert(pooled.st.first_fill_us.end(),
                                                   r.st.first_fill_us.begin(),
                                                   r.st.first_fill_us.end());
                    pooled.st.index_bytes = std::max(pooled.st.index_bytes, r.st.index_bytes);
                    pooled.st.matcher_bytes = std::max(pooled.st.matcher_bytes, r.st.matcher_bytes);
                }
            }
        print_row(pooled);
    }
    for (Row &r : rows) {
        std::vector<Stats::Slow> &sl = r.st.slow;
        if (slowest <= 0 || sl.empty()) continue;
        std::sort(sl.begin(), sl.end(), [](const auto &a, const auto &b) { return a.us > b.us; });
        std::printf("\n%s: %zu masks over %.0f us, the slowest:\n", r.label.c_str(), sl.size(),
                    SLOW_US);
        for (size_t k = 0; k < sl.size() && k < static_cast<size_t>(slowest); k++)
            std::printf("%9.0f us  %s  after \"%s\"\n", sl[k].us, sl[k].at.c_str(),
                        sl[k].before.c_str());
    }
    for (size_t vi = 0; vi < vocabs.size(); vi++)
        std::printf("%s: %.2f MB of vocabulary, its unit tables included (%.2f MB at load)\n",
                    VOCABS[vi].label, gm_vocab_bytes(vocabs[vi]) / 1048576.0,
                    loaded_bytes[vi] / 1048576.0);
    for (gm_vocab *v : vocabs) gm_vocab_free(v);
    return 0;
}
