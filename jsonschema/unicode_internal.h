// Unicode property escapes of patterns (\p{...}, \P{...}): the names ECMA-262 gives the
// general categories, and the code points each names, from the table of unicode_data.cpp.
#pragma once

#include "jsonschema/jsonschema_internal.h"

namespace sx {

// The general categories, numbered as the table numbers them.
enum uc_category : uint8_t {
    UC_LU,
    UC_LL,
    UC_LT,
    UC_LM,
    UC_LO,
    UC_MN,
    UC_MC,
    UC_ME,
    UC_ND,
    UC_NL,
    UC_NO,
    UC_PC,
    UC_PD,
    UC_PS,
    UC_PE,
    UC_PI,
    UC_PF,
    UC_PO,
    UC_SM,
    UC_SC,
    UC_SK,
    UC_SO,
    UC_ZS,
    UC_ZL,
    UC_ZP,
    UC_CC,
    UC_CF,
    UC_CS,
    UC_CO,
    UC_CN,
    UC_CATEGORIES
};

// Runs of code points sharing their category in the table's Unicode version and in 3.2.0:
// each first << 10 | category << 5 | category in 3.2.0, in order, the first at 0.
extern const char kUnicodeVersion[];
extern const uint32_t kUnicodeRunCount;
extern const uint32_t kUnicodeRuns[];

// What a property escape names: code points of some categories (a bit each), their
// complement (Assigned), or ASCII.
struct uc_property {
    uint32_t categories = 0;
    bool complement = false;
    bool ascii = false;
};

// The property named name[0..n) (code points, as the pattern reads them): a category's
// short or long name, "General_Category=" or "gc=" before one, or the binary properties
// Any, ASCII and Assigned. False for any other name.
bool uc_lookup(const uint32_t *name, uint32_t n, uc_property *out);

// Adds to s the code points of p, or of its complement when negated. Engines of other
// Unicode versions disagree on a few: where wide is false, only those every version from
// 3.2.0 to the table's gives p (so that a character standing for the escape is one every
// engine takes); where wide is true, every one some version might give it, unassigned
// ones included (so that a class negating it leaves out all of them).
void uc_add(ctx &c, cpset &s, const uc_property &p, bool negated, bool wide);

} // namespace sx
