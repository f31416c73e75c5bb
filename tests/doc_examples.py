"""The documentation's complete C programs, compiled against the library and run.

Every ```c block of README.md and docs/*.md that holds a main() is a program a reader will
copy: it must compile as C11 with warnings as errors against the public headers, link
against the static library, and exit 0 (the examples return 1 on any path that fails).
Fragments without main() are left alone. Every fault found is printed; the exit status is 1
if there was any.
"""

from __future__ import annotations

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

BLOCK = re.compile(r"^```c\n(.*?)^```", re.M | re.S)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, type=pathlib.Path)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--library", required=True, help="the static library")
    parser.add_argument("--flags", default="", help="compile and link flags, space-separated")
    parser.add_argument("--libs", default="", help="the C++ runtime, comma-separated")
    args = parser.parse_args()
    pages = [args.root / "README.md"] + sorted((args.root / "docs").glob("*.md"))
    faults, programs = [], 0
    with tempfile.TemporaryDirectory() as scratch:
        for page in pages:
            for n, block in enumerate(BLOCK.findall(page.read_text())):
                if not re.search(r"\bint\s+main\s*\(", block):
                    continue
                programs += 1
                name = f"{page.relative_to(args.root)} program {n + 1}"
                source = pathlib.Path(scratch, f"example{programs}.c")
                source.write_text(block)
                exe = source.with_suffix("")
                build = [args.cc, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                         *args.flags.split(), f"-I{args.root}", str(source), args.library,
                         *[f"-l{lib}" for lib in args.libs.split(",") if lib], "-o", str(exe)]
                built = subprocess.run(build, capture_output=True, text=True)
                if built.returncode != 0:
                    faults.append(f"{name} does not compile:\n{built.stderr}")
                    continue
                ran = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
                if ran.returncode != 0:
                    faults.append(f"{name} exits {ran.returncode}:\n{ran.stdout}{ran.stderr}")
    if programs == 0:
        faults.append("no complete C program found in the documentation: the pattern is stale")
    for fault in faults:
        print(f"doc_examples: {fault}")
    print(f"doc_examples: {programs} programs, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
