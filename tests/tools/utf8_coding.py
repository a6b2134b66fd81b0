#!/usr/bin/env python3
"""Fails when code in src/ or tools/ decodes or encodes UTF-8 by hand instead of through core/unicode.h.

usage: utf8_coding.py <project folder>

Each copy of the bit arithmetic had its own idea of what is invalid (overlong forms, surrogates, a cut
sequence); core/unicode.h has the one decoder (decode_utf8) and the one encoder (append_utf8).
"""
import pathlib
import re
import sys

from source_files import code_of, project_sources

HOME = 'src/core/unicode.cpp'
HEX = r'0[xX]'
BY_HAND = [
    # a lead byte told by its high bits, or written from them
    re.compile(rf'&\s*{HEX}[CcEeFf][08]\b|\b{HEX}[CcEeFf]0\s*\||\|\s*{HEX}[CcEeFf]0\b'),
    # a lead byte told by its range
    re.compile(rf'[<>]=?\s*{HEX}(?:[Cc][02]|[Dd][Ff]|[Ee][0Ff]|[Ff][048])\b'),
    # the six payload bits of a continuation byte, or its 10 tag
    re.compile(rf'&\s*{HEX}3[Ff]\b|\b{HEX}80\s*\||\|\s*{HEX}80\b'),
    # the same tests spelt as shifts
    re.compile(r'>>\s*[3-6]\s*\)\s*[!=]=\s*(?:2|6|14|30)\b|\b0[xX]7[Ff]\s*>>'),
]


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for file in project_sources(root, HOME):
        code = code_of(file.read_text(encoding='utf-8'), strings=False)
        faults += [f'{file}:{number}: UTF-8 by hand; use decode_utf8 or append_utf8 of core/unicode.h'
                   for number, line in enumerate(code.splitlines(), 1)
                   if any(pattern.search(line) for pattern in BY_HAND)]
    print(*faults, sep='\n')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
