// The peers run on the same workloads: PCRE2 with JIT over equivalent regular expressions, as a
// whole-document match and as the per-prefix check a generator would need from it, and
// RapidJSON parsing with its schema validator.
#include "bench/bench.h"
#include "bench/workloads.h"

#if GRAMMASK_BENCH_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

#if GRAMMASK_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#endif

#include <memory>

namespace bench {
namespace {

#if GRAMMASK_BENCH_PCRE2

// Longest document whose every prefix is matched again (the per-prefix figure and its check).
constexpr size_t PREFIX_MAX = 16384;

// A compiled, JIT-translated pattern with its match data, ready for repeated matches.
struct regex {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    // The JIT's default 32 KiB stack is used up by a string of a few thousand bytes, whose
    // repetition of alternatives backtracks byte by byte; 64 MiB covers the long document.
    pcre2_jit_stack *stack = nullptr;
    pcre2_match_context *context = nullptr;

    explicit regex(const workload &w) {
        int errcode;
        PCRE2_SIZE erroff;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(w.regex.data()), w.regex.size(), 0,
                             &errcode, &erroff, nullptr);
        if (code == nullptr) wrong(w.name + ": the regular expression does not compile");
        if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) != 0)
            wrong(w.name + ": PCRE2 JIT is not available");
        md = pcre2_match_data_create_from_pattern(code, nullptr);
        stack = pcre2_jit_stack_create(32 << 10, 64 << 20, nullptr);
        context = pcre2_match_context_create(nullptr);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~regex() {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    regex(const regex &) = delete;
    regex &operator=(const regex &) = delete;

    int match(const std::string &s, size_t len, uint32_t options) const {
        return pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), len, 0, options, md,
                               context);
    }
    // A prefix is viable when the pattern could still match once more text comes.
    bool viable(const std::string &s, size_t len) const {
        const int rc = match(s, len, PCRE2_PARTIAL_HARD);
        return rc >= 0 || rc == PCRE2_ERROR_PARTIAL;
    }
};

void register_pcre2(const workload &w) {
    auto re = std::make_shared<regex>(w);
    const std::string &doc = w.document;
    if (re->match(doc, doc.size(), 0) < 0) wrong(w.name + ": the regex does not match");
    // Matching every prefix again costs the square of the length: only for short documents.
    const bool prefixes = doc.size() <= PREFIX_MAX;
    for (size_t k = 1; prefixes && k <= doc.size(); ++k)
        if (!re->viable(doc, k)) wrong(w.name + ": the regex refuses a prefix of the document");
    if (re->match(doc + "x", doc.size() + 1, 0) >= 0 || re->viable(doc + "x", doc.size() + 1))
        wrong(w.name + ": the regex takes a byte after the document");
    const double bytes = static_cast<double>(doc.size());

    add("pcre2_whole/" + w.name, bytes, [re, &doc, bytes](benchmark::State &st) {
        for (auto _ : st) {
            const int rc = re->match(doc, doc.size(), 0);
            benchmark::DoNotOptimize(rc);
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });

    if (!prefixes) return;
    // No incremental state: after each byte the whole prefix is matched again.
    add("pcre2_prefix/" + w.name, bytes, [re, &doc, bytes](benchmark::State &st) {
        for (auto _ : st) {
            bool all = true;
            for (size_t k = 1; k <= doc.size(); ++k) all &= re->viable(doc, k);
            benchmark::DoNotOptimize(all);
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });
}

#endif

#if GRAMMASK_BENCH_RAPIDJSON

// A schema compiled once, with one validator reused across documents.
struct validator {
    rapidjson::Document schema_json;
    std::unique_ptr<rapidjson::SchemaDocument> schema;
    std::unique_ptr<rapidjson::SchemaValidator> v;

    explicit validator(const workload &w) {
        if (schema_json.Parse(w.peer_schema.c_str()).HasParseError())
            wrong(w.name + ": RapidJSON cannot read the schema");
        schema = std::make_unique<rapidjson::SchemaDocument>(schema_json);
        v = std::make_unique<rapidjson::SchemaValidator>(*schema);
    }
    // One pass: the reader drives the validator directly, so no document tree is built.
    bool valid(const std::string &doc) {
        v->Reset();
        rapidjson::Reader reader;
        rapidjson::StringStream in(doc.c_str());
        return !reader.Parse(in, *v).IsError() && v->IsValid();
    }
};

void register_rapidjson(const workload &w) {
    auto val = std::make_shared<validator>(w);
    const std::string &doc = w.document;
    if (!val->valid(doc)) wrong(w.name + ": RapidJSON does not validate the document");
    if (val->valid(doc + "x")) wrong(w.name + ": RapidJSON takes a byte after the document");
    const double bytes = static_cast<double>(doc.size());

    add("rapidjson/" + w.name, bytes, [val, &doc, bytes](benchmark::State &st) {
        for (auto _ : st) {
            const bool ok = val->valid(doc);
            benchmark::DoNotOptimize(ok);
        }
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
    });
}

#endif

} // namespace

void register_peers(const workload &w) {
#if GRAMMASK_BENCH_PCRE2
    register_pcre2(w);
#endif
#if GRAMMASK_BENCH_RAPIDJSON
    register_rapidjson(w);
#endif
    (void)w;
}

std::vector<std::string> skipped_peers() {
    std::vector<std::string> out;
#if !GRAMMASK_BENCH_PCRE2
    out.push_back("PCRE2 (libpcre2-dev was not found when the benchmarks were configured)");
#endif
#if !GRAMMASK_BENCH_RAPIDJSON
    out.push_back("RapidJSON (rapidjson-dev was not found when the benchmarks were configured)");
#endif
    return out;
}

} // namespace bench
