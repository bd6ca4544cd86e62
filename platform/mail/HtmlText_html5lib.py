#!/usr/bin/python3
"""Reads HTML texts as html5lib parses them and writes what HtmlText_test makes text of.

Each text is parsed by html5lib (the HTML standard's tokenizer and tree builder, scripting
off, as a mail program that runs no script reads it) and its tree walked in document order,
the subtrees of the hidden elements left out: "S<name>" where an element starts, "E<name>"
where it ends, "T<text>" for text, each after its letter in UTF-8 as hex; a line per text, the
events apart by blanks. Names are the local names in ASCII lower case.

Usage: HtmlText_html5lib.py FORMS OUTPUT HIDDEN-ELEMENT...
FORMS holds a text a line, its UTF-8 as hex.
"""

import sys

import html5lib


def hexed(text):
    return text.encode("utf-8").hex()


def local_name(tag):
    return tag.rpartition("}")[2].lower()


def events(html, hidden):
    root = html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=False)
    out = []
    # A stack, not recursion: a tree may be deeper than Python's own stack.
    pending = [("node", root)]
    while pending:
        kind, item = pending.pop()
        if kind == "text":
            if item:
                out.append("T" + hexed(item))
            continue
        if kind == "end":
            out.append("E" + hexed(item))
            continue
        pending.append(("text", item.tail))
        if not isinstance(item.tag, str) or item.tag == "<!DOCTYPE>":
            continue  # a comment or the document type
        name = local_name(item.tag)
        if name in hidden:
            continue
        whole = item.tag == "DOCUMENT_ROOT"
        if not whole:
            out.append("S" + hexed(name))
            pending.append(("end", name))
        for child in reversed(list(item)):
            pending.append(("node", child))
        pending.append(("text", item.text))
    return " ".join(out)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__.strip().splitlines()[-2])
    hidden = set(sys.argv[3:])
    with open(sys.argv[1], encoding="ascii") as forms, open(sys.argv[2], "w") as out:
        for line in forms:
            html = bytes.fromhex(line.strip()).decode("utf-8")
            out.write(events(html, hidden) + "\n")


if __name__ == "__main__":
    main()
