#!/usr/bin/env python3
"""Fails when code in src/ or tools/ maps ASCII case by hand instead of through core/ascii.h.

usage: ascii_case.py <project folder>

The C library's tolower/toupper and strcasecmp follow the process's locale, and a copy of the
A-Z arithmetic is one more place to keep in step; both go through core/ascii.h.
"""
import pathlib
import re
import sys

from source_files import project_sources

HOME = pathlib.PurePosixPath('src/core/ascii.h')
BY_HAND = [
    re.compile(r'\b(?:std::|::)?(?:tolower|toupper|towlower|towupper|strn?casecmp)\s*\('),
    re.compile(r"-\s*u?'[Aa]'\s*\+\s*u?'[Aa]'"),
    re.compile(r"u?'[Zz]'.*[+-]\s*32\b"),
    re.compile(r"u?'[Zz]'.*\|\s*0x20\b"),
]


def main():
    root = pathlib.Path(sys.argv[1])
    faults = [f'{file}:{number}: ASCII case by hand; use {HOME}'
              for file in project_sources(root, str(HOME))
              for number, line in enumerate(file.read_text(encoding='utf-8').splitlines(), 1)
              if any(pattern.search(line) for pattern in BY_HAND)]
    print(*faults, sep='\n')
    return 1 if faults else 0

if __name__ == '__main__':
    sys.exit(main())
