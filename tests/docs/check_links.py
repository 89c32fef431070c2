#!/usr/bin/env python3
"""Every relative link in the project's Markdown pages points at a file that exists and, when
it names an anchor, at a heading of that page. Exits with 1 and names each broken link."""

import functools
import pathlib
import re
import sys

PAGES = ["README.md", "docs/*.md", "bench/README.md", "tests/wine/README.md"]

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(text):
    """The lines of a page outside fenced and indented code blocks."""
    fenced = False
    indented = False
    previous = ""
    for line in text.splitlines():
        if FENCE.match(line.lstrip()):
            fenced = not fenced
        elif not fenced:
            # An indented block begins after a blank line and goes on while lines stay indented.
            indented = line.startswith("    ") and (indented or not previous.strip())
            if not indented:
                yield line
        previous = line


def slug(heading):
    """The anchor a heading gets on GitHub: lower case, punctuation dropped (letters of every
    script, digits, '-' and '_' kept), each space a '-'."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


@functools.cache
def anchors(page):
    found = set()
    counts = {}
    for line in prose_lines(page.read_text(encoding="utf-8")):
        m = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            base = slug(m.group(1))
            n = counts.get(base, 0)
            counts[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
    return found


def main(root):
    root = pathlib.Path(root).resolve()
    pages = sorted({p for pattern in PAGES for p in root.glob(pattern)})
    broken = []
    for page in pages:
        for line in prose_lines(page.read_text(encoding="utf-8")):
            for target in LINK.findall(CODE_SPAN.sub("", line)):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # an address of the web, not ours to check
                path, _, anchor = target.partition("#")
                file = (page.parent / path).resolve() if path else page
                where = f"{page.relative_to(root)}: ({target})"
                if not file.exists():
                    broken.append(f"{where}: no file {path}")
                elif anchor and file.suffix == ".md" and anchor not in anchors(file):
                    broken.append(f"{where}: no heading #{anchor} in {file.relative_to(root)}")
    for b in broken:
        print(b)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
