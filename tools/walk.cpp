// The walks of the tool's text on both recognisers (see walk.h).
#include "tools/walk.h"
#include "tools/render.h"
#include "tools/stop.h"

#include <string_view>

namespace cli {

namespace {

// Steps a text byte by byte through one of two recognisers, the engine or the fixed one, behind
// one set of calls. The main helpers come in pairs, one for each recogniser, and Walk picks
// between them by whether s is set. Starting checks that the recogniser is live before any byte;
// feeding moves it and throws Stop at the first byte that is refused or meets a limit. Asking what
// is admissible reads the position reached, while forced runs are explored on a copy or fork, so
// the walk itself stays where it was.
std::string limits_text() {
    return "(" + std::to_string(GR_MAX_STACKS) + " stacks, " + std::to_string(GR_MAX_FRAMES) +
           " frames, " + std::to_string(GR_MAX_EXPAND) + " nested expansions)";
}

std::unique_ptr<gr_state> start(const gr_grammar &g, const std::string &grammar_shown) {
    auto s = std::make_unique<gr_state>();
    gr_state_init(s.get(), &g);
    if (!s->live)
        throw Stop{exit_unusable, grammar_shown +
                                      ": recogniser limits reached before the first byte " +
                                      limits_text() + "\n"};
    return s;
}

Admissible admissible(const gr_state &s) {
    Admissible a;
    a.count = gr_admissible(&s, a.mask, &a.can_end);
    return a;
}

// Feeds every byte of the text; a refused byte or a state that dies ends the run with a
// diagnostic at that byte.
Fed feed(gr_state &s, Source &text) {
    Fed fed;
    // An alias of the result's end, advanced only after a byte is accepted, so a diagnostic gives
    // the offending byte's own position.
    Position &at = fed.end;
    for (auto chunk = text.next(); !chunk.empty(); chunk = text.next()) {
        for (const uint8_t b : chunk) {
            const int r = gr_accept(&s, b);
            // The expectation is read from s after the refusal, so it relies on a refused byte
            // leaving the state unchanged.
            if (r == 0)
                throw Stop{exit_refused, located(text.shown(), at,
                                                 "unexpected " + show_byte(b) + ", expected " +
                                                     expectation(admissible(s)))};
            if (r < 0)
                throw Stop{exit_refused,
                           located(text.shown(), at,
                                   "recogniser limits reached at " + show_byte(b) + " " +
                                       limits_text() +
                                       "; long strings, runs of whitespace and long arrays "
                                       "reach them after about sixty repetitions")};
            at.advance(b);
            ++fed.bytes;
        }
    }
    return fed;
}

// The whole forced continuation. gr_forced answers at most one buffer at a time, so a run that
// fills the buffer is stepped past on a copy and asked again.
std::string forced_run(const gr_state &s) {
    auto probe = std::make_unique<gr_state>(s);
    std::string run;
    char buf[256];
    for (;;) {
        // A run of 600 bytes comes as 256, 256 and 88; a run of exactly 256 needs a second call
        // that answers 0. Only a short answer ends the loop.
        const int n = gr_forced(probe.get(), buf, int(sizeof buf));
        run.append(buf, size_t(n));
        if (n < int(sizeof buf)) return run;
        for (const char c : std::string_view(buf, size_t(n))) gr_accept(probe.get(), uint8_t(c));
    }
}

// A limit in words: which one, and its value with the default options.
std::string limit_text(int status) {
    // The values are read from fresh default options, not from a matcher, so they fit only while
    // start_engine passes no options of its own.
    gm_matcher_options o;
    gm_matcher_options_init(&o);
    std::string value;
    switch (status) {
    case GM_DEAD_DEPTH: value = std::to_string(o.max_depth) + " frames"; break;
    case GM_DEAD_STACKS: value = std::to_string(o.max_stacks) + " stacks"; break;
    case GM_DEAD_WORK: value = std::to_string(o.work_bound) + " steps"; break;
    // Any other status is shown with the cache limit, shifted from bytes to whole MiB: 67108864
    // prints as 64.
    default: value = std::to_string(o.cache_bytes >> 20) + " MiB"; break;
    }
    return std::string(gm_status_text(status)) + " (" + value + ")";
}

Matcher start_engine(const gm_program *p, const std::string &grammar_shown) {
    gm_error err;
    Matcher m(gm_matcher_new(p, nullptr, &err));
    if (!m) throw Stop{exit_unusable, "grammask: " + std::string(err.message) + "\n"};
    if (gm_status(m.get()) != GM_LIVE)
        throw Stop{exit_limit, grammar_shown + ": " + limit_text(gm_status(m.get())) +
                                   " reached before the first byte\n"};
    return m;
}

Admissible admissible(const gm_matcher *m) {
    Admissible a;
    a.count = gm_admissible(m, a.mask, &a.can_end);
    return a;
}

Fed feed(gm_matcher *m, Source &text, std::string *keep = nullptr) {
    Fed fed;
    Position &at = fed.end;
    for (auto chunk = text.next(); !chunk.empty(); chunk = text.next()) {
        // Kept a whole chunk at a time before its bytes are tried, so after a throw keep may hold
        // bytes past the refused one.
        if (keep) keep->append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
        for (const uint8_t b : chunk) {
            const int r = gm_accept(m, b);
            if (r == 0)
                throw Stop{exit_refused, located(text.shown(), at,
                                                 "unexpected " + show_byte(b) + ", expected " +
                                                     expectation(admissible(m)))};
            if (r < 0)
                throw Stop{exit_limit,
                           located(text.shown(), at,
                                   limit_text(gm_status(m)) + " reached at " + show_byte(b))};
            at.advance(b);
            ++fed.bytes;
        }
    }
    return fed;
}

// The whole forced continuation, a buffer at a time, stepping a fork past each full buffer; at
// most forced_max bytes, and *cut tells whether it went on.
std::string forced_run(gm_matcher *m, bool *cut) {
    Matcher probe(gm_matcher_fork(m));
    if (!probe) throw Stop{exit_unusable, "grammask: out of memory\n"};
    std::string run;
    char buf[256];
    *cut = false;
    for (;;) {
        const size_t n = gm_forced(probe.get(), buf, sizeof buf);
        run.append(buf, n);
        // A run the cache cannot hold kills the probe rather than end short.
        if (gm_status(probe.get()) != GM_LIVE)
            throw Stop{exit_limit, "grammask: the forced run reaches the " +
                                       limit_text(gm_status(probe.get())) + "\n"};
        if (n < sizeof buf) return run;
        // forced_max is 4096 full buffers, so the cut falls on exactly that size; a buffer size
        // that does not divide it would overshoot.
        if (run.size() >= forced_max) {
            *cut = true;
            return run;
        }
        if (gm_accept_bytes(probe.get(), buf, n) != n)
            throw Stop{exit_limit, "grammask: the forced run reaches the " +
                                       limit_text(gm_status(probe.get())) + "\n"};
    }
}

} // namespace

std::string expectation(const Admissible &a) {
    std::string bytes;
    // A single byte is found by scanning the mask, and several are rendered as a class. A count of
    // 0 leaves bytes empty, which selects the end of input or nothing wording.
    if (a.count == 1) {
        for (int b = 0; b < 256; ++b)
            if (in_set(a.mask, b)) bytes = show_byte(uint8_t(b));
    } else if (a.count > 1) {
        bytes = "one of " + render_class(a.mask);
    }
    if (bytes.empty()) return a.can_end ? "end of input" : "nothing (no byte can follow)";
    return a.can_end ? bytes + " or end of input" : bytes;
}

Walk::Walk(const Options &o) {
    // Only one recogniser is set up, g with s or p with m. The methods below test s, so it must
    // stay null for the engine.
    if (o.fixed) {
        g = compile(o.grammar, o.from_schema, o.mode);
        s = start(*g, shown_name(o.grammar));
    } else {
        p = compile_engine(o.grammar, o.from_schema, o.mode);
        m = start_engine(p.get(), shown_name(o.grammar));
    }
}

Fed Walk::feed(Source &text, std::string *keep) {
    // The cli:: qualifier is needed: inside a member, plain feed finds Walk::feed, which hides the
    // free functions. The fixed path ignores keep.
    return s ? cli::feed(*s, text) : cli::feed(m.get(), text, keep);
}

Admissible Walk::admissible() const {
    return s ? cli::admissible(*s) : cli::admissible(m.get());
}

// cut must not be null: it is cleared here for both paths, since the fixed recogniser's run has no
// way to set it.
std::string Walk::forced(bool *cut) {
    *cut = false;
    return s ? forced_run(*s) : forced_run(m.get(), cut);
}

} // namespace cli
