"""Validates generated documents against their schemas with python3-jsonschema.

Reads JSON lines {"draft": N, "schema": ..., "doc": "TEXT"} on standard input and prints one
line for each document that is not JSON or that the schema rejects; prints nothing else. A line
without "draft" is read as its $schema says, as 2020-12 without one (the translator's default);
"draft": 30 is OpenAPI 3.0, draft 4 with its "nullable".
Formats are checked wherever the installed validator can check them. Patterns with Unicode
property escapes (\\p{L}) and class escapes beside a hyphen ([\\w-.], read as ECMA-262 reads
them), which Python's re does not read, are read by python3-regex, and
without it the script stops, naming the package. A schema whose $ref the validator cannot follow
(python3-jsonschema 4.10 misses an anchor inside an embedded resource) is left out, and the number
of its documents said on standard error; the suite test checks such schemas against the suite's
own verdicts. Before 2019-09 a $ref hides its siblings, $id among them, which python3-jsonschema
4.10 lets change the base still: such an $id is taken out first."""
import json
import re
import sys

import jsonschema

try:
    import regex
except ImportError:
    regex = None


def search(pattern, s):
    """re.search, or regex.search for the property escapes re does not read."""
    try:
        return re.search(pattern, s)
    except re.error:
        if regex is None:
            sys.exit("the pattern %r needs python3-regex" % pattern)
        return regex.search(pattern, s)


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


def with_patterns(cls):
    """cls reading "pattern", and the keys of "patternProperties" (which "additionalProperties"
    reads too), through search."""
    def pattern(validator, patrn, instance, schema):
        if validator.is_type(instance, "string") and not search(patrn, instance):
            yield jsonschema.ValidationError("%r does not match %r" % (instance, patrn))

    def pattern_properties(validator, patterns, instance, schema):
        if not validator.is_type(instance, "object"):
            return
        for patrn, sub in patterns.items():
            for k, v in instance.items():
                if search(patrn, k):
                    yield from validator.descend(v, sub, path=k, schema_path=patrn)

    def additional_properties(validator, extra, instance, schema):
        if not validator.is_type(instance, "object"):
            return
        declared = schema.get("properties", {})
        patterns = schema.get("patternProperties", {})
        extras = [k for k in instance if k not in declared and
                  not any(search(p, k) for p in patterns)]
        if validator.is_type(extra, "object"):
            for k in extras:
                yield from validator.descend(instance[k], extra, path=k)
        elif extra is False and extras:
            yield jsonschema.ValidationError("additional properties %r" % extras)

    return jsonschema.validators.extend(cls, {"pattern": pattern,
                                              "patternProperties": pattern_properties,
                                              "additionalProperties": additional_properties})


PLAIN = {
    4: jsonschema.Draft4Validator,
    6: jsonschema.Draft6Validator,
    7: jsonschema.Draft7Validator,
    2019: getattr(jsonschema, "Draft201909Validator", jsonschema.Draft7Validator),
    2020: getattr(jsonschema, "Draft202012Validator", jsonschema.Draft7Validator),
}


def with_nullable(cls):
    """cls reading OpenAPI 3.0's "nullable": true as the translator does: null joins the
    types that "type" names (other keywords, enum among them, still apply)."""
    plain_type = cls.VALIDATORS["type"]

    def type_or_null(validator, types, instance, schema):
        if instance is None and schema.get("nullable") is True:
            return
        yield from plain_type(validator, types, instance, schema)

    return jsonschema.validators.extend(cls, {"type": type_or_null})


# Only OpenAPI has "nullable" (elsewhere an annotation, as the translator reads it); and an
# extended class does not keep draft 4's $ref that hides its siblings in every version of
# the validator (4.10 loses it), so the drafts use their own classes.
PLAIN[30] = with_nullable(jsonschema.Draft4Validator)

def without_ids_beside_refs(v):
    """v with the $id (id) of every object that holds a $ref taken out."""
    if isinstance(v, list):
        return [without_ids_beside_refs(x) for x in v]
    if not isinstance(v, dict):
        return v
    hidden = ("$id", "id") if "$ref" in v else ()
    return {k: without_ids_beside_refs(x) for k, x in v.items() if k not in hidden}


unresolved = 0
for line in sys.stdin:
    case = json.loads(line)
    if "draft" in case:
        cls = PLAIN[case["draft"]]
    else:
        cls = jsonschema.validators.validator_for(case["schema"], default=PLAIN[2020])
    try:
        doc = json.loads(case["doc"])
    except ValueError as e:
        print("not JSON (%s): %s" % (e, case["doc"]))
        continue
    schema = case["schema"]
    if cls in (PLAIN[4], PLAIN[6], PLAIN[7], PLAIN[30]):
        schema = without_ids_beside_refs(schema)
    if re_cannot_read(case["schema"]):
        cls = with_patterns(cls)
    validator = cls(schema, format_checker=cls.FORMAT_CHECKER
                    if hasattr(cls, "FORMAT_CHECKER") else jsonschema.FormatChecker())
    try:
        errors = list(validator.iter_errors(doc))
    except jsonschema.RefResolutionError:
        unresolved += 1
        continue
    if errors:
        print("rejected (%s): %s under %s" % (errors[0].message, case["doc"],
                                              json.dumps(case["schema"])))
if unresolved:
    print("%d documents not validated: a $ref the validator cannot follow" % unresolved,
          file=sys.stderr)
