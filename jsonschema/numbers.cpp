// Numbers: decimals read exactly from the schema text (no strtod, no
// locale), and the grammar of numbers within bounds: integer ranges by
// digit-range rules, decimal bounds by comparing the integer part and then
// the fraction digit by digit. A bounded number is written without an
// exponent, which the bounds could not be checked against.
#include "jsonschema/jsonschema_internal.h"

#include <cstdio>

namespace sx {

bool parse_decimal(arena &a, const jv *num, decimal *out) {
    const char *s = num->s, *e = num->s + num->len;
    decimal d;
    if (s < e && *s == '-') {
        d.neg = true;
        s++;
    }
    char *digits = static_cast<char *>(a.alloc(num->len + 1));
    uint32_t n = 0;
    int64_t frac = 0;
    for (; s < e && *s >= '0' && *s <= '9'; s++) digits[n++] = *s;
    if (s < e && *s == '.')
        for (s++; s < e && *s >= '0' && *s <= '9'; s++, frac++) digits[n++] = *s;
    int64_t ex = 0;
    if (s < e && (*s == 'e' || *s == 'E')) {
        s++;
        bool eneg = false;
        if (s < e && (*s == '+' || *s == '-')) eneg = *s++ == '-';
        for (; s < e; s++) {
            ex = ex * 10 + (*s - '0');
            if (ex > 1000000000) return false;
        }
        if (eneg) ex = -ex;
    }
    uint32_t lead = 0;
    while (lead < n && digits[lead] == '0') lead++;
    uint32_t end = n;
    int64_t exp = ex - frac;
    while (end > lead && digits[end - 1] == '0') {
        end--;
        exp++;
    }
    d.digits = digits + lead;
    d.ndigits = end - lead;
    digits[end] = '\0';
    if (d.ndigits == 0) {
        d.neg = false;
        exp = 0;
    }
    d.exp = exp;
    if (exp > kMaxDecimalExp || exp + d.ndigits < -kMaxDecimalExp) return false;
    *out = d;
    return true;
}

static int compare_mag(const decimal &x, const decimal &y) {
    if (x.ndigits == 0 || y.ndigits == 0) return (x.ndigits != 0) - (y.ndigits != 0);
    int64_t mx = x.exp + x.ndigits, my = y.exp + y.ndigits;
    if (mx != my) return mx < my ? -1 : 1;
    uint32_t n = x.ndigits > y.ndigits ? x.ndigits : y.ndigits;
    for (uint32_t i = 0; i < n; i++) {
        char a = i < x.ndigits ? x.digits[i] : '0', b = i < y.ndigits ? y.digits[i] : '0';
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

int compare(const decimal &x, const decimal &y) {
    if (x.neg != y.neg) return x.neg ? -1 : 1;
    int m = compare_mag(x, y);
    return x.neg ? -m : m;
}

bool is_integer(const decimal &d) {
    return d.ndigits == 0 || d.exp >= 0;
}

bool fits_u64(const decimal &d, uint64_t *out) {
    if (d.neg || !is_integer(d)) return false;
    if (d.ndigits + d.exp > 20) return false;
    uint64_t v = 0;
    for (int64_t i = 0; i < d.ndigits + d.exp; i++) {
        unsigned dig = i < d.ndigits ? static_cast<unsigned>(d.digits[i] - '0') : 0;
        if (v > (UINT64_MAX - dig) / 10) return false;
        v = v * 10 + dig;
    }
    *out = v;
    return true;
}

decimal from_u64(arena &a, uint64_t v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    jv tmp{};
    tmp.kind = J_NUM;
    tmp.s = buf;
    tmp.len = static_cast<size_t>(n);
    decimal d;
    parse_decimal(a, &tmp, &d);
    return d;
}

// The integer part (no leading zeros, "0" for none) and the fraction digits
// (no trailing zeros) of a decimal's magnitude.
struct plain {
    text ip, fp;
};

static plain split(arena &a, const decimal &d) {
    plain p;
    int64_t msd = d.exp + d.ndigits;
    if (d.ndigits == 0) {
        p.ip.put(a, "0");
    } else if (d.exp >= 0) {
        p.ip.put(a, d.digits, d.ndigits);
        for (int64_t i = 0; i < d.exp; i++) p.ip.put(a, "0");
    } else if (msd > 0) {
        p.ip.put(a, d.digits, static_cast<size_t>(msd));
        p.fp.put(a, d.digits + msd, static_cast<size_t>(d.ndigits - msd));
    } else {
        p.ip.put(a, "0");
        for (int64_t i = 0; i < -msd; i++) p.fp.put(a, "0");
        p.fp.put(a, d.digits, d.ndigits);
    }
    p.ip.c_str(a);
    p.fp.c_str(a);
    return p;
}

void put_decimal_json(arena &a, text &t, const decimal &d) {
    plain p = split(a, d);
    if (d.neg) t.put(a, "-");
    t.put(a, p.ip);
    if (p.fp.n) {
        t.put(a, ".");
        t.put(a, p.fp);
    }
}

namespace {

// Digit strings of integers as text: a + 1 and a - 1 (a > 0).
text inc(arena &a, const char *s) {
    size_t n = std::strlen(s);
    text t;
    t.put(a, s, n);
    size_t i = n;
    while (i > 0 && t.p[i - 1] == '9') t.p[--i] = '0';
    if (i == 0) {
        text u;
        u.put(a, "1");
        u.put(a, t);
        return u;
    }
    t.p[i - 1]++;
    return t;
}

text dec(arena &a, const char *s) {
    size_t n = std::strlen(s);
    text t;
    t.put(a, s, n);
    size_t i = n;
    while (i > 0 && t.p[i - 1] == '0') t.p[--i] = '9';
    t.p[i - 1]--;
    if (t.p[0] == '0' && t.n > 1) {
        text u;
        u.put(a, t.p + 1, t.n - 1);
        return u;
    }
    return t;
}

int cmp_int(const char *x, const char *y) {
    size_t a = std::strlen(x), b = std::strlen(y);
    if (a != b) return a < b ? -1 : 1;
    int r = std::strcmp(x, y);
    return (r > 0) - (r < 0);
}

struct writer {
    ctx &c;
    text &t;
    bool first = true;
    const jv *at = nullptr; // the schema, for a refusal
    void alt() {
        if (!first) t.put(c.a, " | ");
        first = false;
    }
    void digits(uint32_t min, uint32_t max) { put_repeat(c, t, digit_rule(c), min, max); }
    static const char *digit_rule(ctx &c) {
        c.need_digit = true;
        return "digit";
    }
    void cls(char lo, char hi) {
        char s[16];
        if (lo == hi)
            std::snprintf(s, sizeof s, "\"%c\"", lo);
        else
            std::snprintf(s, sizeof s, "[%c-%c]", lo, hi);
        t.put(c.a, s);
    }
};

// Digit strings of exactly n digits from lo to hi (both n long).
void same_len(writer &w, const char *lo, const char *hi, size_t n) {
    if (n == 0) {
        w.alt();
        w.t.put(w.c.a, "\"\"");
        return;
    }
    size_t i = 0;
    while (i < n && lo[i] == hi[i]) i++;
    if (i == n) {
        w.alt();
        put_literal(w.c, w.t, lo, n);
        return;
    }
    auto head = [&](text &t) {
        if (i > 0) {
            put_literal(w.c, t, lo, i);
            t.put(w.c.a, " ");
        }
    };
    size_t rest = n - i - 1;
    bool lo_zeros = true, hi_nines = true;
    for (size_t k = i + 1; k < n; k++) {
        if (lo[k] != '0') lo_zeros = false;
        if (hi[k] != '9') hi_nines = false;
    }
    char l = lo[i], h = hi[i];
    // lo's first differing digit with a tail >= lo's tail
    if (!lo_zeros) {
        w.alt();
        head(w.t);
        w.cls(l, l);
        w.t.put(w.c.a, " ( ");
        writer sub{w.c, w.t, true, w.at};
        text nines;
        for (size_t k = 0; k < rest; k++) nines.put(w.c.a, "9");
        same_len(sub, lo + i + 1, nines.c_str(w.c.a), rest);
        w.t.put(w.c.a, " )");
        l++;
    }
    char hh = hi_nines ? h : static_cast<char>(h - 1);
    if (l <= hh) {
        w.alt();
        head(w.t);
        w.cls(l, hh);
        if (rest) {
            w.t.put(w.c.a, " ");
            w.digits(static_cast<uint32_t>(rest), static_cast<uint32_t>(rest));
        }
    }
    if (!hi_nines) {
        w.alt();
        head(w.t);
        w.cls(h, h);
        w.t.put(w.c.a, " ( ");
        writer sub{w.c, w.t, true, w.at};
        text zeros;
        for (size_t k = 0; k < rest; k++) zeros.put(w.c.a, "0");
        same_len(sub, zeros.c_str(w.c.a), hi + i + 1, rest);
        w.t.put(w.c.a, " )");
    }
}

// Integers lo..hi as written (no leading zeros); hi null for no bound.
void int_range(writer &w, const char *lo, const char *hi) {
    size_t nl = std::strlen(lo), nh = hi ? std::strlen(hi) : 0;
    uint32_t maxd = w.c.opt.integer_digits;
    if (hi && cmp_int(lo, hi) > 0) return;
    if (lo[0] == '0') { // 0 itself, then from 1
        w.alt();
        w.t.put(w.c.a, "\"0\"");
        if (hi && std::strcmp(hi, "0") == 0) return;
        lo = "1";
        nl = 1;
    }
    if (maxd && nl > maxd) return;
    if (!hi && std::strcmp(lo, "1") == 0) { // every positive integer
        w.alt();
        w.t.put(w.c.a, "[1-9] ");
        w.digits(0, maxd ? maxd - 1 : UINT32_MAX);
        return;
    }
    size_t top = hi ? nh : nl;
    for (size_t len = nl; len <= top; len++) {
        if (maxd && len > maxd) break;
        text a, b;
        if (len == nl) {
            a.put(w.c.a, lo);
        } else {
            a.put(w.c.a, "1");
            for (size_t k = 1; k < len; k++) a.put(w.c.a, "0");
        }
        if (hi && len == nh) {
            b.put(w.c.a, hi);
        } else {
            for (size_t k = 0; k < len; k++) b.put(w.c.a, "9");
        }
        same_len(w, a.c_str(w.c.a), b.c_str(w.c.a), len);
    }
    if (!hi && (!maxd || nl < maxd)) { // longer than lo: any digits
        w.alt();
        w.t.put(w.c.a, "[1-9] ");
        w.digits(static_cast<uint32_t>(nl), maxd ? maxd - 1 : UINT32_MAX);
    }
}

// Fraction digits d (at least one) with 0.d >= 0.F (> when open), F non-empty.
void frac_ge(writer &w, const char *f, bool open) {
    char f0 = f[0];
    if (f0 < '9') {
        w.alt();
        w.cls(static_cast<char>(f0 + 1), '9');
        w.t.put(w.c.a, " ");
        w.digits(0, UINT32_MAX);
    }
    w.alt();
    w.cls(f0, f0);
    w.t.put(w.c.a, " ");
    if (f[1] == '\0') {
        if (open) {
            w.t.put(w.c.a, "\"0\"* [1-9] ");
        }
        w.digits(0, UINT32_MAX);
    } else {
        w.t.put(w.c.a, "( ");
        writer sub{w.c, w.t, true, w.at};
        frac_ge(sub, f + 1, open);
        w.t.put(w.c.a, " )");
    }
}

// Fraction digits d (at least one) with 0.d <= 0.F (< when open), F non-empty.
void frac_le(writer &w, const char *f, bool open) {
    char f0 = f[0];
    if (f0 > '0') {
        w.alt();
        w.cls('0', static_cast<char>(f0 - 1));
        w.t.put(w.c.a, " ");
        w.digits(0, UINT32_MAX);
    }
    if (f[1] == '\0') {
        if (!open) {
            w.alt();
            w.cls(f0, f0);
            w.t.put(w.c.a, " \"0\"*");
        }
    } else {
        w.alt();
        w.cls(f0, f0);
        w.t.put(w.c.a, " ( ");
        writer sub{w.c, w.t, true, w.at};
        frac_le(sub, f + 1, open);
        w.t.put(w.c.a, " )?");
    }
}

// One alternative: the integer part of lo with a fraction that keeps the
// magnitude at or above lo (above when open); fr is the optional fraction.
void from_lo(ctx &c, writer &w, const plain &a, bool lo_open, const char *fr) {
    w.alt();
    put_literal(c, w.t, a.ip.p, a.ip.n);
    if (a.fp.n == 0 && !lo_open) {
        w.t.cat(c.a, " ", fr);
    } else if (a.fp.n == 0) {
        w.t.put(c.a, " \".\" \"0\"* [1-9] digit*");
    } else {
        w.t.put(c.a, " \".\" ( ");
        writer sub{c, w.t, true, w.at};
        frac_ge(sub, a.fp.p, lo_open);
        w.t.put(c.a, " )");
    }
}

// One alternative: the integer part ip (hi's) with a fraction that keeps the
// magnitude at or below hi (below when open; hi whole and open has none).
void up_to_hi(ctx &c, writer &w, const text &ip, const plain &b, bool hi_open) {
    w.alt();
    put_literal(c, w.t, ip.p, ip.n);
    if (b.fp.n == 0) {
        w.t.put(c.a, " ( \".\" \"0\"+ )?");
        return;
    }
    w.t.put(c.a, " ( \".\" ( ");
    writer sub{c, w.t, true, w.at};
    frac_le(sub, b.fp.p, hi_open);
    w.t.put(c.a, " ) )?");
}

// Written magnitudes m (no sign, no exponent) with lo <= m <= hi, each end
// open or closed; hi null for no bound. frac: fractions allowed.
void magnitudes(ctx &c, writer &w, const decimal &lo, bool lo_open, const decimal *hi, bool hi_open,
                bool frac) {
    plain a = split(c.a, lo);
    if (!frac) {
        // integers: ceil(lo) .. floor(hi)
        text l;
        l.put(c.a, a.ip);
        if (a.fp.n || lo_open) l = inc(c.a, a.ip.p);
        const char *h = nullptr;
        text hh;
        if (hi) {
            plain b = split(c.a, *hi);
            hh.put(c.a, b.ip);
            if (b.fp.n == 0 && hi_open) {
                if (std::strcmp(b.ip.p, "0") == 0) return;
                hh = dec(c.a, b.ip.p);
            }
            h = hh.c_str(c.a);
        }
        int_range(w, l.c_str(c.a), h);
        return;
    }
    const char *fr = "( \".\" digit+ )?";
    w.c.need_digit = true;
    if (hi) {
        plain b = split(c.a, *hi);
        int ci = cmp_int(a.ip.p, b.ip.p);
        if (ci == 0) {
            if (a.fp.n != 0 || lo_open) unsupported(c, w.at, "minimum");
            if (b.fp.n == 0 && hi_open) return;
            up_to_hi(c, w, a.ip, b, hi_open);
            return;
        }
        // lo's integer part with a fraction >= lo's
        from_lo(c, w, a, lo_open, fr);
        // whole units strictly between
        text l = inc(c.a, a.ip.p);
        if (std::strcmp(b.ip.p, "0") != 0) {
            text h = dec(c.a, b.ip.p);
            if (cmp_int(l.c_str(c.a), h.c_str(c.a)) <= 0) {
                w.alt();
                w.t.put(c.a, "( ");
                writer sub{c, w.t, true, w.at};
                int_range(sub, l.p, h.p);
                w.t.put(c.a, " ) ");
                w.t.put(c.a, fr);
            }
        }
        // hi's integer part with a fraction <= hi's
        if (b.fp.n == 0 && hi_open) return;
        up_to_hi(c, w, b.ip, b, hi_open);
        return;
    }
    from_lo(c, w, a, lo_open, fr);
    text l = inc(c.a, a.ip.p);
    w.alt();
    w.t.put(c.a, "( ");
    writer sub{c, w.t, true, w.at};
    int_range(sub, l.p, nullptr);
    w.t.put(c.a, " ) ");
    w.t.put(c.a, fr);
}

} // namespace

// The fixed integer and number rules honour the digit options.
void put_int_body(ctx &c, text &t) {
    writer w{c, t};
    t.put(c.a, "\"-\"? ( ");
    int_range(w, "0", nullptr);
    t.put(c.a, " )");
}

void put_num_body(ctx &c, text &t) {
    put_int_body(c, t);
    c.need_digit = true;
    t.put(c.a, " ( \".\" digit+ )?");
    if (c.opt.exponent_digits > 0) {
        t.put(c.a, " ( [eE] [+\\-]? ");
        put_repeat(c, t, "digit", 1, c.opt.exponent_digits);
        t.put(c.a, " )?");
    }
}

// Multiples of k, k > 1: the remainder of the digits read so far is the
// state, one rule per remainder (mulK_S); a number may end where it is 0.
static void put_multiples(ctx &c, text &body, uint64_t k) {
    auto state = [&](uint64_t s) {
        char n[64];
        std::snprintf(n, sizeof n, "mul%llu_%llu", static_cast<unsigned long long>(k),
                      static_cast<unsigned long long>(s));
        return c.a.dup(n, std::strlen(n));
    };
    // the digits (0-9, or 1-9 first) that lead from remainder s to each target
    auto moves = [&](text &t, uint64_t s, int first_digit, bool &any) {
        for (uint64_t target = 0; target < k; target++) {
            char cls[24];
            size_t n = 0;
            cls[n++] = '[';
            for (int d = first_digit; d <= 9; d++)
                if ((10 * s + static_cast<uint64_t>(d)) % k == target)
                    cls[n++] = static_cast<char>('0' + d);
            if (n == 1) continue;
            cls[n++] = ']';
            cls[n] = '\0';
            if (any) t.put(c.a, " | ");
            any = true;
            t.cat(c.a, cls, " ", state(target));
        }
    };
    if (reserve_name(c, state(0))) {
        for (uint64_t s = 0; s < k; s++) {
            text t;
            bool any = false;
            if (s == 0) {
                t.put(c.a, "\"\"");
                any = true;
            }
            moves(t, s, 0, any);
            const char *name = state(s);
            if (s > 0) reserve_name(c, name);
            add_rule(c, name, t);
        }
    }
    body.put(c.a, "\"-\"? ( \"0\"");
    bool any = true;
    moves(body, 0, 1, any);
    body.put(c.a, " )");
}

// Divisors kept exactly: 1, and integers up to this (one rule per remainder).
// A divisor with a fraction is refused: validators test it in floating point
// and disagree with the decimal meaning (0.07 is no multiple of 0.01 there).
constexpr uint64_t kMaxMultiple = 1000;

bool emit_number(ctx &c, const facts &f, text &body) {
    bool ints = f.types & T_INT, fracs = f.types & T_FRAC;
    const jv *mnode = nullptr;
    uint64_t k = 0; // an integer divisor above 1
    for (const jv *m : f.multiple_of) {
        decimal d;
        if (m->kind != J_NUM || !parse_decimal(c.a, m, &d) || d.neg || d.ndigits == 0)
            invalid(c, m->parent, "multipleOf");
        if (d.ndigits == 1 && d.digits[0] == '1' && d.exp == 0) {
            fracs = false;
            continue;
        }
        if (mnode != nullptr) unsupported(c, m->parent, "multipleOf");
        mnode = m;
        uint64_t v;
        if (fits_u64(d, &v) && v <= kMaxMultiple) {
            k = v;
            fracs = false;
        } else {
            unsupported(c, m->parent, "multipleOf");
        }
    }
    if (mnode != nullptr && (f.lo.set || f.hi.set)) unsupported(c, mnode->parent, "multipleOf");
    if (k > 1 && ints) {
        put_multiples(c, body, k);
        return true;
    }
    if (k > 1) return false;
    // Numbers that are no integers ("not" of integer) are refused: validators
    // read 219843755495907451796878.3 as a double, which is a whole number.
    if (fracs && !ints) unsupported(c, f.type_node ? f.type_node : f.first, "not");
    if (!ints && !fracs) return false;
    if (!f.lo.set && !f.hi.set) {
        body.put(c.a, fracs ? rule_num(c) : rule_int(c));
        return true;
    }
    if (f.lo.set && f.hi.set) {
        int cmp = compare(f.lo.v, f.hi.v);
        if (cmp > 0 || (cmp == 0 && (f.lo.open || f.hi.open))) return false;
    }
    writer w{c, body, true, f.first};
    size_t start = body.n;
    // non-negative values
    decimal zero;
    bool has_nonneg = !f.hi.set || !f.hi.v.neg;
    if (f.hi.set && f.hi.v.ndigits == 0 && f.hi.open) has_nonneg = false;
    if (has_nonneg) {
        bool lo_neg = !f.lo.set || f.lo.v.neg;
        const decimal &lo = lo_neg ? zero : f.lo.v;
        bool lo_open = lo_neg ? false : f.lo.open;
        magnitudes(c, w, lo, lo_open, f.hi.set ? &f.hi.v : nullptr, f.hi.open, fracs);
    }
    // negative values: "-" and a magnitude in [max(-hi, 0), -lo]
    bool has_neg = !f.lo.set || f.lo.v.neg;
    if (has_neg) {
        // "-0" is zero: admitted only where zero is, and never for integers
        decimal mlo = zero;
        bool mlo_open = !fracs || (f.hi.set && f.hi.v.ndigits == 0 && f.hi.open);
        if (f.hi.set && f.hi.v.neg) {
            mlo = f.hi.v;
            mlo.neg = false;
            mlo_open = f.hi.open;
        }
        decimal mhi;
        if (f.lo.set) {
            mhi = f.lo.v;
            mhi.neg = false;
        }
        text sub;
        writer ws{c, sub, true, f.first};
        magnitudes(c, ws, mlo, mlo_open, f.lo.set ? &mhi : nullptr, f.lo.open, fracs);
        if (sub.n) {
            w.alt();
            body.cat(c.a, "\"-\" ( ", sub, " )");
        }
    }
    if (body.n == start) return false;
    return true;
}

} // namespace sx
