#!/usr/bin/env python3
"""Fails when a file in src/ includes a header of a layer above its own.

usage: source_layers.py <src folder> <layer> ...   (the layers from the bottom up)

A folder may include itself and any folder below it; `velko/` (generated build settings) and system
headers are open to all. The agent never reaches the device, the web view or the desktop shell;
firmware never reaches the app updates' maintenance layer (what both releases share is in releases/).

Each include is resolved to its file as the compiler finds it (a quoted one beside the including file
first, then on the include path: src/ and the folders that put themselves on it), so a relative path
or a bare name reaching into another layer counts as that layer.
"""
import os
import pathlib
import re
import sys

from source_files import code_of, source_files

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"\n]+)[>"]', re.MULTILINE)
NEVER = {'agent': {'device', 'webview', 'commands', 'shell'}, 'firmware': {'maintenance'}}
EXPORTS_ITSELF = re.compile(r'target_include_directories\s*\([^)]*\$\{CMAKE_CURRENT_SOURCE_DIR\}')


def include_path(src):
    """src/ and every folder whose CMakeLists.txt puts the folder itself on its targets' include path."""
    folders = [src]
    for cmake in sorted(src.rglob('CMakeLists.txt')):
        if EXPORTS_ITSELF.search(cmake.read_text(encoding='utf-8')):
            folders.append(cmake.parent)
    return folders


def resolve(file, quoted, name, folders):
    """The file an include names, as a path below src's parent, or None for one outside the sources."""
    for folder in ([file.parent] if quoted else []) + folders:
        candidate = pathlib.Path(os.path.normpath(folder / name))
        if candidate.is_file():
            return candidate
    return None


def main():
    src = pathlib.Path(sys.argv[1]).resolve()
    layers = sys.argv[2:]
    rank = {name: i for i, name in enumerate(layers)}
    folders = include_path(src)
    faults = [f'{folder}: a folder that is not in the layer order'
              for folder in sorted(p for p in src.iterdir() if p.is_dir()) if folder.name not in rank]
    for file, relative in source_files(src):
        own = relative.split('/')[0]
        if own not in rank:
            continue
        for mark, name in INCLUDE.findall(code_of(file.read_text(encoding='utf-8'))):
            target = resolve(file, mark == '"', name, folders)
            if target is None:
                # Generated build settings and system headers; a quoted name must be one of the first.
                if mark == '"' and not name.startswith('velko/'):
                    faults.append(f'{file}: includes "{name}", which is no file of src/')
                continue
            if src not in target.parents:
                faults.append(f'{file}: includes "{name}", which is {target}, outside src/')
                continue
            layer = target.relative_to(src).parts[0]
            if layer not in rank:
                faults.append(f'{file}: includes "{name}", in {layer}/, which is not a layer')
            elif rank[layer] > rank[own] or layer in NEVER.get(own, ()):
                faults.append(f'{file}: {own} includes "{name}", which is in {layer}/, a layer above it')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
