#!/usr/bin/env python3
"""Fails when a C++ source of the given folders holds a text for the user in a string literal.

The window's texts come from the catalogue; what may stay in its sources are names the
operator does not read as text: window classes, registry keys and values, file patterns,
separators, typefaces. A literal is taken for a text when it holds a Cyrillic letter, or a word beside a
space ("COM 1", "Error: ", "Load file").
  check_window_texts.py FOLDER...
"""
import pathlib
import re
import sys

WORD_BESIDE_SPACE = re.compile(r"[A-Za-z]{2,}[.,:;!?)]?\s|\s\(?[A-Za-z]{2,}")
CYRILLIC = re.compile("[\u0400-\u04ff]")
# File patterns as a file dialog's filter takes them: " (*.hex *.s19)", "*.bin;*.abs".
FILE_PATTERNS = re.compile(r"\s*\(?\*(\.\w+)?([\s;]+\*(\.\w+)?)*\)?")
# The typefaces the window asks the system for: names, not texts.
FONT_FACES = {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "DejaVu Sans",
              "DejaVu Sans Condensed", "Liberation Sans Narrow"}


def literals(source):
    """(line, text) of each string literal, comments and character literals skipped."""
    i, line, n = 0, 1, len(source)
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
        elif source.startswith("//", i):
            i = source.find("\n", i)
            i = n if i < 0 else i
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
        elif c == "'":
            i += 1
            while i < n and source[i] != "'":
                i += 2 if source[i] == "\\" else 1
            i += 1
        elif c == '"':
            start, i, text = line, i + 1, []
            while i < n and source[i] != '"':
                if source[i] == "\\" and i + 1 < n:
                    esc = source[i + 1]
                    if esc == "u" and re.match(r"[0-9a-fA-F]{4}", source[i + 2:i + 6]):
                        text.append(chr(int(source[i + 2:i + 6], 16)))
                        i += 6
                        continue
                    text.append({"n": "\n", "t": "\t"}.get(esc, esc))
                    i += 2
                    continue
                text.append(source[i])
                i += 1
            i += 1
            yield start, "".join(text)
        else:
            i += 1


def main(folders):
    found = 0
    files = 0
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            files += 1
            for line, text in literals(path.read_text(encoding="utf-8")):
                if text in FONT_FACES or FILE_PATTERNS.fullmatch(text):
                    continue
                if CYRILLIC.search(text) or WORD_BESIDE_SPACE.search(text):
                    print(f"{path}:{line}: a text for the user outside the catalogue: {text!r}")
                    found += 1
    if files == 0:
        print("no C++ sources in " + " ".join(folders))
        return 1
    print(f"{files} file(s), {found} text(s) outside the catalogue")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
