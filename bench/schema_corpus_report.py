#!/usr/bin/env python3
"""A report over the corpus of real schemas (tools/fetch-schemas.sh): how many the extended
translator takes at its default options (and with each extra option set given), which keywords
refuse the others, and whether documents drawn from every translated grammar are valid.

Drives a built `grammask` tool: `grammask schema FILE` to translate, `grammask sample --schema
FILE` to draw documents. Each document is validated with python3-jsonschema, the schema's own
draft (validator_for, 2020-12 by default as the translator reads it) with its format checker,
and with this script's own checks of the formats that checker leaves alone. An invalid document
is a translator fault unless a widening the translation reported explains it: the document must
be valid under the schema with every reported widening applied (the keyword dropped at its
pointer, oneOf read as anyOf). Those it leaves invalid are listed as faults.

A $ref to another document is resolved as the tool confines it: relative references to files of
the schema's own package (--schema-dir), and http(s) URIs that some schema of the corpus names as
its $id, from that file (--schema-catalog, written beside the report). The validator resolves
them from the same files.

usage: schema_corpus_report.py --tool build-bench/tools/grammask --out REPORT.md
       [--corpus DIR] [--list all.txt] [--samples N] [--jobs N] [--extra "NAME=--opt ..."]
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse
import warnings

import jsonschema

try:
    import regex
except ImportError:
    regex = None

# ---- the formats python3-jsonschema's checker skips without optional packages ----
# Written from the RFCs for this report, apart from the translator's grammars.

_UNRESERVED = r"A-Za-z0-9\-._~"
_SUBDELIM = r"!$&'()*+,;="
_PCT = r"%[0-9A-Fa-f]{2}"
_PCHAR = r"(?:[%s%s:@]|%s)" % (_UNRESERVED, _SUBDELIM, _PCT)
_URI = re.compile(r"^[A-Za-z][A-Za-z0-9+\-.]*:(?:%s|/|\?|#|\[|\])*$" % _PCHAR)
_URI_REF = re.compile(r"^(?:%s|/|\?|#|\[|\])*$" % _PCHAR)
_UCS = "\u00a0-\ud7ff\uf900-\ufdcf\ufdf0-\uffef\U00010000-\U000efffd"
_IPCHAR = r"(?:[%s%s%s:@]|%s)" % (_UNRESERVED, _UCS, _SUBDELIM, _PCT)
_IPRIVATE = "\ue000-\uf8ff\U000f0000-\U000ffffd\U00100000-\U0010fffd"
_IQUERY = r"(?:\?(?:%s|[/?%s])*)?" % (_IPCHAR, _IPRIVATE)  # private use only in the query
_IRI = re.compile(r"^[A-Za-z][A-Za-z0-9+\-.]*:(?:%s|/|\[|\])*%s(?:#(?:%s|[/?])*)?$" %
                  (_IPCHAR, _IQUERY, _IPCHAR))
_IRI_REF = re.compile(r"^(?:%s|/|\[|\])*%s(?:#(?:%s|[/?])*)?$" % (_IPCHAR, _IQUERY, _IPCHAR))
_LABEL = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?$")
_DURATION = re.compile(
    r"^P(?:(?=\d|T\d)(?:\d+Y)?(?:\d+M)?(?:\d+D)?(?:T(?=\d)(?:\d+H)?(?:\d+M)?(?:\d+S)?)?|\d+W)$")
# RFC 6570's literals: ASCII but the controls, space, " ' % < > \\ ^ ` { | }, and ucschar
_TEMPLATE = re.compile(r"^(?:[!#$&(-;=?-\[\]_a-z~%s%s]|%%[0-9A-Fa-f]{2}|\{[+#./;?&=,!@|]?" % (_UCS, _IPRIVATE) +
                       r"[A-Za-z0-9_%.]+(?::[1-9]\d{0,3}|\*)?"
                       r"(?:,[A-Za-z0-9_%.]+(?::[1-9]\d{0,3}|\*)?)*\})*$")
_BASE64 = re.compile(r"^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$")


def _hostname(s):
    if len(s) > 253:
        return False
    labels = s.split(".")
    return all(_LABEL.match(l) and l[2:4] != "--" for l in labels)


def _balanced_uri(pattern, s):
    # a URI's brackets only hold an IP literal in the authority
    return bool(pattern.match(s)) and s.count("[") == s.count("]")


OWN_CHECKS = {
    "uri": lambda s: _balanced_uri(_URI, s),
    "uri-reference": lambda s: _balanced_uri(_URI_REF, s),
    "iri": lambda s: _balanced_uri(_IRI, s),
    "iri-reference": lambda s: _balanced_uri(_IRI_REF, s),
    "hostname": _hostname,
    "duration": lambda s: bool(_DURATION.match(s)),
    "uri-template": lambda s: bool(_TEMPLATE.match(s)),
    "byte": lambda s: bool(_BASE64.match(s)),
}


def format_checker(cls):
    """The draft's format checker, with OWN_CHECKS for the formats it has no checker for."""
    base = cls.FORMAT_CHECKER if hasattr(cls, "FORMAT_CHECKER") else jsonschema.FormatChecker()
    own = jsonschema.FormatChecker(formats=())
    own.checkers = dict(base.checkers)
    for name, fn in OWN_CHECKS.items():
        if name not in own.checkers:
            own.checks(name)(lambda s, fn=fn: not isinstance(s, str) or fn(s))
    return own


def with_patterns(cls):
    """cls reading "pattern" with python3-regex where Python's re cannot (property escapes, a class
    escape beside '-')."""
    def search(patrn, s):
        try:
            return re.search(patrn, s)
        except re.error:
            if regex is None:
                raise
            return regex.search(patrn, s)

    def pattern(validator, patrn, instance, schema):
        if validator.is_type(instance, "string") and not search(patrn, instance):
            yield jsonschema.ValidationError("%r does not match %r" % (instance, patrn))

    return jsonschema.validators.extend(cls, {"pattern": pattern})


def re_cannot_read(schema):
    """Whether a pattern of schema (a "pattern", or a name of "patternProperties") is one Python's
    re does not read: such a schema's validator reads patterns with python3-regex."""
    patterns, todo = [], [schema]
    while todo:
        s = todo.pop()
        if isinstance(s, dict):
            for k, v in s.items():
                if k == "pattern" and isinstance(v, str):
                    patterns.append(v)
                elif k == "patternProperties" and isinstance(v, dict):
                    patterns.extend(v)
                todo.append(v)
        elif isinstance(s, list):
            todo.extend(s)
    for p in patterns:
        try:
            re.compile(p)
        except re.error:
            return True
    return False


# ---- widenings: the schema as the grammar admits it under approximate ----

_WIDENING = re.compile(r": warning: approximated: (\S+) at (\S*#\S*) admits (.*)$")


def widenings(stderr):
    """The (pointer, keyword) pairs of the tool's warnings on a translation."""
    return [(m.group(2), m.group(1)) for m in map(_WIDENING.search, stderr.splitlines()) if m]


def _at_pointer(schema, pointer):
    node = schema
    for token in pointer[1:].split("/")[1:] if pointer != "#" else []:
        token = re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), token)
        token = token.replace("~1", "/").replace("~0", "~")
        node = node[int(token)] if isinstance(node, list) else node[token]
    return node


# what dropping a keyword takes with it: siblings that mean nothing, or narrow, without it
_DROPPED_WITH = {
    "contains": ("minContains", "maxContains"),
    "if": ("then", "else"),
    "then": ("if", "else"),
    "else": ("if", "then"),
    "patternProperties": ("additionalProperties",),
    "minimum": ("exclusiveMinimum",),
    "maximum": ("exclusiveMaximum",),
}


def widened(schema, found, replaces_siblings):
    """A copy of schema with each reported widening applied: a superset of what the grammar
    may admit, or None when a pointer leads nowhere (itself a fault of the report)."""
    schema = json.loads(json.dumps(schema))
    for pointer, keyword in found:
        try:
            node = _at_pointer(schema, pointer)
        except (KeyError, IndexError, ValueError, TypeError):
            return None
        if not isinstance(node, dict):
            return None
        if keyword == "oneOf" and "oneOf" in node:
            node.setdefault("allOf", []).append({"anyOf": node.pop("oneOf")})
            continue
        if keyword == "$ref" and replaces_siblings:
            # the $ref was the whole schema: without it, anything (its containers kept)
            for k in list(node):
                if k not in ("definitions", "$defs"):
                    del node[k]
            continue
        if keyword == "pattern" and "patternProperties" in node:
            # a pattern widened may be a key of patternProperties
            node.pop("patternProperties")
            node.pop("additionalProperties", None)
        node.pop(keyword, None)
        for k in _DROPPED_WITH.get(keyword, ()):
            node.pop(k, None)
    return schema


# ---- one schema ----

def refusal_keyword(message):
    """The keyword of "unsupported schema: KEYWORD (VALUE) at POINTER; HINT" (with the limit
    where the hint names one), or the message without its place."""
    m = re.match(r"^(?:.*?:\d+:\d+: |\S+: )?(unsupported|invalid) schema: (\S+)(?: \(.*?\))? at \S+"
                 r"(?:; (.*))?$", message)
    if m:
        limit = " (%s)" % m.group(3) if m.group(3) and m.group(3).startswith("more than") else ""
        return "%s: %s%s" % (m.group(1), m.group(2), limit)
    m = re.match(r"^(?:.*?:\d+:\d+: )?(.*?)( at byte \d+)?$", message)
    return m.group(1) if m else message


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8",
                                                                                 "replace")
    except subprocess.TimeoutExpired:
        return -1, "", "timeout"


# ---- other documents ----

def package_dir(corpus, path):
    """The folder of the package a corpus file belongs to: pkgs/NAME or derived/NAME."""
    parts = os.path.relpath(path, corpus).split(os.sep)
    return os.path.join(corpus, parts[0], parts[1]) if len(parts) > 2 else os.path.dirname(path)


def write_catalog(paths, out):
    """URI, tab, path for every http(s) $id (id in draft 4) a corpus file's root names, the
    first file to name one keeping it. Returns the mapping."""
    catalog = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                schema = json.load(f)
        except (ValueError, OSError):
            continue
        if not isinstance(schema, dict):
            continue
        uri = schema.get("$id", schema.get("id"))
        if isinstance(uri, str) and uri.startswith(("http://", "https://")):
            catalog.setdefault(uri.split("#")[0], path)
    with open(out, "w", encoding="utf-8") as f:
        for uri, path in sorted(catalog.items()):
            f.write("%s\t%s\n" % (uri, path))
    return catalog


def document_key(uri):
    """A document's URI without fragment and percent-escapes, as both sides name it."""
    return urllib.parse.unquote(urllib.parse.urldefrag(uri)[0])


def ref_resolver(schema, path, catalog, folder, widen=None, replaces_siblings=False):
    """A resolver for python3-jsonschema over the same files the tool reads: file URIs under
    folder, and the catalog's http(s) URIs; each document with the widenings reported in it
    applied (widen: document key to (pointer, keyword) pairs)."""
    # the schema itself, by its file and by its $id: a $ref back to it reads it as given
    own = {document_key("file://" + urllib.parse.quote(os.path.realpath(path)))}
    if isinstance(schema, dict) and isinstance(schema.get("$id", schema.get("id")), str):
        own.add(document_key(schema.get("$id", schema.get("id"))))

    def load(uri):
        if document_key(uri) in own:
            return schema
        doc = fetch(uri)
        found = (widen or {}).get(document_key(uri))
        return widened(doc, found, replaces_siblings) if found else doc

    def fetch(uri):
        u = urllib.parse.urldefrag(uri)[0]
        if u in catalog:
            file = catalog[u]
        elif u.startswith("file://"):
            file = urllib.parse.unquote(urllib.parse.urlparse(u).path)
            if not os.path.realpath(file).startswith(os.path.realpath(folder) + os.sep):
                raise jsonschema.RefResolutionError("outside the package: %s" % u)
        else:
            raise jsonschema.RefResolutionError("not in the corpus: %s" % u)
        with open(file, encoding="utf-8") as f:
            return json.load(f)
    handlers = {"file": load, "http": load, "https": load}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        base = "file://" + urllib.parse.quote(os.path.realpath(path))
        resolver = jsonschema.RefResolver(base, schema, handlers=handlers)
    # the validator's own copies of the meta-schemas would stand in for a widened one
    for uri in list(resolver.store):
        if document_key(uri) in (widen or {}):
            del resolver.store[uri]
    return resolver


def one(args):
    tool, path, opts, samples, seed, catalog_file, catalog, folder = args
    opts = opts + ["--schema-dir=" + folder, "--schema-catalog=" + catalog_file]
    t0 = time.monotonic()
    rc, out, err = run([tool, "schema"] + opts + [path], 120)
    took = time.monotonic() - t0
    result = {"path": path, "ok": rc == 0, "took": took, "bytes": len(out),
              "widenings": widenings(err)}
    if rc != 0:
        result["why"] = refusal_keyword(err.strip().splitlines()[-1] if err.strip() else
                                        "exit %d" % rc)
        return result
    if samples == 0:
        return result
    rc, out, err = run([tool, "sample", "--schema", path] + opts +
                       ["-n", str(samples), "--seed", str(seed)], 300)
    if rc != 0:
        result["sample_error"] = err.strip()[-200:]
        return result
    with open(path, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema, default=jsonschema.Draft202012Validator)
    checker = format_checker(cls)
    replaces_siblings = cls.__name__ in ("Draft4Validator", "Draft6Validator", "Draft7Validator")
    if re_cannot_read(schema):
        cls = with_patterns(cls)
    validator = cls(schema, format_checker=checker,
                    resolver=ref_resolver(schema, path, catalog, folder))
    wide = None
    if result["widenings"]:
        # a widening in another document stands at that document's URI and pointer
        here, there = [], collections.defaultdict(list)
        for pointer, keyword in result["widenings"]:
            uri, _, fragment = pointer.partition("#")
            if uri:
                there[document_key(uri)].append(("#" + fragment, keyword))
            else:
                here.append((pointer, keyword))
        w = widened(schema, here, replaces_siblings)
        if w is not None:
            wide = cls(w, format_checker=checker,
                       resolver=ref_resolver(w, path, catalog, folder, there, replaces_siblings))
    docs, invalid, unexplained = 0, [], []
    # one document a line; a document may hold U+2028 and other breaks splitlines() takes
    for line in out.split("\n"):
        if not line:
            continue
        docs += 1
        try:
            doc = json.loads(line)
        except ValueError as e:
            invalid.append("not JSON (%s): %s" % (e, line[:300]))
            continue
        try:
            errors = list(validator.iter_errors(doc))
        except Exception as e:  # a schema the validator cannot run: noted, not counted
            result["validator_error"] = repr(e)[:200]
            break
        if errors:
            e = errors[0]
            why = "%s (%s at %s) at %s: %s" % (
                e.message[:200], e.validator, "/".join(map(str, e.absolute_schema_path)),
                "/".join(map(str, e.absolute_path)), line[:300])
            invalid.append(why)
            if wide is None or not wide.is_valid(doc):
                unexplained.append(why)
    result["docs"] = docs
    result["invalid"] = invalid
    result["unexplained"] = unexplained
    return result


def report(results_by_set, corpus, listed, samples, elapsed):
    lines = ["# Schema corpus report", ""]
    lines.append("Corpus: `%s`, list `%s` (%d schemas); %d documents drawn per translated schema." %
                 (corpus, listed, len(next(iter(results_by_set.values()))), samples))
    lines.append("")
    lines.append("An invalid document is explained when the schema with the translation's "
                 "reported widenings applied admits it; an unexplained one is a fault.")
    lines.append("")
    lines.append("| options | translated | rate | widened | documents | invalid | unexplained "
                 "| time |")
    lines.append("|---|---|---|---|---|---|---|---|")
    for name, results in results_by_set.items():
        ok = sum(r["ok"] for r in results)
        wide = sum(r["ok"] and bool(r["widenings"]) for r in results)
        docs = sum(r.get("docs", 0) for r in results)
        bad = sum(len(r.get("invalid", [])) for r in results)
        faults = sum(len(r.get("unexplained", [])) for r in results)
        lines.append("| %s | %d / %d | %.1f %% | %d | %d | %d | %d | %.0f s |" %
                     (name, ok, len(results), 100.0 * ok / max(1, len(results)), wide, docs, bad,
                      faults, elapsed[name]))
    for name, results in results_by_set.items():
        lines += ["", "## Refusals with %s" % name, ""]
        why = collections.Counter(r["why"] for r in results if not r["ok"])
        lines.append("| refusal | schemas |")
        lines.append("|---|---|")
        for w, n in why.most_common(40):
            lines.append("| %s | %d |" % (w.replace("|", "\\|"), n))
        widened_by = collections.Counter(k for r in results if r["ok"] for k in
                                         {k for _, k in r["widenings"]})
        if widened_by:
            lines += ["", "Widened keywords (schemas): " + ", ".join(
                "`%s` %d" % kv for kv in widened_by.most_common())]
        invalid = [(r["path"], i) for r in results for i in r.get("invalid", [])]
        lines += ["", "Invalid documents: %d, from %d schemas" % (
            len(invalid), len({p for p, _ in invalid}))]
        faults = [(r["path"], i) for r in results for i in r.get("unexplained", [])]
        lines += ["", "Unexplained by a reported widening (faults): %d, from %d schemas" % (
            len(faults), len({p for p, _ in faults}))]
        for path, i in faults[:50]:
            lines.append("- `%s`: %s" % (os.path.relpath(path, corpus), i.replace("\n", " ")))
        errs = [(r["path"], r.get("sample_error") or r.get("validator_error")) for r in results
                if r.get("sample_error") or r.get("validator_error")]
        if errs:
            lines += ["", "Not sampled or not validated: %d" % len(errs)]
            for path, e in errs[:20]:
                lines.append("- `%s`: %s" % (os.path.relpath(path, corpus), e.replace("\n", " ")))
        large = sorted(results, key=lambda r: -r["bytes"])[:5]
        lines += ["", "Largest grammars: " + ", ".join(
            "`%s` %.1f MB" % (os.path.relpath(r["path"], corpus), r["bytes"] / 1e6) for r in large)]
        slow = sorted(results, key=lambda r: -r["took"])[:5]
        lines += ["", "Slowest translations: " + ", ".join(
            "`%s` %.2f s" % (os.path.relpath(r["path"], corpus), r["took"]) for r in slow)]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--corpus", default=os.environ.get(
        "GRAMMASK_SCHEMA_DIR", os.path.expanduser("~/.cache/grammask/schemas")))
    ap.add_argument("--list", default="all.txt")
    ap.add_argument("--samples", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--limit", type=int, default=0, help="only the first N schemas of the list")
    ap.add_argument("--extra", action="append", default=[],
                    help="another option set, NAME=OPTIONS (translate rate and samples too)")
    a = ap.parse_args()
    listed = os.path.join(a.corpus, a.list)
    if not os.path.exists(listed):
        print("schema corpus absent: run tools/fetch-schemas.sh", file=sys.stderr)
        return 2
    with open(listed) as f:
        paths = [os.path.join(a.corpus, l.strip()) for l in f if l.strip()]
    catalog_file = os.path.join(os.path.dirname(os.path.abspath(a.out)), "schema-catalog.tsv")
    os.makedirs(os.path.dirname(catalog_file), exist_ok=True)
    # the catalog over the whole corpus, whichever list is reported
    everything = os.path.join(a.corpus, "all.txt")
    if os.path.exists(everything):
        with open(everything) as f:
            catalog = write_catalog([os.path.join(a.corpus, l.strip()) for l in f if l.strip()],
                                    catalog_file)
    else:
        catalog = write_catalog(paths, catalog_file)
    if a.limit:
        paths = paths[:a.limit]
    sets = [("defaults", [])]
    for e in a.extra:
        name, _, opts = e.partition("=")
        sets.append((name, opts.split()))
    results_by_set, elapsed = {}, {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        for name, opts in sets:
            t0 = time.monotonic()
            work = [(a.tool, p, opts, a.samples, 1 + i, catalog_file, catalog,
                     package_dir(a.corpus, p)) for i, p in enumerate(paths)]
            results_by_set[name] = list(pool.map(one, work, chunksize=8))
            elapsed[name] = time.monotonic() - t0
    text = report(results_by_set, a.corpus, a.list, a.samples, elapsed)
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    with open(a.out, "w") as f:
        f.write(text)
    sys.stdout.write(text.split("\n## ")[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
