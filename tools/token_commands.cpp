// The tool's token views over the public token API: the allowed tokens after a prefix, and the
// cold mask statistics of a document.
#include "tools/token_commands.h"
#include "tokens/tokens.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace token_commands {

namespace {

// Applies a compiled program to a tokenizer's vocabulary, either listing tokens allowed after a
// text prefix or timing the masks along a whole document. Both paths load the vocabulary, build a
// token index from it and the program, then make a matcher, and a failure at any of these steps
// throws with the message to print. The matcher fills a bit mask of token ids for its current
// position; accepting text or a token moves it on, so the mask must be filled again before it is
// read for the new position. Owning pointers free the handles on every way out.
struct Del {
    void operator()(gm_vocab *v) const { gm_vocab_free(v); }
    void operator()(gm_token_index *x) const { gm_token_index_free(x); }
    void operator()(gm_token_matcher *m) const { gm_token_matcher_free(m); }
};
template <class T> using Own = std::unique_ptr<T, Del>;

// An end-of-text id given on the command line that spells text is refused: it would take that
// text out of every mask, and is most likely a wrong id.
Own<gm_vocab> load(const Tokenizer &t) {
    gm_vocab_options o;
    gm_vocab_options_init(&o);
    o.eos_ids = t.eos.data();
    o.n_eos = t.eos.size();
    o.size = t.size;
    o.refuse_text_eos = 1;
    gm_error e{};
    Own<gm_vocab> v(gm_vocab_load(t.path.c_str(), &o, &e));
    if (!v) {
        std::string where =
            e.line ? ":" + std::to_string(e.line) + ":" + std::to_string(e.column) : "";
        throw std::runtime_error(t.path + where + ": " + e.message);
    }
    return v;
}

// Member order matters: destruction runs in reverse, so the matcher goes before the index, and the
// index before the vocabulary it was made from.
struct Session {
    Own<gm_vocab> v;
    Own<gm_token_index> ix;
    Own<gm_token_matcher> m;
    std::vector<uint32_t> mask;
    Session(const gm_program *p, const Tokenizer &tokenizer) : v(load(tokenizer)) {
        gm_error e{};
        ix.reset(gm_token_index_new(p, v.get(), nullptr, &e));
        // If the index failed, m stays null too, so the one check below reports whichever step
        // wrote e.
        if (ix) m.reset(gm_token_matcher_new(ix.get(), nullptr, &e));
        if (!m) throw std::runtime_error(std::string("token index: ") + e.message);
        mask.resize(gm_token_mask_words(ix.get()));
    }
    // Each mask word holds 32 ids: id 37 is bit 5 of word 1. The answer means something only after
    // fill.
    bool allowed(uint32_t id) const { return mask[id >> 5] >> (id & 31) & 1; }
};

// A token as the tool shows it: its id and its bytes quoted, or <special>.
std::string show(const gm_vocab *v, uint32_t id) {
    size_t n;
    const char *b = gm_vocab_token_bytes(v, id, &n);
    std::string s = std::to_string(id) + " ";
    if (!b) {
        size_t ne;
        const uint32_t *eos = gm_vocab_eos(v, &ne);
        return s + (std::find(eos, eos + ne, id) != eos + ne ? "<end of text>" : "<special>");
    }
    s += '"';
    for (size_t i = 0; i < n; i++) {
        // Unsigned, because as a signed char a byte such as 0xc3 would be negative and pass the
        // control-byte test. Bytes from 0x80 up are copied raw, even part of a UTF-8 character.
        unsigned char c = static_cast<unsigned char>(b[i]);
        char buf[8];
        if (c == '"' || c == '\\')
            s += '\\', s += static_cast<char>(c);
        else if (c == '\n')
            s += "\\n";
        else if (c == '\t')
            s += "\\t";
        else if (c < 0x20 || c == 0x7f)
            std::snprintf(buf, sizeof buf, "\\x%02x", c), s += buf;
        else
            s += static_cast<char>(c);
    }
    return s + '"';
}

// Tokens listed by `next`.
constexpr int SHOWN = 8;

// The number of allowed tokens in a fresh mask; a fill that fails is a limit, never a count.
long fill(Session &s) {
    const long n = gm_token_fill_mask(s.m.get(), s.mask.data(), s.mask.size());
    if (n < 0)
        throw limit_reached(std::string("the mask reached a limit: ") +
                            gm_status_text(gm_token_status(s.m.get())));
    return n;
}

} // namespace

std::string next_lines(const gm_program *p, const Tokenizer &tokenizer, const std::string &prefix) {
    Session s(p, tokenizer);
    if (gm_token_accept_text(s.m.get(), prefix.data(), prefix.size()) != 1)
        throw std::runtime_error("the prefix is not taken whole");
    const long n = fill(s);
    uint32_t size = gm_vocab_size(s.v.get());
    std::string out = "tokens: " + std::to_string(n) + " of " + std::to_string(size) + " allowed\n";
    int shown = 0;
    // Ids are scanned upwards and the scan stops at the eighth hit, so the examples are the lowest
    // allowed ids.
    for (uint32_t id = 0; id < size && shown < SHOWN; id++)
        if (s.allowed(id)) out += (shown++ ? ", " : "  e.g. ") + show(s.v.get(), id);
    if (shown) out += n > shown ? ", ...\n" : "\n";
    return out;
}

std::string mask_timings(const gm_program *p, const Tokenizer &tokenizer, const std::string &doc,
                         double compile_ms) {
    using clock = std::chrono::steady_clock;
    auto ms_since = [](clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    clock::time_point t0 = clock::now();
    Own<gm_vocab> v = load(tokenizer);
    const double load_ms = ms_since(t0);
    // The cold path of a new schema: the index, a matcher, the first mask.
    gm_error e{};
    t0 = clock::now();
    Own<gm_token_index> ix(gm_token_index_new(p, v.get(), nullptr, &e));
    if (!ix) throw std::runtime_error(std::string("token index: ") + e.message);
    const double index_ms = ms_since(t0);
    // Read before any mask is filled, so that the growth by the end of the walk can be reported as
    // the mask cache.
    const size_t index_bytes = gm_token_index_bytes(ix.get());
    const clock::time_point matcher_t0 = clock::now();
    Own<gm_token_matcher> m(gm_token_matcher_new(ix.get(), nullptr, &e));
    if (!m) throw std::runtime_error(std::string("token index: ") + e.message);
    const double matcher_ms = ms_since(matcher_t0);
    std::vector<uint32_t> mask(gm_token_mask_words(ix.get()));
    const uint32_t size = gm_vocab_size(v.get());
    // Each token's bytes by its spelling, to find the longest allowed token the document
    // continues with among the few tokens that are prefixes of it.
    std::unordered_map<std::string_view, std::vector<uint32_t>> by_bytes;
    size_t longest = 0;
    for (uint32_t id = 0; id < size; id++) {
        size_t k;
        const char *b = gm_vocab_token_bytes(v.get(), id, &k);
        if (!b) continue;
        // The keys view the vocabulary's own bytes, so v must outlive the map. Ids that share a
        // spelling are all kept, since the mask may allow only some.
        by_bytes[std::string_view(b, k)].push_back(id);
        longest = std::max(longest, k);
    }
    std::vector<double> us;
    size_t at = 0, tokens = 0;
    // A mask is filled at every position including the document's end, so a finished walk has one
    // more mask than tokens, and even an empty document gives the statistics one sample.
    for (;;) {
        const clock::time_point f0 = clock::now();
        const long allowed = gm_token_fill_mask(m.get(), mask.data(), mask.size());
        us.push_back(std::chrono::duration<double, std::micro>(clock::now() - f0).count());
        if (allowed < 0)
            throw limit_reached(std::string("the mask at byte ") + std::to_string(at) +
                                " reached a limit: " + gm_status_text(gm_token_status(m.get())));
        if (at == doc.size()) break;
        uint32_t best = 0;
        size_t best_len = 0;
        // Lengths are tried downwards, so the first allowed hit is the longest. With spellings a
        // and ab before the text abd, ab is taken if the mask allows it, else a. The choice is
        // never revisited.
        for (size_t k = std::min(longest, doc.size() - at); k > 0 && !best_len; k--) {
            auto it = by_bytes.find(std::string_view(doc).substr(at, k));
            if (it == by_bytes.end()) continue;
            for (uint32_t id : it->second)
                if (mask[id >> 5] >> (id & 31) & 1) {
                    best = id, best_len = k;
                    break;
                }
        }
        if (!best_len)
            throw std::runtime_error("no allowed token continues the document at byte " +
                                     std::to_string(at));
        const int taken = gm_token_accept(m.get(), best);
        if (taken < 0)
            throw limit_reached("token " + std::to_string(best) + " at byte " + std::to_string(at) +
                                " reached a limit: " + gm_status_text(gm_token_status(m.get())));
        if (taken == 0)
            throw std::runtime_error("token " + std::to_string(best) + " of the mask refused");
        at += best_len;
        tokens++;
    }
    // Sorted as a copy, because us[0] must remain the first mask's time.
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double x : us) sum += x;
    // Picks a sample without interpolating: of 4 sorted samples, 0.5 gives index 2 and 0.99 gives
    // index 3. The clamp would keep f = 1 inside the array.
    auto q = [&](double f) {
        return sorted[std::min(sorted.size() - 1, size_t(f * sorted.size()))];
    };
    const size_t total = gm_token_index_bytes(ix.get());
    char line[1024];
    // us[0] is in microseconds, hence the division before it joins the millisecond sum; load_ms is
    // shown but left out of that sum.
    std::snprintf(line, sizeof line,
                  "%zu bytes in %zu tokens, %zu masks over %u ids\n"
                  "compile ms: %.2f (schema or grammar), index %.2f, matcher %.2f; vocabulary "
                  "load %.1f\n"
                  "first mask ms: %.2f (compile, index, matcher and the first mask)\n"
                  "mask us: first %.1f, average %.1f, p50 %.1f, p99 %.1f, max %.1f\n"
                  "memory: %zu bytes (index and cache): index %zu, mask cache %zu; program %zu, "
                  "vocabulary %zu\n",
                  doc.size(), tokens, us.size(), size, compile_ms, index_ms, matcher_ms, load_ms,
                  compile_ms + index_ms + matcher_ms + us[0] / 1000, us[0], sum / us.size(), q(0.5),
                  q(0.99), sorted.back(), total, index_bytes, total - index_bytes,
                  gm_program_bytes(p), gm_vocab_bytes(v.get()));
    return line;
}

} // namespace token_commands
