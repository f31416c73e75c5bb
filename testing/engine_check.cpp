// The engine's differential checks; see engine_check.h.
#include "testing/engine_check.h"

#include "engine/program_internal.h"
#include "grammar/grammar.h"
#include "testing/earley.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Unpacks a mask that keeps byte b at bit b & 7 of mask[b >> 3], so that sets can be compared,
// counted and indexed directly.
std::bitset<256> bits(const uint8_t mask[32]) {
    std::bitset<256> out;
    for (int b = 0; b < 256; ++b) out[b] = (mask[b >> 3] >> (b & 7)) & 1;
    return out;
}

// Text made printable for messages. The backslash is escaped as well, so a \x0a in the output
// always stands for one byte and not for four typed characters.
std::string show(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Whether a run of identifier characters (anywhere, even in a literal) passes 63 bytes.
bool long_name(const std::string &text) {
    size_t run = 0;
    for (unsigned char c : text) {
        const bool ident = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        // Any other character starts the count again, so 63 in a row pass and the 64th answers
        // true.
        run = ident ? run + 1 : 0;
        if (run > 63) return true;
    }
    return false;
}

// Messages of gr_parse that come from its own caps, which the engine does not have.
bool core_cap(const char *msg) {
    return std::strcmp(msg, "too many rules") == 0 ||
           std::strcmp(msg, "grammar is too large") == 0 ||
           std::strcmp(msg, "groups are nested too deeply") == 0;
}

// The program's rules, alternatives and elements against gr_parse's record.
std::string same_structure(const gr_grammar &g, const gm_program *p) {
    if (p->nrules != static_cast<uint32_t>(g.nrules)) return "rule count differs";
    if (p->root != static_cast<uint32_t>(g.root_rule)) return "root differs";
    for (int r = 0; r < g.nrules; ++r) {
        const gm_rule &pr = p->rules[r];
        if (pr.nalts != static_cast<uint32_t>(g.rules[r].nalts))
            return "alternatives differ in rule " + std::string(g.rules[r].name);
        if (std::string(p->names + pr.name, pr.name_len) != g.rules[r].name)
            return "name differs for rule " + std::string(g.rules[r].name);
        for (int a = 0; a < g.rules[r].nalts; ++a) {
            const gr_alt &alt = g.rules[r].alts[a];
            const uint32_t start = p->alt_start[pr.first_alt + a];
            // Runs one step past the last element to reach the program's end marker, whose owner
            // is checked like that of the others. An empty alternative consists of that marker
            // alone.
            for (int k = 0; k <= alt.nelems; ++k) {
                const gm_elem &e = p->elems[start + k];
                if (gm__pos_rule(p, start + k) != static_cast<uint32_t>(r) ||
                    gm__pos_alt(p, start + k) != static_cast<uint32_t>(a))
                    return "position owner wrong in rule " + std::string(g.rules[r].name);
                if (k == alt.nelems) {
                    if (e.op != GM_OP_END) return "alternative too long";
                    break;
                }
                const gr_elem &ge = alt.elems[k];
                if (ge.kind == GR_ELEM_SET) {
                    if (e.op != GM_OP_SET || std::memcmp(p->sets[e.arg], ge.set, 32) != 0)
                        return "byte set differs in rule " + std::string(g.rules[r].name);
                } else {
                    // A reference in last place must be compiled as a tail call, any other as a
                    // plain call: in a ::= b c, b is GM_OP_CALL and c is GM_OP_TAIL. The same
                    // reference followed by a byte set is a call again.
                    const gm_op want = k + 1 == alt.nelems ? GM_OP_TAIL : GM_OP_CALL;
                    if (e.op != want || e.arg != static_cast<uint32_t>(ge.rule))
                        return "reference differs in rule " + std::string(g.rules[r].name);
                }
            }
        }
    }
    return "";
}

// One walk over one grammar. text holds the bytes walked so far, for messages and for replay;
// fault keeps the first disagreement, and stays empty while all answers agree.
struct walker {
    const engine_check_options &o;
    engine_check_stats &st;
    const gm_program *p;
    const gr_grammar &g;
    std::string text;
    std::string fault;

    // Returns false so that a check can report and leave in one statement. Later calls keep the
    // first fault, which is nearest to the cause.
    bool fail(const std::string &what) {
        if (fault.empty()) fault = what + " after '" + show(text) + "'";
        return false;
    }

    // Every byte on a copy: accepted exactly when admissible, and a refused byte changes
    // nothing.
    bool all_bytes(gm_matcher *m, gm_matcher *copy, const std::bitset<256> &mask) {
        const std::vector<uint32_t> before = engine_snapshot(m);
        for (int b = 0; b < 256; ++b) {
            // The copy is renewed for every byte, so each is tried from the same state and m
            // itself never moves.
            gm_matcher_copy(copy, m);
            const int rc = gm_accept(copy, static_cast<uint8_t>(b));
            // Only 0 is a refusal. An admissible byte that stops at a limit answers -1 and passes,
            // while any nonzero answer for a byte outside the mask is a fault.
            if (rc == 0 && mask[b])
                return fail("admissible byte " + std::to_string(b) + " refused");
            if (rc != 0 && !mask[b])
                return fail("byte " + std::to_string(b) + " taken, not admissible");
            if (rc == 0 && engine_snapshot(copy) != before)
                return fail("refused byte changed the state");
        }
        return true;
    }

    // The shortest end: valid, and empty exactly when the text may end.
    bool shortest_end(gm_matcher *m, gm_matcher *copy, bool can_end) {
        char buf[2048];
        const long n = gm_shortest_end(m, buf, sizeof buf);
        if (can_end != (n == 0)) return fail("shortest end and can-end disagree");
        // Zero has already been matched against can_end, and a negative result gives no bytes to
        // try.
        if (n <= 0) return true;
        gm_matcher_copy(copy, m);
        const size_t took = gm_accept_bytes(copy, buf, static_cast<size_t>(n));
        if (gm_status(copy) != GM_LIVE) return true; // a limit on the way proves nothing
        if (took != static_cast<size_t>(n) || !gm_can_end(copy))
            return fail("shortest end '" + show(std::string(buf, n)) + "' does not end the text");
        return true;
    }

    // The forced run of the engine against the fixed recogniser's: equal, except that the
    // fixed one may stop early where its copy reaches a limit.
    bool forced(gm_matcher *m, const gr_state &s) {
        // Both runs are asked from the same position. With k = 3 and n = 5, the first three bytes
        // must match and the fixed recogniser must answer -1 to a[3]; with n = 3 and k = 5 the
        // check fails.
        char a[256], b[256];
        const size_t n = gm_forced(m, a, sizeof a);
        const int k = gr_forced(&s, b, sizeof b);
        if (gm_status(m) == GM_DEAD_CACHE) {
            // Cut short where the cache could not hold the run, and said so: what it found
            // agrees as far as both go, and the matcher revives where it stood.
            const size_t both = std::min(n, static_cast<size_t>(k));
            if (std::memcmp(a, b, both) != 0) return fail("forced bytes differ");
            // Rolling back by 0 bytes undoes no text and only brings the matcher back to life, so
            // the walk can go on with it.
            return gm_rollback(m, 0) == 0 || fail("no revival after a forced run");
        }
        if (n < static_cast<size_t>(k) || std::memcmp(a, b, k) != 0)
            return fail("forced bytes differ");
        if (n == static_cast<size_t>(k)) return true;
        // Works on a copy, because the state passed in still has to follow the main walk.
        auto copy = std::make_unique<gr_state>(s);
        for (int i = 0; i < k; ++i) gr_accept(copy.get(), static_cast<uint8_t>(b[i]));
        if (gr_accept(copy.get(), static_cast<uint8_t>(a[k])) != -1)
            return fail("forced run longer than the fixed recogniser's");
        return true;
    }

    // A fork and a rollback against replay from the start.
    bool replay(gm_matcher *m, size_t back) {
        // The rollback is done on the fork, so m keeps its position and its history whatever the
        // outcome.
        gm_matcher *f = gm_matcher_fork(m);
        if (f == nullptr) return fail("fork failed");
        bool ok = engine_snapshot(f) == engine_snapshot(m);
        if (!ok) fail("fork differs from its origin");
        // Where the history is shorter than back, only the fork itself is compared.
        if (ok && back <= gm_history_len(m)) {
            ok = gm_rollback(f, back) == 0;
            gm_matcher *fresh = gm_matcher_new(p, o.matcher, nullptr);
            // The fresh matcher gets the text less its last back bytes, which is where the
            // rolled-back fork should stand.
            gm_accept_bytes(fresh, text.data(), text.size() - back);
            if (!ok || engine_snapshot(f) != engine_snapshot(fresh))
                ok = fail("rollback differs from replay");
            gm_matcher_free(fresh);
        }
        gm_matcher_free(f);
        return ok;
    }

    // Each turn first compares all the answers at the current position, then takes one byte.
    // Faults leave the loop through ok or break, never by a return, so both matchers are freed at
    // the bottom.
    bool run(const uint8_t *choices, size_t n) {
        gm_matcher *m = gm_matcher_new(p, o.matcher, nullptr);
        gm_matcher *copy = gm_matcher_fork(m);
        auto s = std::make_unique<gr_state>();
        gr_state_init(s.get(), &g);
        earley chart(g);
        // Once false this stays false: after the fixed recogniser reaches a limit it no longer
        // follows the text, and the chart carries on without it.
        bool fixed_live = s->live != 0;
        bool ok = true;
        for (size_t i = 0; ok; ++i) {
            uint8_t mask[32];
            int can_end = -1;
            const int count = gm_admissible(m, mask, &can_end);
            const std::bitset<256> set = bits(mask);
            if (count != static_cast<int>(set.count())) ok = fail("count differs from the mask");
            // A matcher stopped by a limit has no more answers to compare, so the walk ends here
            // without a fault.
            if (ok && gm_status(m) != GM_LIVE) break;
            if (ok && fixed_live) {
                uint8_t fmask[32];
                int fend = -1;
                gr_admissible(s.get(), fmask, &fend);
                if (bits(fmask) != set)
                    ok = fail("admissible set differs from the fixed recogniser");
                else if (fend != can_end)
                    ok = fail("can-end differs from the fixed recogniser");
                else
                    ok = forced(m, *s);
                st.fixed_steps++;
            }
            // Decided before the byte is taken, so at exactly earley_max bytes the chart is still
            // compared and fed once more. The text never shrinks in this walk, so a chart left
            // behind is not consulted again.
            const bool charted = text.size() <= o.earley_max;
            if (ok && charted) {
                if (chart.admissible() != set)
                    ok = fail("admissible set differs from the chart");
                else if (chart.can_end() != (can_end == 1))
                    ok = fail("can-end differs from the chart");
                st.earley_steps++;
                if (!fixed_live) st.beyond++;
            }
            if (ok && o.all_bytes) ok = all_bytes(m, copy, set);
            if (ok) ok = shortest_end(m, copy, can_end == 1);
            // Every seventh turn, as a replay goes over the whole text. The distance varies with
            // i: 4 bytes back at i = 3, 1 at i = 10, 3 at i = 17.
            if (ok && i % 7 == 3) ok = replay(m, 1 + i % 5);
            // Leaving only here, after the checks, means the position after the last choice is
            // compared too, and choices[n] is never read.
            if (!ok || i == n) break;
            // The next byte: mostly one of the admissible ones, sometimes any.
            uint8_t b = choices[i];
            // Choices below 224 pick by rank among the admissible bytes: 200 with a count of 3
            // gives k = 2, the third one in byte order. The other 32 values are fed as they are,
            // to exercise refusals.
            if (count > 0 && b < 224) {
                int k = b % count;
                for (int v = 0; v < 256; ++v)
                    if (set[v] && k-- == 0) {
                        b = static_cast<uint8_t>(v);
                        break;
                    }
            }
            const std::vector<uint32_t> before = engine_snapshot(m);
            const int rc = gm_accept(m, b);
            if (rc == 0 && engine_snapshot(m) != before)
                ok = fail("refused byte changed the state");
            if (rc == -1 && engine_snapshot(m) != before)
                ok = fail("byte at a limit changed the state");
            if (rc != 0) text += static_cast<char>(b);
            if (ok && fixed_live) {
                const int frc = gr_accept(s.get(), b);
                // Reaching a limit is no disagreement; it only retires the fixed recogniser from
                // later steps.
                if (frc == -1)
                    fixed_live = false;
                else if (frc != rc)
                    ok = fail("accept differs from the fixed recogniser");
            }
            // A byte stopped at a limit did not move the engine, so feeding it to the chart would
            // put the two at different positions.
            if (ok && charted && rc != -1) {
                const bool took = chart.feed(b);
                if (took != (rc == 1)) ok = fail("accept differs from the chart");
            }
            // Nothing can follow this text, so further choices would only be refused again.
            if (rc == 0 && count == 0) break;
        }
        gm_matcher_free(copy);
        gm_matcher_free(m);
        return ok;
    }
};

} // namespace

std::vector<uint32_t> engine_snapshot(const gm_matcher *m) {
    // Stacks read into one flat array, then sorted through an index of their starts: no
    // allocation per stack, which a walk that checks all 256 bytes at every step would feel.
    std::vector<uint32_t> flat;
    std::vector<std::pair<uint32_t, uint32_t>> spans; // start, length in flat
    for (uint32_t i = 0; i < gm__stack_count(m); ++i) {
        const auto start = static_cast<uint32_t>(flat.size());
        // Reads a stack from its top down to the bottom marker, which is not recorded itself.
        for (uint32_t n = gm__stack_top(m, i); n != GM_NODE_BOTTOM; n = gm__node_below(m, n))
            flat.push_back(gm__node_pos(m, n));
        spans.emplace_back(start, static_cast<uint32_t>(flat.size()) - start);
    }
    // Sorting takes away the order in which the matcher happens to hold its stacks. Stacks 5 2 and
    // 3, in either order, come out as 3, UINT32_MAX, 5, 2, UINT32_MAX and then the can-end flag.
    std::sort(spans.begin(), spans.end(), [&](const auto &a, const auto &b) {
        return std::lexicographical_compare(
            flat.begin() + a.first, flat.begin() + a.first + a.second, flat.begin() + b.first,
            flat.begin() + b.first + b.second);
    });
    std::vector<uint32_t> out;
    // The exact size: every position, one terminator per stack and the final flag.
    out.reserve(flat.size() + spans.size() + 1);
    for (const auto &[start, len] : spans) {
        out.insert(out.end(), flat.begin() + start, flat.begin() + start + len);
        out.push_back(UINT32_MAX);
    }
    out.push_back(gm_can_end(m) ? 1 : 0);
    return out;
}

std::string engine_dump(const gm_matcher *m) {
    const std::vector<uint32_t> s = engine_snapshot(m);
    std::string out;
    // Stops before the last entry, which is the can-end flag and not a position. The snapshot
    // always has that entry, so s.back() is valid even without stacks.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        out += s[i] == UINT32_MAX ? std::string("\n") : std::to_string(s[i]) + " ";
    if (s.back() == 1) out += "end\n";
    return out;
}

// Compiles with the engine, parses with gr_parse, and walks only when both accept and their
// structures agree. Otherwise the two refusals are compared with each other.
std::string engine_check(const std::string &grammar, const uint8_t *choices, size_t n,
                         const engine_check_options &o, engine_check_stats *stats) {
    engine_check_stats local;
    engine_check_stats &st = stats != nullptr ? *stats : local;
    gm_error err;
    gm_program *p = gm_compile(grammar.data(), grammar.size(), nullptr, &err);
    // A failed compile must carry an error code and an offset within the text; an offset equal to
    // the size, just past the last byte, is allowed.
    if (p == nullptr && (err.offset > grammar.size() || err.code == GM_OK))
        return "compile error without a place";
    // gr_parse reads up to a NUL, and cuts names to 63 characters where the engine keeps them
    // whole: only texts without either are compared.
    if (grammar.find('\0') != std::string::npos || long_name(grammar)) {
        gm_program_free(p);
        return "";
    }
    auto g = std::make_unique<gr_grammar>();
    const int rc = gr_parse(g.get(), grammar.c_str());
    std::string fault;
    if (rc != 0) {
        // A refusal by one of gr_parse's own caps says nothing about the engine, so it is a fault
        // neither when the engine compiled the text nor when its message differs.
        if (p != nullptr && !core_cap(g->err))
            fault = std::string("engine compiled what gr_parse refused: ") + g->err;
        else if (p == nullptr && !core_cap(g->err) && std::strcmp(err.message, g->err) != 0)
            fault = std::string("message '") + err.message + "' instead of '" + g->err + "'";
    } else if (p == nullptr) {
        // Left recursion is the one reason for which the engine may refuse a grammar that gr_parse
        // accepts.
        if (err.code != GM_E_LEFT_RECURSION) fault = std::string("engine refused: ") + err.message;
        st.refused_compile++;
    } else {
        fault = same_structure(*g, p);
        // A walk over a program already known to differ would only report consequences of that
        // difference.
        if (fault.empty()) {
            walker w{o, st, p, *g, "", ""};
            // The result of run() is not needed, since each failed check leaves its message in
            // w.fault.
            w.run(choices, n);
            fault = w.fault;
        }
    }
    gr_free(g.get());
    gm_program_free(p);
    return fault;
}
