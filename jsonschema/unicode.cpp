// Unicode property escapes: their names, and their code points from the table of general
// categories, kept to what engines of every Unicode version from 3.2.0 on agree on.
#include "jsonschema/unicode_internal.h"

#include <initializer_list>

namespace sx {
namespace {

constexpr uint32_t bit(uc_category k) {
    return 1u << k;
}
constexpr uint32_t kLetters = bit(UC_LU) | bit(UC_LL) | bit(UC_LT) | bit(UC_LM) | bit(UC_LO);
constexpr uint32_t kMarks = bit(UC_MN) | bit(UC_MC) | bit(UC_ME);
constexpr uint32_t kNumbers = bit(UC_ND) | bit(UC_NL) | bit(UC_NO);
constexpr uint32_t kPunctuation =
    bit(UC_PC) | bit(UC_PD) | bit(UC_PS) | bit(UC_PE) | bit(UC_PI) | bit(UC_PF) | bit(UC_PO);
constexpr uint32_t kSymbols = bit(UC_SM) | bit(UC_SC) | bit(UC_SK) | bit(UC_SO);
constexpr uint32_t kSeparators = bit(UC_ZS) | bit(UC_ZL) | bit(UC_ZP);
constexpr uint32_t kOthers = bit(UC_CC) | bit(UC_CF) | bit(UC_CS) | bit(UC_CO) | bit(UC_CN);

// ECMA-262's names of the General_Category values (its table of them, after Unicode's
// PropertyValueAliases), short names first.
struct named {
    const char *name;
    uint32_t categories;
};
constexpr named kNames[] = {
    {"L", kLetters},
    {"Letter", kLetters},
    {"LC", bit(UC_LU) | bit(UC_LL) | bit(UC_LT)},
    {"Cased_Letter", bit(UC_LU) | bit(UC_LL) | bit(UC_LT)},
    {"Lu", bit(UC_LU)},
    {"Uppercase_Letter", bit(UC_LU)},
    {"Ll", bit(UC_LL)},
    {"Lowercase_Letter", bit(UC_LL)},
    {"Lt", bit(UC_LT)},
    {"Titlecase_Letter", bit(UC_LT)},
    {"Lm", bit(UC_LM)},
    {"Modifier_Letter", bit(UC_LM)},
    {"Lo", bit(UC_LO)},
    {"Other_Letter", bit(UC_LO)},
    {"M", kMarks},
    {"Mark", kMarks},
    {"Combining_Mark", kMarks},
    {"Mn", bit(UC_MN)},
    {"Nonspacing_Mark", bit(UC_MN)},
    {"Mc", bit(UC_MC)},
    {"Spacing_Mark", bit(UC_MC)},
    {"Me", bit(UC_ME)},
    {"Enclosing_Mark", bit(UC_ME)},
    {"N", kNumbers},
    {"Number", kNumbers},
    {"Nd", bit(UC_ND)},
    {"Decimal_Number", bit(UC_ND)},
    {"digit", bit(UC_ND)},
    {"Nl", bit(UC_NL)},
    {"Letter_Number", bit(UC_NL)},
    {"No", bit(UC_NO)},
    {"Other_Number", bit(UC_NO)},
    {"P", kPunctuation},
    {"Punctuation", kPunctuation},
    {"punct", kPunctuation},
    {"Pc", bit(UC_PC)},
    {"Connector_Punctuation", bit(UC_PC)},
    {"Pd", bit(UC_PD)},
    {"Dash_Punctuation", bit(UC_PD)},
    {"Ps", bit(UC_PS)},
    {"Open_Punctuation", bit(UC_PS)},
    {"Pe", bit(UC_PE)},
    {"Close_Punctuation", bit(UC_PE)},
    {"Pi", bit(UC_PI)},
    {"Initial_Punctuation", bit(UC_PI)},
    {"Pf", bit(UC_PF)},
    {"Final_Punctuation", bit(UC_PF)},
    {"Po", bit(UC_PO)},
    {"Other_Punctuation", bit(UC_PO)},
    {"S", kSymbols},
    {"Symbol", kSymbols},
    {"Sm", bit(UC_SM)},
    {"Math_Symbol", bit(UC_SM)},
    {"Sc", bit(UC_SC)},
    {"Currency_Symbol", bit(UC_SC)},
    {"Sk", bit(UC_SK)},
    {"Modifier_Symbol", bit(UC_SK)},
    {"So", bit(UC_SO)},
    {"Other_Symbol", bit(UC_SO)},
    {"Z", kSeparators},
    {"Separator", kSeparators},
    {"Zs", bit(UC_ZS)},
    {"Space_Separator", bit(UC_ZS)},
    {"Zl", bit(UC_ZL)},
    {"Line_Separator", bit(UC_ZL)},
    {"Zp", bit(UC_ZP)},
    {"Paragraph_Separator", bit(UC_ZP)},
    {"C", kOthers},
    {"Other", kOthers},
    {"Cc", bit(UC_CC)},
    {"Control", bit(UC_CC)},
    {"cntrl", bit(UC_CC)},
    {"Cf", bit(UC_CF)},
    {"Format", bit(UC_CF)},
    {"Cs", bit(UC_CS)},
    {"Surrogate", bit(UC_CS)},
    {"Co", bit(UC_CO)},
    {"Private_Use", bit(UC_CO)},
    {"Cn", bit(UC_CN)},
    {"Unassigned", bit(UC_CN)},
};

bool same(const uint32_t *s, uint32_t n, const char *name) {
    uint32_t i = 0;
    for (; i < n && name[i] != '\0'; i++)
        if (s[i] != static_cast<unsigned char>(name[i])) return false;
    return i == n && name[i] == '\0';
}

bool category(const uint32_t *s, uint32_t n, uint32_t *out) {
    for (const named &k : kNames)
        if (same(s, n, k.name)) {
            *out = k.categories;
            return true;
        }
    return false;
}

// Noncharacters: unassigned in every version, for good.
bool noncharacter(uint32_t cp) {
    return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

// Adds lo..hi to s where keep(cp) holds, in runs.
template <class Keep> void add_where(ctx &c, cpset &s, uint32_t lo, uint32_t hi, Keep keep) {
    uint32_t from = lo;
    for (uint32_t cp = lo;; cp++) {
        bool in = cp <= hi && keep(cp);
        if (!in) {
            if (cp > from) cps_add(c, s, from, cp - 1);
            from = cp + 1;
        }
        if (cp >= hi) break;
    }
}

// The code points of the categories m: narrow, those of them in both versions (and of
// the unassigned, the noncharacters alone, since others may be assigned later); wide,
// those in either version, and every unassigned one.
cpset categories(ctx &c, uint32_t m, bool wide) {
    cpset s;
    const bool cn = (m & bit(UC_CN)) != 0;
    for (uint32_t i = 0; i < kUnicodeRunCount; i++) {
        const uint32_t lo = kUnicodeRuns[i] >> 10;
        const uint32_t hi = i + 1 < kUnicodeRunCount ? (kUnicodeRuns[i + 1] >> 10) - 1 : 0x10FFFF;
        const uint32_t now = (kUnicodeRuns[i] >> 5) & 31, old = kUnicodeRuns[i] & 31;
        const bool in_now = (m >> now) & 1, in_old = (m >> old) & 1;
        if (wide) {
            if (in_now || in_old || now == UC_CN || (cn && old == UC_CN)) cps_add(c, s, lo, hi);
        } else if (in_now && in_old) {
            if (now == UC_CN)
                add_where(c, s, lo, hi, noncharacter);
            else
                cps_add(c, s, lo, hi);
        }
    }
    return s;
}

} // namespace

bool uc_lookup(const uint32_t *name, uint32_t n, uc_property *out) {
    *out = uc_property{};
    for (const char *prefix : {"General_Category=", "gc="}) {
        const uint32_t k = static_cast<uint32_t>(std::strlen(prefix));
        if (n > k && same(name, k, prefix)) return category(name + k, n - k, &out->categories);
    }
    if (category(name, n, &out->categories)) return true;
    if (same(name, n, "Any")) {
        out->complement = true; // the complement of no category
        return true;
    }
    if (same(name, n, "ASCII")) {
        out->ascii = true;
        return true;
    }
    if (same(name, n, "Assigned")) {
        out->categories = bit(UC_CN);
        out->complement = true;
        return true;
    }
    return false;
}

void uc_add(ctx &c, cpset &s, const uc_property &p, bool negated, bool wide) {
    cpset set;
    if (p.ascii) {
        cps_add(c, set, 0, 0x7F);
        if (negated) set = cps_complement(c, set);
    } else {
        // the complement's narrow set is what the wide set leaves out, and its wide set
        // what the narrow one leaves out
        const bool complement = p.complement != negated;
        set = categories(c, p.categories, complement ? !wide : wide);
        if (complement) set = cps_complement(c, set);
    }
    for (const cp_range &r : set) cps_add(c, s, r.lo, r.hi);
}

} // namespace sx
