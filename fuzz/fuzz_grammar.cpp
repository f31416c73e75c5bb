// Fuzz target: grammar text through gr_parse, then a recogniser walk.
//
// The input is a grammar text, a NUL byte, and the bytes to feed. A grammar
// that compiles must meet the record's invariants; a state is then started and
// stepped through the bytes, and after every step the state's invariants, the
// result codes, the queries and a plain second recogniser must all agree.
#include "testing/plain_matcher.h"
#include "testing/invariants.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "fuzz_grammar: %s\n", what.c_str());
    std::abort();
}

void check(bool ok, const char *what) {
    if (!ok) fault(what);
}

bool starts_with(const char *s, const char *prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool ends_with(const char *s, const char *suffix) {
    size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// Every message gr_parse can leave; the quoted parts vary.
bool known_message(const char *m) {
    static const char *const fixed[] = {
        "too many rules",
        "out of memory",
        "grammar is too large",
        "groups are nested too deeply",
        "missing ')'",
        "unexpected ')'",
        "missing 'root' rule",
        "unterminated literal",
        "invalid escape in literal",
        "unterminated character class",
        "invalid escape in character class",
    };
    for (const char *f : fixed)
        if (std::strcmp(m, f) == 0) return true;
    // A quoted byte or name may be cut off by the 159-character bound.
    static const char *const quoting[] = {"expected a rule, found '", "expected '::=' after '",
                                          "duplicate rule '", "unexpected character '"};
    for (const char *q : quoting)
        if (starts_with(m, q)) return true;
    return starts_with(m, "rule '") && ends_with(m, "' is used but never defined");
}

// The byte run gr_forced promised must be exactly the run of single choices.
void check_forced_run(const gr_state &s, const char *out, int n, int cap) {
    auto copy = std::make_unique<gr_state>(s);
    for (int i = 0; i < n; i++) {
        uint8_t mask[32];
        int can_end = 0;
        check(gr_admissible(copy.get(), mask, &can_end) == 1 && can_end == 0,
              "forced byte where there was a choice");
        check((mask[static_cast<uint8_t>(out[i]) >> 3] >> (out[i] & 7)) & 1,
              "forced byte not admissible");
        check(gr_accept(copy.get(), static_cast<uint8_t>(out[i])) == 1, "forced byte refused");
    }
    if (n == cap || !copy->live) return;
    uint8_t mask[32];
    int can_end = 0;
    int count = gr_admissible(copy.get(), mask, &can_end);
    if (count != 1 || can_end) return;
    int b = 0;
    while (!((mask[b >> 3] >> (b & 7)) & 1)) b++;
    check(gr_accept(copy.get(), static_cast<uint8_t>(b)) != 1, "forced run stopped early");
}

// Room given to gr_forced at successive steps: the usual 256, none, and a few
// small ones that cut runs short.
const int kCaps[] = {256, 0, 1, 3, -1, 17, 2};

void check_queries(const gr_state &s, int step) {
    uint8_t mask[32];
    int can_end = -7;
    int count = gr_admissible(&s, mask, &can_end);
    int bits = 0;
    for (uint8_t m : mask) bits += std::popcount(m);
    check(count == bits, "admissible count differs from its mask");
    check(can_end == 0 || can_end == 1, "can_end not 0 or 1");

    const int cap = kCaps[step % (sizeof kCaps / sizeof kCaps[0])];
    const int room = cap > 0 ? cap : 0;
    // The canary covers the whole buffer: nothing from index n on may change.
    char out[256 + 16];
    std::memset(out, 0xA5, sizeof out);
    auto before = std::make_unique<gr_state>(s);
    int n = gr_forced(&s, out, cap);
    check(n >= 0 && n <= room, "forced count out of range");
    for (size_t i = static_cast<size_t>(n); i < sizeof out; i++)
        check(static_cast<uint8_t>(out[i]) == 0xA5, "gr_forced wrote past its count");
    check(same_state(*before, s), "gr_forced changed the state");
    if (!s.live) check(n == 0, "forced bytes from a dead state");
    if (n > 0) check_forced_run(s, out, n, cap);
}

void check_state(const gr_state &s) {
    if (!s.live) return;
    std::string f = state_faults(s);
    if (!f.empty()) fault("state: " + f);
}

void walk(const gr_grammar &g, const uint8_t *bytes, size_t n) {
    auto s = std::make_unique<gr_state>();
    auto plain = std::make_unique<gr_state>();
    auto before = std::make_unique<gr_state>();
    gr_state_init(s.get(), &g);
    check_state(*s);
    bool in_step = plain_init(plain.get(), &g, PLAIN_MAX_WORK) == plain_result::done;
    if (in_step) check(same_state(*s, *plain), "gr_state_init differs from the plain walk");
    check_queries(*s, 0);
    if (!s->live) return;

    for (size_t i = 0; i < n; i++) {
        uint8_t mask[32];
        int can_end = 0;
        gr_admissible(s.get(), mask, &can_end);
        const bool admitted = (mask[bytes[i] >> 3] >> (bytes[i] & 7)) & 1;
        *before = *s;
        const bool was_live = s->live;

        int rc = gr_accept(s.get(), bytes[i]);
        check(rc == 1 || rc == 0 || rc == -1, "gr_accept result not 1, 0 or -1");
        if (was_live) check(admitted == (rc != 0), "gr_accept disagrees with gr_admissible");
        if (rc == 1) check(s->live == 1, "accepted byte left the state dead");
        if (rc == 0) check(same_state(*before, *s), "refused byte changed the state");
        if (rc == -1) {
            check(s->live == 0, "-1 left the state live");
            before->live = 0;
            check(same_state(*before, *s), "failing byte changed the stacks");
        }
        check_state(*s);

        // The plain walk follows along; where it gives up, it restarts from
        // the library's state at the next step.
        if (!in_step) *plain = *before;
        int plain_rc = 0;
        in_step =
            plain_accept(plain.get(), bytes[i], &plain_rc, PLAIN_MAX_WORK) == plain_result::done;
        if (in_step) {
            check(rc == plain_rc, "gr_accept result differs from the plain walk");
            check(same_state(*s, *plain), "stacks differ from the plain walk");
        }
        check_queries(*s, static_cast<int>(i) + 1);
        // A dead state answers every later byte with -1; one more proves it.
        if (!s->live) {
            check(gr_accept(s.get(), bytes[i]) == -1, "dead state accepted a byte");
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The grammar is the text up to the first NUL (or all of it); gr_parse
    // reads a NUL-terminated string, so it gets a copy of its own.
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t text_len = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    std::string text(reinterpret_cast<const char *>(data), text_len);
    const uint8_t *rest = nul != nullptr ? nul + 1 : data + size;
    const size_t rest_len = static_cast<size_t>(data + size - rest);

    auto g = std::make_unique<gr_grammar>();
    int rc = gr_parse(g.get(), text.c_str());
    check(rc == 0 || rc == -1, "gr_parse result not 0 or -1");
    std::string f = record_faults(*g);
    if (!f.empty()) fault("record: " + f);
    if (rc == 0) {
        f = grammar_faults(*g);
        if (!f.empty()) fault("compiled grammar: " + f);
        walk(*g, rest, rest_len);
    } else {
        check(std::memchr(g->err, 0, sizeof g->err) != nullptr, "message not terminated");
        if (!known_message(g->err)) fault(std::string("unknown message: ") + g->err);
    }
    gr_free(g.get());
    check(g->nrules == 0, "gr_free left rules counted");
    return 0;
}
