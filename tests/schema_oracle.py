"""Validates generated documents against their schemas with python3-jsonschema.

Reads JSON lines {"draft": N, "schema": ..., "doc": "TEXT"} on standard input and prints one
line for each document that is not JSON or that the schema rejects; prints nothing else.
Formats are checked wherever the installed validator can check them."""
import json
import sys

import jsonschema

VALIDATORS = {
    4: jsonschema.Draft4Validator,
    6: jsonschema.Draft6Validator,
    7: jsonschema.Draft7Validator,
    2019: getattr(jsonschema, "Draft201909Validator", jsonschema.Draft7Validator),
    2020: getattr(jsonschema, "Draft202012Validator", jsonschema.Draft7Validator),
}

for line in sys.stdin:
    case = json.loads(line)
    cls = VALIDATORS[case["draft"]]
    try:
        doc = json.loads(case["doc"])
    except ValueError as e:
        print("not JSON (%s): %s" % (e, case["doc"]))
        continue
    validator = cls(case["schema"], format_checker=cls.FORMAT_CHECKER
                    if hasattr(cls, "FORMAT_CHECKER") else jsonschema.FormatChecker())
    errors = list(validator.iter_errors(doc))
    if errors:
        print("rejected (%s): %s under %s" % (errors[0].message, case["doc"],
                                              json.dumps(case["schema"])))
