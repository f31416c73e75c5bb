#!/usr/bin/env python3
"""Standalone JSON Schemas from OpenAPI documents, for tools/fetch-schemas.sh.

usage: openapi-components.py PACKAGE_DIR DOCS_SUBDIR OUT_DIR

For each OpenAPI document under PACKAGE_DIR/DOCS_SUBDIR (sorted), the largest few schemas of
components/schemas that no other component refers to (the request and response bodies, in
effect) are written out under OUT_DIR, at the document's path in the package with ".json" turned into
".schemas", one file per schema: a $ref into "definitions" ("$defs" for OpenAPI 3.1) that holds
the schema and every component it reaches, the references rewritten to match, and the draft
that the OpenAPI version reads its schemas as. Nothing else is changed. OUT_DIR/sources.tsv
names the component each file comes from. The same documents give the same files."""
import json
import os
import re
import sys
import urllib.parse

# Enough for thousands of schemas over the directory; more would be mostly one API's variants.
PER_DOCUMENT = 4
PREFIX = "#/components/schemas/"


def unescape(segment):
    return urllib.parse.unquote(segment).replace("~1", "/").replace("~0", "~")


def escape(name):
    return name.replace("~", "~0").replace("/", "~1")


def refs(node, out):
    """Add the names of the components that node refers to."""
    if isinstance(node, dict):
        r = node.get("$ref")
        if isinstance(r, str) and r.startswith(PREFIX):
            out.add(unescape(r[len(PREFIX):].split("/", 1)[0]))
        for v in node.values():
            refs(v, out)
    elif isinstance(node, list):
        for v in node:
            refs(v, out)


def rewrite(node, to):
    """node with each reference to a component pointed at `to` instead."""
    if isinstance(node, dict):
        return {k: to + v[len(PREFIX):] if k == "$ref" and isinstance(v, str)
                and v.startswith(PREFIX) else rewrite(v, to) for k, v in node.items()}
    if isinstance(node, list):
        return [rewrite(v, to) for v in node]
    return node


def closure(name, schemas):
    seen, todo = set(), [name]
    while todo:
        n = todo.pop()
        if n in seen or n not in schemas:
            continue
        seen.add(n)
        out = set()
        refs(schemas[n], out)
        todo += sorted(out - seen)
    return seen


def derive(path, rel, out_root, sources):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    schemas = (doc.get("components") or {}).get("schemas") if isinstance(doc, dict) else None
    if not isinstance(schemas, dict) or not schemas:
        return
    if str(doc.get("openapi", "")).startswith("3.1"):
        meta, defs = "https://json-schema.org/draft/2020-12/schema", "$defs"
    else:  # OpenAPI 3.0 and older read schemas as draft 4 with extensions
        meta, defs = "http://json-schema.org/draft-04/schema#", "definitions"
    used = set()
    for v in schemas.values():
        refs(v, used)
    picked = []
    for root in (k for k in schemas if k not in used):
        body = {k: schemas[k] for k in sorted(closure(root, schemas))}
        picked.append((-len(json.dumps(body)), root, body))
    picked.sort(key=lambda t: t[:2])
    out_dir = os.path.join(out_root, re.sub(r"\.json$", ".schemas", rel))
    taken = set()
    for _, root, body in picked[:PER_DOCUMENT]:
        schema = {"$schema": meta, "$ref": f"#/{defs}/{escape(root)}",
                  defs: rewrite(body, f"#/{defs}/")}
        base = re.sub(r"[^A-Za-z0-9._-]", "_", root)[:80] or "_"
        name, i = base, 2
        while name in taken:
            name, i = f"{base}-{i}", i + 1
        taken.add(name)
        os.makedirs(out_dir, exist_ok=True)
        out = os.path.join(out_dir, name + ".json")
        with open(out, "w", encoding="utf-8") as f:
            json.dump(schema, f, ensure_ascii=False, indent=2)
            f.write("\n")
        sources.append((os.path.relpath(out, out_root), f"{rel}{PREFIX}{escape(root)}"))


def main():
    package_dir, docs_subdir, out_root = sys.argv[1], sys.argv[2], sys.argv[3]
    docs = []
    for d, dirs, names in os.walk(os.path.join(package_dir, docs_subdir)):
        dirs.sort()
        docs += [os.path.join(d, n) for n in names if n.endswith(".json")]
    sources = []
    for path in sorted(docs):
        derive(path, os.path.relpath(path, package_dir), out_root, sources)
    os.makedirs(out_root, exist_ok=True)
    with open(os.path.join(out_root, "sources.tsv"), "w", encoding="utf-8") as f:
        f.writelines(f"{a}\t{b}\n" for a, b in sources)


if __name__ == "__main__":
    main()
