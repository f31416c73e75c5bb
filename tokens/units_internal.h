// Unit tables: the masks of states that read text one unit at a time (a character of a string,
// a digit), kept once per vocabulary and shared by every grammar over it. Internal to tokens/.
//
// A state's *unit form* is what the engine does from it over one unit: for each first byte
// whether it is a whole unit on to the state's successor N (1), begins a multi-byte unit (2 + the
// node it leads to), or neither (0: refused, or taken but ending elsewhere than N, such as an
// escape or a closing quote); the nodes' rows likewise over the continuation bytes 0x80..0xBF
// (other bytes there are 0), a unit being as long as its UTF-8 lead byte says. Two states with
// equal forms treat every byte of a unit alike, so a table computed from a form over the trie
// holds, for every token, the number of units it begins (its cost) when all its bytes stay in the
// form.
//
// A state S0 whose successors S1, S2, ... share its form for R states allows every token of cost
// at most R, whatever the grammar, whatever the counter that tells S0 and S1 apart (a string's
// maxLength): the engine takes each of its units exactly as the form says. The rest of the trie
// lies under the table's boundary nodes: those of a 0 entry (walked from the state they are
// reached in), and those beginning unit R + 1 with a byte S_R admits (walked from S_R). All walks
// are the engine's. When S_(R-1) is its own successor (a string without a length bound), every
// later state is S_(R-1): every token that stays in the form is allowed whatever its cost, and
// only the 0 entries are walked, those after R - 1 units or more from S_(R-1).
#pragma once

#include "tokens/tokens_internal.h"
#include "tokens/tokens.h"

#include <atomic>
#include <mutex>

namespace gm_tok {

// The costs a table tells apart: a state's successors are compared this far, and tokens that
// begin more units are walked from the successor reached. 16 units cover all but a few hundred
// tokens of the large vocabularies (long runs of one character) and bound the successors a
// mask looks at.
constexpr uint32_t UNIT_COST_MAX = 16;
// The costs a table tells apart at all, kept as lists past UNIT_COST_MAX: a state whose form is
// read from its stacks (unit_shape.cpp, one engine step a state) is followed up to a cost below
// this, as far as the longest token, so no token of a long string is left to the walk. A cost is
// a byte: UNIT_COST_CAP stands for itself or more.
constexpr uint32_t UNIT_COST_CAP = 255;
// Nodes of a form: the root and the partial units. Exact UTF-8 needs 14, and a JSON string's
// escapes (\uXXXX and surrogate pairs) some 20 more; a form past this many is no form, and its
// states are walked.
constexpr uint32_t UNIT_NODES = 48;
// Tables per vocabulary: one grammar has a handful of unit forms (string content, a pattern's
// classes, digits), but a server meets many grammars: the first 300 translatable schemas of the
// real-schema corpus need about 30 forms over each large vocabulary, and a form without a table
// is walked whole at every new state (6 ms a mask over o200k). Past either bound its form is
// walked the plain way.
constexpr int UNIT_TABLES = 64;
// Bytes of a vocabulary's tables: no table is begun past this many, so the store holds at most
// this and one table more. Each table takes its masks (UNIT_COST_MAX + 1 of them) and lists of at
// most a node per trie node: 0.3 to 1.7 MB over o200k, about 0.7 MB on average. The slots'
// records themselves take 0.9 MB at load (a form is 12 KiB).
constexpr size_t UNIT_STORE_BYTES = size_t{96} << 20;
// Below this many first bytes in a form, the plain walk costs no more than a table.
constexpr int UNIT_MIN_BYTES = 32;

struct UnitForm {
    uint32_t nnodes;
    uint8_t advance; // a byte that is a whole unit from the root: the way to the successor
    uint8_t row[UNIT_NODES][256];
};

// A node of the trie where a token leaves the form: node `node`, reached from the state after
// `units` whole units and then `partial` bytes of the next.
struct UnitEdge {
    uint32_t node;
    uint8_t units, partial;
};

struct UnitTable {
    // 0 free, 1 ready, 2 could not be made; set once under the store's lock, the fields below
    // written before it (release), so readers take no lock.
    std::atomic<int> ready;
    uint64_t hash;
    UnitForm form;
    // UNIT_COST_MAX + 1 masks: masks + (c - 1) * nwords has the tokens of cost <= c, and the last
    // every token that stays in the form, whatever its cost.
    uint32_t *masks;
    long counts[UNIT_COST_MAX + 1]; // tokens in each
    // The nodes whose tokens cost more than UNIT_COST_MAX and less than UNIT_COST_CAP, by cost:
    // longer[.. longer_end[c]) cost at most c.
    uint32_t *longer;
    uint32_t longer_end[UNIT_COST_CAP];
    // The nodes of a 0 entry, by units: leave[.. leave_end[u]) have units <= u; the last group
    // holds those after UNIT_COST_CAP - 1 units or more.
    UnitEdge *leave;
    uint32_t leave_end[UNIT_COST_CAP];
    // The nodes beginning a unit past the first, by the units before them and their byte: those
    // after u <= UNIT_COST_MAX units with byte b are begin[begin_start[(u - 1) * 256 + b] .. the
    // next start); after more (below UNIT_COST_CAP), by units alone (group UNIT_COST_MAX * 256 +
    // u - UNIT_COST_MAX - 1).
    uint32_t *begin;
    uint32_t *begin_start; // UNIT_BEGIN_GROUPS + 1
};
constexpr uint32_t UNIT_BEGIN_GROUPS = UNIT_COST_MAX * 256 + (UNIT_COST_CAP - 1 - UNIT_COST_MAX);

// A vocabulary's tables, filled as grammars need them.
struct UnitStore {
    std::mutex lock;
    std::atomic<size_t> bytes;
    UnitTable tables[UNIT_TABLES];
};

UnitStore *unit_store_new();
void unit_store_free(UnitStore *s);

// What a matcher family remembers of the states it has met: their table (NULL: none that was
// known then) and their successor, by state id; emptied when the engine's cache is flushed.
constexpr uint32_t UNIT_MEMO = 1024;
struct UnitMemoEntry {
    uint32_t state, next;
    const UnitTable *table;
    bool shaped;  // its form was read from its stacks: its chain may run past UNIT_COST_MAX
    uint8_t exit; // its other stacks, as an index into the memo's exits; NO_EXIT: not kept
};

// Forms read from stacks kept at once, the oldest replaced.
constexpr uint32_t SHAPE_MEMOS = 4;
// Positions of the unit a form read from the stacks begins with (unit_shape.cpp): a rule's
// alternatives. 16 covers exact UTF-8 with escapes (ten).
constexpr uint32_t SHAPE_POSITIONS = 16;
// The last form read from a state's stacks and what it needs of a state to hold: the states of
// a string differ in the frames below its unit, not in the unit, so each takes it as it is.
struct ShapeMemo {
    bool valid, usable; // a shape is kept; its form can be used
    uint32_t npos;
    uint32_t pos[SHAPE_POSITIONS]; // the unit's first positions, sorted
    uint8_t others[32];            // the bytes the other stacks take
    UnitForm form;
    // Per frame below the unit: the most work, stacks and frames a step inside a unit takes.
    uint32_t work, stacks, frames;
    const UnitTable *table; // the vocabulary's table of the form, once found
    // Every byte of the form is a unit's, a refusal or a step of the other stacks alone: what a
    // state of it allows then follows from the table, the other stacks and how far the chain runs.
    bool exact;
};

// Other stacks kept to key a mask by (a string's closing quote over what follows the string):
// states whose chains run to the longest token with the same table and the same other stacks
// allow the same tokens. 8 stacks, and 16 sets of them an epoch, cover a document's strings.
constexpr uint32_t EXIT_STACKS = 8, EXITS = 16;
constexpr uint8_t NO_EXIT = 0xff;
struct ExitSet {
    uint32_t n;
    uint32_t top[EXIT_STACKS]; // node ids, sorted
};
// Masks kept by (table, exit set): a counted string's positions share one. Each slot is a mask of
// the index's words, in UnitMemo::masks.
constexpr uint32_t KEYED_MASKS = 4;
struct KeyedMask {
    const UnitTable *table; // NULL: free
    uint8_t exit;
    long count;
};

struct UnitMemo {
    uint64_t epoch;
    UnitMemoEntry e[UNIT_MEMO];
    // The last forms read from stacks: a document's strings (keys, values, patterns) take turns.
    ShapeMemo shape[SHAPE_MEMOS];
    uint32_t next_shape;
    ExitSet exits[EXITS];
    uint32_t nexits;
    KeyedMask keyed[KEYED_MASKS];
    uint32_t next_keyed;
    uint32_t *masks; // KEYED_MASKS masks, or NULL (a memo for one mask keeps none)
};
void unit_memo_clear(UnitMemo &m, uint64_t epoch);

// The form of w's state read from its stacks into sm.form, when they are one unit's first
// positions over several frames and other stacks that take none of its bytes; its successor is
// found with one step. False when the state is not of that shape or a step it claims is not
// proved to stay within the matcher's limits (the caller reads the form byte by byte), w where it
// began. sm.table is cleared when the form is not the one before.
// The other stacks' node ids go into *exit (NO_EXIT when there are more than EXIT_STACKS or the
// form is not exact).
// The form is the one of memo.shape that *used points to.
bool shape_form(gm_matcher *w, const gm_program *p, UnitMemo &memo, ShapeMemo **used,
                uint32_t *next, ExitSet *exit);

// What unit_mask returns when the state has no table (the caller walks); WALK_FAILED, as the
// walk returns it, when a walk could not be done.
constexpr long UNIT_NONE = -2;

// Units a chain whose mask is kept by table and exit is followed past the longest token. The
// states up to that many units on have the mask as it is (UnitRun), so the positions of a counted
// string after a mask take it without a walker; the mask after them follows the chain on by as
// many new engine steps, each 2-10 us over the counting frames, so a larger run would only gather
// more of them into one mask.
constexpr uint32_t UNIT_RUN_AHEAD = 16;

// What a mask kept by table and exit says of the states after it: every state of its chain, up
// to `units` units on, has table `table` and the same other stacks, so each one at least the
// longest token before the chain's end has the same mask. A token whose bytes are whole units of
// the table's form leads to the state as many units on. table NULL: no such run.
struct UnitRun {
    const UnitTable *table;
    uint32_t units;
};

// The mask of w's state through its unit table: set the bits of the tokens allowed in mask
// (nwords words, overwritten) and return their number, without the end-of-text ids; *run says
// what it holds for the states after it. w ends where it began. Its history must hold the
// vocabulary's longest token and UNIT_RUN_AHEAD + UNIT_COST_MAX bytes besides. memo may be NULL
// (a family without a cache).
long unit_mask(gm_matcher *w, const gm_program *p, const gm_vocab *v, UnitMemo *memo,
               uint32_t *mask, size_t nwords, UnitRun *run);

} // namespace gm_tok
