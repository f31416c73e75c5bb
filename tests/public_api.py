"""The lists kept beside the public headers, held to what the headers declare.

The headers (named once, in cmake/public_headers.cmake) are the C API. Four other places name
parts of it, and each drifts silently when a header changes: the README's table of installed
headers, the shared library's exports (cmake/exports.map), and the Python binding
(python/grammask), which copies prototypes, result codes and limits by hand. Each is checked
here; every fault found is printed, and the exit status is 1 if there was any.
"""

from __future__ import annotations

import argparse
import fnmatch
import pathlib
import re
import subprocess
import sys

DECLARATION = re.compile(r"^[A-Za-z_][\w \t*]*?\b((?:gr|gm|schema|sx)_\w+)\s*\(", re.M)
ENUM = re.compile(r"typedef\s+enum\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;", re.S)
DEFINE = re.compile(r"^#define\s+([A-Z][A-Z0-9_]*)\s+(.+?)\s*$", re.M)


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


class Api:
    """What the public headers declare: functions, enums (members in order) and constants."""

    def __init__(self, root: pathlib.Path, headers: list[str]) -> None:
        self.functions: dict[str, str] = {}
        self.enums: dict[str, list[str]] = {}
        self.defines: dict[str, str] = {}
        for header in headers:
            text = strip_comments((root / header).read_text())
            for name in DECLARATION.findall(text):
                self.functions[name] = header
            for name, body in ENUM.findall(text):
                self.enums[name] = [m.split("=")[0].strip() for m in body.split(",") if m.strip()]
            for name, value in DEFINE.findall(text):
                self.defines[name] = value

    def define_value(self, name: str) -> int | None:
        """The value of a numeric #define, its unsigned suffixes dropped; None if not numeric."""
        text = re.sub(r"\b(\d+)[uU]\b", r"\1", self.defines.get(name, ""))
        if not re.fullmatch(r"[\d\s()*+<-]+", text):
            return None
        return int(eval(text))  # digits, parentheses and the operators above only


def check_readme(root: pathlib.Path, headers: list[str]) -> list[str]:
    """The README's table of installed files names each public header once, and no other."""
    named = re.findall(r"`include/grammask/([\w/]+\.h)`", (root / "README.md").read_text())
    faults = [f"README.md names {h} among the installed headers twice"
              for h in sorted(set(named)) if named.count(h) > 1]
    faults += [f"README.md does not name the installed header include/grammask/{h}"
               for h in headers if h not in named]
    faults += [f"README.md names include/grammask/{h}, which is not a public header"
               for h in sorted(set(named) - set(headers))]
    return faults


def check_exports(root: pathlib.Path, api: Api, library: str, nm: str) -> list[str]:
    """The version script's patterns each export a declared function, and the shared library
    exports exactly the declared functions: nothing internal leaks, nothing public is missing."""
    script = strip_comments((root / "cmake/exports.map").read_text())
    glob = re.search(r"global:(.*?)local:", script, re.S)
    if glob is None:
        return ["cmake/exports.map has no global: list before its local: one"]
    patterns = [p.strip() for p in glob.group(1).split(";") if p.strip()]
    faults = [f"cmake/exports.map exports {p}, which matches no declared function"
              for p in patterns if not fnmatch.filter(api.functions, p)]
    if not nm:
        print("public_api: the library's symbols skipped: needs nm (Debian package binutils)")
        return faults
    if not pathlib.Path(library).exists():
        return faults + [f"{library} is not built"]
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    faults += [f"{library} exports {s}, which no public header declares"
               for s in sorted(exported - set(api.functions))]
    faults += [f"{library} does not export {f} ({api.functions[f]})"
               for f in sorted(set(api.functions) - exported)]
    return faults


def check_python(root: pathlib.Path, api: Api) -> list[str]:
    """The binding calls only declared functions, its tuples of result codes list an enum's
    members in their order, and its copies of the headers' limits have their values."""
    faults = []
    for path in sorted((root / "python/grammask").glob("*.py")):
        text = path.read_text()
        shown = path.relative_to(root)
        called = re.findall(r'_proto\(\s*"(\w+)"', text)
        called += re.findall(r'\blib\[\s*"(\w+)"\s*\]', text) + re.findall(r"\blib\.(\w+)", text)
        faults += [f"{shown} calls {f}, which no public header declares"
                   for f in sorted(set(called)) if f not in api.functions]
        for name, body in re.findall(r"^([A-Z][A-Z0-9_]*)\s*=\s*\(([^)]*)\)", text, re.M):
            members = re.findall(r'"(\w+)"', body)
            enum = next((e for e, m in api.enums.items() if members and members[0] in m), None)
            if enum is not None and api.enums[enum] != members:
                faults.append(f"{shown}: {name} is {members}, the header's {enum} is "
                              f"{api.enums[enum]}")
        for name, value in re.findall(r"^([A-Z][A-Z0-9_]*)\s*=\s*([\d\s()*+<-]+?)\s*$", text,
                                      re.M):
            header = api.define_value(name)
            if name in api.defines and header != int(eval(value)):
                faults.append(f"{shown}: {name} is {value}, the header says {api.defines[name]}")
    return faults


# The folders whose headers make up the library; tools/ and testing/ build no installed target.
LIBRARY_FOLDERS = ("base", "grammar", "engine", "jsonschema", "schema", "tokens")


def check_internal_names(root: pathlib.Path, headers: list[str]) -> list[str]:
    """Every library header outside the public list says it is internal by its name."""
    faults = []
    for folder in LIBRARY_FOLDERS:
        for path in sorted((root / folder).glob("*.h")):
            name = f"{folder}/{path.name}"
            if name not in headers and not path.name.endswith("_internal.h"):
                faults.append(f"{name} is not a public header, so its name should end in _internal.h")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, type=pathlib.Path)
    parser.add_argument("--headers", required=True, help="the public headers, comma-separated")
    parser.add_argument("--library", required=True, help="the shared library")
    parser.add_argument("--nm", default="", help="the nm program; empty when there is none")
    args = parser.parse_args()
    headers = args.headers.split(",")
    api = Api(args.root, headers)
    faults = []
    if not api.functions:
        faults.append("the public headers declare no function: the declaration pattern is stale")
    faults += check_readme(args.root, headers)
    faults += check_exports(args.root, api, args.library, args.nm)
    faults += check_python(args.root, api)
    faults += check_internal_names(args.root, headers)
    for fault in faults:
        print(f"public_api: {fault}")
    print(f"public_api: {len(api.functions)} functions, {len(api.enums)} enums in "
          f"{len(headers)} headers; {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
