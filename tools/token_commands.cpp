// The tool's token views over the public token API: the allowed tokens after a prefix, and the
// mask timings of a document.
#include "tools/token_commands.h"
#include "tokens/tokens.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace token_commands {

namespace {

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
    gm_vocab_error e{};
    Own<gm_vocab> v(gm_vocab_load(t.path.c_str(), &o, &e));
    if (!v) {
        std::string where =
            e.line ? ":" + std::to_string(e.line) + ":" + std::to_string(e.column) : "";
        throw std::runtime_error(t.path + where + ": " + e.message);
    }
    return v;
}

struct Session {
    Own<gm_vocab> v;
    Own<gm_token_index> ix;
    Own<gm_token_matcher> m;
    std::vector<uint32_t> mask;
    Session(const gm_program *p, const Tokenizer &tokenizer) : v(load(tokenizer)) {
        gm_error e{};
        ix.reset(gm_token_index_new(p, v.get(), nullptr, &e));
        if (ix) m.reset(gm_token_matcher_new(ix.get(), nullptr, &e));
        if (!m) throw std::runtime_error(std::string("token index: ") + e.message);
        mask.resize(gm_token_mask_words(ix.get()));
    }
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

} // namespace

std::string next_lines(const gm_program *p, const Tokenizer &tokenizer, const std::string &prefix) {
    Session s(p, tokenizer);
    if (gm_token_accept_text(s.m.get(), prefix.data(), prefix.size()) != 1)
        throw std::runtime_error("the prefix is not taken whole");
    long n = gm_token_fill_mask(s.m.get(), s.mask.data(), s.mask.size());
    uint32_t size = gm_vocab_size(s.v.get());
    std::string out = "tokens: " + std::to_string(n) + " of " + std::to_string(size) + " allowed\n";
    int shown = 0;
    for (uint32_t id = 0; id < size && shown < SHOWN; id++)
        if (s.allowed(id)) out += (shown++ ? ", " : "  e.g. ") + show(s.v.get(), id);
    if (shown) out += n > shown ? ", ...\n" : "\n";
    return out;
}

std::string mask_timings(const gm_program *p, const Tokenizer &tokenizer, const std::string &doc) {
    using clock = std::chrono::steady_clock;
    Session s(p, tokenizer);
    uint32_t size = gm_vocab_size(s.v.get());
    std::vector<double> us;
    size_t at = 0, tokens = 0;
    for (;;) {
        auto t0 = clock::now();
        gm_token_fill_mask(s.m.get(), s.mask.data(), s.mask.size());
        us.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
        if (at == doc.size()) break;
        uint32_t best = 0;
        size_t best_len = 0;
        for (uint32_t id = 0; id < size; id++) {
            size_t k;
            const char *b = gm_vocab_token_bytes(s.v.get(), id, &k);
            if (b && k > best_len && k <= doc.size() - at && s.allowed(id) &&
                doc.compare(at, k, b, k) == 0)
                best = id, best_len = k;
        }
        if (!best_len)
            throw std::runtime_error("no allowed token continues the document at byte " +
                                     std::to_string(at));
        gm_token_accept(s.m.get(), best);
        at += best_len;
        tokens++;
    }
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double x : us) sum += x;
    auto q = [&](double f) {
        return sorted[std::min(sorted.size() - 1, size_t(f * sorted.size()))];
    };
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu bytes in %zu tokens, %zu masks over %u ids\n"
                  "mask us: first %.1f, average %.1f, p50 %.1f, p99 %.1f, max %.1f\n"
                  "memory: %zu bytes (index and cache)\n",
                  doc.size(), tokens, us.size(), size, us[0], sum / us.size(), q(0.5), q(0.99),
                  sorted.back(), gm_token_index_bytes(s.ix.get()));
    return line;
}

} // namespace token_commands
