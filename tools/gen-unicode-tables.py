#!/usr/bin/env python3
"""Writes jsonschema/unicode_data.cpp, the general categories of every code point that a
pattern's \\p{...} and \\P{...} read, from Python's unicodedata: the categories of its Unicode
version (14.0.0 for Python 3.11) beside those of Unicode 3.2.0 (unicodedata.ucd_3_2_0), so
that the translator can keep what engines of either version, and of the versions between,
agree on.

usage: gen-unicode-tables.py [--check] [OUT]
  --check  compare OUT with what would be written; exit 1 when they differ, 77 (skipped)
           when this Python's Unicode version is not the table's
"""
import sys
import unicodedata

VERSION = "14.0.0"
# The order of the category codes in the table (jsonschema/unicode_internal.h, uc_category).
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc",
              "Cf", "Cs", "Co", "Cn"]


def runs():
    code = {c: i for i, c in enumerate(CATEGORIES)}
    out, last = [], None
    old = unicodedata.ucd_3_2_0
    for cp in range(0x110000):
        ch = chr(cp)
        key = (code[unicodedata.category(ch)], code[old.category(ch)])
        if key != last:
            out.append((cp, key[0], key[1]))
            last = key
    return out


def text():
    rs = runs()
    lines = [
        "// The general category of every code point, in Unicode %s and in 3.2.0: runs of code"
        % VERSION,
        "// points that share both, each (first << 10 | category << 5 | category in 3.2.0), the",
        "// categories numbered as uc_category. Written by tools/gen-unicode-tables.py from",
        "// Python's unicodedata; regenerate rather than edit.",
        '#include "jsonschema/unicode_internal.h"',
        "",
        "namespace sx {",
        "",
        'const char kUnicodeVersion[] = "%s";' % VERSION,
        "const uint32_t kUnicodeRunCount = %d;" % len(rs),
        "const uint32_t kUnicodeRuns[] = {",
    ]
    row = []
    for cp, new, old in rs:
        row.append("0x%08x," % (cp << 10 | new << 5 | old))
        if len(row) == 8:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines += ["};", "", "} // namespace sx", ""]
    return "\n".join(lines)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    out = args[0] if args else "jsonschema/unicode_data.cpp"
    if unicodedata.unidata_version != VERSION:
        print("this Python has Unicode %s; the table is %s (needs a Python with unicodedata %s)"
              % (unicodedata.unidata_version, VERSION, VERSION), file=sys.stderr)
        return 77 if check else 1
    want = text()
    if check:
        with open(out, encoding="utf-8") as f:
            have = f.read()
        if have != want:
            print("%s differs from the data: run tools/gen-unicode-tables.py" % out,
                  file=sys.stderr)
            return 1
        return 0
    with open(out, "w", encoding="utf-8") as f:
        f.write(want)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
