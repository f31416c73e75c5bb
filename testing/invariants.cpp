// Structural checks of grammar records and recogniser states, and canonical text of states; see
// invariants.h.
#include "testing/invariants.h"

#include <cstring>
#include <set>

namespace {

// Each check returns the text of the first fault it meets, or an empty string. grammar_faults runs
// record_faults before it looks at the root rule, and state_faults puts each stack through
// stack_faults before comparing it with earlier ones. That order matters, because later steps
// index with numbers that earlier steps have bounded. The grammar behind a state is taken as
// sound, so it has to pass grammar_faults first. Two stacks are equal when their depths and the
// frames below that depth are.
bool same_stack(const gr_stack &a, const gr_stack &b) {
    return a.depth == b.depth &&
           std::memcmp(a.frames, b.frames, static_cast<size_t>(a.depth) * sizeof(gr_frame)) == 0;
}

std::string frame_text(const gr_frame &f) {
    return std::to_string(f.rule) + "." + std::to_string(f.alt) + "." + std::to_string(f.pos);
}

// What is wrong with one stack, or "". Messages are built only on a fault: the checks run after
// every step of long walks.
std::string stack_faults(const gr_grammar &g, const gr_stack &st) {
    if (st.depth < 0 || st.depth > GR_MAX_FRAMES) return "depth " + std::to_string(st.depth);
    // The complete stack has no frames, so the root check below must not read frames[0].
    if (st.depth == 0) return "";
    if (st.frames[0].rule != g.root_rule) return "frame 0 is not the root rule";
    for (int k = 0; k < st.depth; ++k) {
        const gr_frame &f = st.frames[k];
        auto fault = [&](const char *why) {
            return "frame " + std::to_string(k) + " " + frame_text(f) + ": " + why;
        };
        // Each index is bounded before it is used: the rule, then the alternative in it, then the
        // position in that.
        if (f.rule < 0 || f.rule >= g.nrules) return fault("no such rule");
        const gr_rule &r = g.rules[f.rule];
        if (f.alt < 0 || f.alt >= r.nalts) return fault("no such alternative");
        const gr_alt &a = r.alts[f.alt];
        // A position equal to nelems is allowed here, since a lower frame whose reference was the
        // last element resumes at the end. For the top frame the next test refuses it, before
        // elems is read.
        if (f.pos < 0 || f.pos > a.nelems) return fault("position out of range");
        // The top frame stands on its element, while a lower one has already stepped over its
        // reference. With rule 1 as the first element of the root's alternative, "0.0.1 1.0.0"
        // passes if rule 1 starts with a set; "0.0.0 1.0.0" fails, as nothing precedes position 0.
        if (k + 1 == st.depth) {
            if (f.pos == a.nelems || a.elems[f.pos].kind != GR_ELEM_SET)
                return fault("top does not wait on a byte");
        } else if (f.pos == 0 || a.elems[f.pos - 1].kind != GR_ELEM_RULE ||
                   a.elems[f.pos - 1].rule != st.frames[k + 1].rule) {
            return fault("does not resume past a reference to the frame above");
        }
    }
    return "";
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// What is wrong with the name of rule i, or "".
std::string name_faults(const gr_rule &r, int i) {
    // The bounded length keeps an unterminated name from being read past its array, and lets
    // record_faults treat the name as a C string afterwards.
    const size_t len = strnlen(r.name, GR_NAME_MAX);
    if (len == GR_NAME_MAX) return "name not terminated";
    for (size_t k = len; k < GR_NAME_MAX; ++k)
        if (r.name[k] != '\0') return "bytes after the name";
    // The number must match exactly: rule 12 may be "$12", but not "$3" or "$012".
    if (r.name[0] == '$')
        return std::string(r.name) == "$" + std::to_string(i) ? "" : "generated name";
    if (len == 0) return "empty name";
    for (size_t k = 0; k < len; ++k)
        if (!ident_char(r.name[k])) return "name is not an identifier";
    return "";
}

std::string elem_faults(const gr_grammar &g, const gr_elem &e) {
    // An empty set is no fault.
    if (e.kind == GR_ELEM_SET) return e.rule == 0 ? "" : "set element with a rule";
    if (e.kind != GR_ELEM_RULE) return "element kind " + std::to_string(e.kind);
    for (uint8_t byte : e.set)
        if (byte != 0) return "reference with a set";
    return e.rule >= 0 && e.rule < g.nrules ? "" : "reference to rule " + std::to_string(e.rule);
}

} // namespace

std::string record_faults(const gr_grammar &g) {
    if (g.nrules < 0 || g.nrules > GR_MAX_RULES) return "nrules " + std::to_string(g.nrules);
    std::set<std::string> names;
    for (int i = 0; i < g.nrules; ++i) {
        const gr_rule &r = g.rules[i];
        const std::string at = "rule " + std::to_string(i);
        std::string fault = name_faults(r, i);
        if (!fault.empty()) return at + ": " + fault;
        if (!names.insert(r.name).second) return at + ": name '" + r.name + "' taken";
        // The comparison of the two tests fails when just one holds: a null array with capacity 4,
        // or an array with capacity 0. Zero alternatives pass here and are refused only by
        // grammar_faults.
        if (r.nalts < 0 || r.nalts > r.alts_cap || (r.alts == nullptr) != (r.alts_cap == 0))
            return at + ": alternatives beyond their array";
        for (int j = 0; j < r.nalts; ++j) {
            const gr_alt &a = r.alts[j];
            const std::string alt_at = at + " alt " + std::to_string(j);
            if (a.nelems < 0 || a.nelems > a.elems_cap ||
                (a.elems == nullptr) != (a.elems_cap == 0))
                return alt_at + ": elements beyond their array";
            for (int k = 0; k < a.nelems; ++k) {
                fault = elem_faults(g, a.elems[k]);
                if (!fault.empty()) return alt_at + " elem " + std::to_string(k) + ": " + fault;
            }
        }
    }
    return "";
}

std::string grammar_faults(const gr_grammar &g) {
    std::string fault = record_faults(g);
    if (!fault.empty()) return fault;
    // With no rules the root index could not be valid, so this is reported first.
    if (g.nrules < 1) return "no rules";
    if (g.root_rule < 0 || g.root_rule >= g.nrules)
        return "root_rule " + std::to_string(g.root_rule);
    if (std::strcmp(g.rules[g.root_rule].name, "root") != 0) return "root_rule not named root";
    for (int i = 0; i < g.nrules; ++i)
        if (g.rules[i].nalts < 1) return "rule " + std::to_string(i) + " has no alternative";
    if (g.err[0] != '\0') return std::string("err holds \"") + g.err + "\"";
    return "";
}

std::string state_faults(const gr_state &s) {
    if (s.nstacks < 0 || s.nstacks > GR_MAX_STACKS) return "nstacks " + std::to_string(s.nstacks);
    // Only this direction is a fault: a state that is no longer live may still hold its stacks.
    if (s.live && s.nstacks == 0) return "live without stacks";
    int complete = 0;
    for (int i = 0; i < s.nstacks; ++i) {
        const std::string fault = stack_faults(*s.grammar, s.stacks[i]);
        if (!fault.empty()) return "stack " + std::to_string(i) + ": " + fault;
        // The counter moves only for stacks of depth 0. Since this comes before the pairwise loop,
        // a second complete stack gets this message and not the one about stacks being alike.
        if (s.stacks[i].depth == 0 && ++complete > 1) return "a second complete stack";
        // Comparing only with earlier stacks meets each pair once and reads only depths already
        // checked.
        for (int j = 0; j < i; ++j)
            if (same_stack(s.stacks[j], s.stacks[i]))
                return "stacks " + std::to_string(j) + " and " + std::to_string(i) + " are alike";
    }
    return "";
}

// A stack of two frames followed by the complete one gives, for example, "0.0.1 1.0.0 | -".
std::string dump_stacks(const gr_state &s) {
    std::string out;
    for (int i = 0; i < s.nstacks; ++i) {
        if (i > 0) out += " | ";
        const gr_stack &st = s.stacks[i];
        if (st.depth == 0) out += "-";
        for (int k = 0; k < st.depth; ++k) out += (k > 0 ? " " : "") + frame_text(st.frames[k]);
    }
    return out;
}

// Grammars are compared by address and stacks by position, so the same stacks in another order
// count as different.
bool same_state(const gr_state &a, const gr_state &b) {
    if (a.grammar != b.grammar || a.live != b.live || a.nstacks != b.nstacks) return false;
    for (int i = 0; i < a.nstacks; ++i)
        if (!same_stack(a.stacks[i], b.stacks[i])) return false;
    return true;
}
