// Structural checks and canonical text of recogniser states; see invariants.h.
#include "tests/support/invariants.h"

#include <cstring>

namespace {

// Depths are compared first, so the byte count is right for both stacks; two stacks of depth 0
// compare equal with no frames read.
bool same_stack(const gr_stack &a, const gr_stack &b) {
    return a.depth == b.depth &&
           std::memcmp(a.frames, b.frames, static_cast<size_t>(a.depth) * sizeof(gr_frame)) == 0;
}

std::string frame_text(const gr_frame &f) {
    return std::to_string(f.rule) + "." + std::to_string(f.alt) + "." + std::to_string(f.pos);
}

// What is wrong with one stack, or "".
std::string stack_faults(const gr_grammar &g, const gr_stack &st) {
    // Must come first, since the depth bounds every frame index below.
    if (st.depth < 0 || st.depth > GR_MAX_FRAMES) return "depth " + std::to_string(st.depth);
    // Depth 0 is the complete stack; leaving here keeps frames[0] from being read.
    if (st.depth == 0) return "";
    if (st.frames[0].rule != g.root_rule) return "frame 0 is not the root rule";
    for (int k = 0; k < st.depth; ++k) {
        const gr_frame &f = st.frames[k];
        const std::string at = "frame " + std::to_string(k) + " " + frame_text(f);
        // Each index is range-checked before it selects from the next table: rule, then
        // alternative, then position.
        if (f.rule < 0 || f.rule >= g.nrules) return at + ": no such rule";
        const gr_rule &r = g.rules[f.rule];
        if (f.alt < 0 || f.alt >= r.nalts) return at + ": no such alternative";
        const gr_alt &a = r.alts[f.alt];
        // A position equal to nelems is in range, because a lower frame may resume after its
        // alternative's last element.
        if (f.pos < 0 || f.pos > a.nelems) return at + ": position out of range";
        // The top frame must stand before a byte set, and the end test precedes the element read.
        // A lower frame at position 2 needs elems[1] to refer to the rule of frame k + 1.
        if (k + 1 == st.depth) {
            if (f.pos == a.nelems || a.elems[f.pos].kind != GR_ELEM_SET)
                return at + ": top does not wait on a byte";
        } else if (f.pos == 0 || a.elems[f.pos - 1].kind != GR_ELEM_RULE ||
                   a.elems[f.pos - 1].rule != st.frames[k + 1].rule) {
            return at + ": does not resume past a reference to the frame above";
        }
    }
    return "";
}

} // namespace

std::string state_faults(const gr_state &s) {
    if (s.nstacks < 0 || s.nstacks > GR_MAX_STACKS) return "nstacks " + std::to_string(s.nstacks);
    if (s.live && s.nstacks == 0) return "live without stacks";
    int complete = 0;
    for (int i = 0; i < s.nstacks; ++i) {
        const std::string fault = stack_faults(*s.grammar, s.stacks[i]);
        if (!fault.empty()) return "stack " + std::to_string(i) + ": " + fault;
        // Counted before the pairwise comparison, which would otherwise report two empty stacks as
        // alike.
        if (s.stacks[i].depth == 0 && ++complete > 1) return "a second complete stack";
        // Looking only at earlier stacks covers each pair once, with both depths already checked.
        for (int j = 0; j < i; ++j)
            if (same_stack(s.stacks[j], s.stacks[i]))
                return "stacks " + std::to_string(j) + " and " + std::to_string(i) + " are alike";
    }
    return "";
}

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

// Order matters: the same stacks in another order make a different state.
bool same_state(const gr_state &a, const gr_state &b) {
    if (a.grammar != b.grammar || a.live != b.live || a.nstacks != b.nstacks) return false;
    for (int i = 0; i < a.nstacks; ++i)
        if (!same_stack(a.stacks[i], b.stacks[i])) return false;
    return true;
}
