#!/usr/bin/env python3
"""Fails when a path named in the README's map of the repository does not resolve from its root.

usage: readme_map.py <project folder>

A path is a name in backticks in a row of the table under "## Where things are" that holds a "/" or
ends in a file's suffix; a "*" or a "<placeholder>" in it matches any name, and at least one file
must match. The map is for finding things, so a bare file name or a folder relative to another cell
sends the reader searching.
"""
import pathlib
import re
import sys

SECTION = '## Where things are'
NAME = re.compile(r'`([^`]+)`')
FILE = re.compile(r'\.(?:c|cpp|h|js|mjs|json|sh|cmake|rules|py|md|html|css|list)$')


def map_rows(readme):
    inside = False
    for number, line in enumerate(readme.splitlines(), 1):
        if line.startswith('## '):
            inside = line.strip() == SECTION
        elif inside and line.startswith('|') and not set(line) <= set('|-: '):
            yield number, line


def resolves(root, path):
    pattern = re.sub(r'<[^>]+>', '*', path).rstrip('/')
    if not any(ch in pattern for ch in '*?['):
        target = root / pattern
        return target.is_dir() if path.endswith('/') else target.exists()
    return any(root.glob(pattern))


def main():
    root = pathlib.Path(sys.argv[1])
    faults = [f'README.md:{number}: `{path}` does not resolve from the repository root'
              for number, row in map_rows((root / 'README.md').read_text(encoding='utf-8'))
              for path in NAME.findall(row)
              if ('/' in path or FILE.search(path)) and not resolves(root, path)]
    print(*faults, sep='\n')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
