#!/usr/bin/env python3
"""Every text a user reads can be translated, and in the one catalogue.

Usage: check_catalogue.py LUPDATE SOURCE_ROOT

Runs lupdate over the window's sources, as a translator would, and fails when
  - a text lands in a context other than "comdebug" (the running program
    looks it up there, so a translation of it would never show), or lupdate
    cannot tell a tr() call's context;
  - a string literal in ui/ with Chinese in it is not among the texts lupdate
    found: it would stay Chinese in any translation;
  - a layer below the window holds Chinese at all: those report kinds and
    values, and only the window words them.
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
# Data, not words of the interface: the subject of the mail the link starts.
NOT_WORDS = {"Kestrune客户信息"}
BELOW_UI = ["base", "comm", "text", "capture", "record", "session"]


def literals(source):
    """The string literals of C++ `source`, comments left out, escapes read."""
    out = []
    i, n = 0, len(source)
    while i < n:
        if source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            i = source.find("*/", i) + 2
        elif source[i] == "'":
            i = source.index("'", i + 2 if source[i + 1] == "\\" else i + 1) + 1
        elif source[i] == '"':
            j = i + 1
            text = []
            while source[j] != '"':
                if source[j] == "\\":
                    text.append({"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"'}.get(source[j + 1], "\\" + source[j + 1]))
                    j += 2
                else:
                    text.append(source[j])
                    j += 1
            out.append("".join(text))
            i = j + 1
        else:
            i += 1
    return out


def main():
    lupdate, root = sys.argv[1], pathlib.Path(sys.argv[2])
    problems = []
    files = sorted(str(p) for p in (root / "ui").glob("*.[ch]*"))
    with tempfile.TemporaryDirectory() as folder:
        ts = pathlib.Path(folder) / "catalogue.ts"
        run = subprocess.run([lupdate, "-no-obsolete", *files, "-ts", str(ts)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"lupdate failed:\n{run.stdout}{run.stderr}")
        for line in (run.stdout + run.stderr).splitlines():
            if "lacks Q_OBJECT" in line or "Cannot invoke tr()" in line:
                problems.append(f"lupdate cannot place a text: {line}")
        found = []
        for context in ET.parse(ts).getroot().iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                text = message.findtext("source") or ""
                found.append(text)
                if name != "comdebug":
                    problems.append(f"in context {name!r}, not 'comdebug': {text!r}")
    if len(found) < 100:
        problems.append(f"lupdate found only {len(found)} texts: is the catalogue marked as it should be?")

    for path in files:
        for text in literals(pathlib.Path(path).read_text(encoding="utf-8")):
            if CJK.search(text) and text not in NOT_WORDS and not any(text in f for f in found):
                problems.append(f"{pathlib.Path(path).name}: not translatable: {text!r}")
    for layer in BELOW_UI:
        for path in sorted((root / layer).rglob("*.[ch]*")):
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if CJK.search(line):
                    problems.append(f"{path.relative_to(root)}:{number}: words below the window: {line.strip()}")

    for problem in problems:
        print(problem)
    print(f"{len(found)} texts in the catalogue; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
