#!/usr/bin/env python3
"""Fails when a file in src/ includes a header of a layer above its own.

usage: source_layers.py <src folder> <layer> ...   (the layers from the bottom up)

A folder may include itself and any folder below it; `velko/` (generated build settings) and system
headers are open to all. The agent never reaches the device, the web view or the desktop shell;
firmware never reaches the app updates' maintenance layer (what both releases share is in releases/).
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)
NEVER = {'agent': {'device', 'webview', 'commands', 'shell'}, 'firmware': {'maintenance'}}


def main():
    src = pathlib.Path(sys.argv[1])
    layers = sys.argv[2:]
    rank = {name: i for i, name in enumerate(layers)}
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in rank:
            faults.append(f'{folder}: a folder that is not in the layer order')
            continue
        for file in sorted(folder.rglob('*')):
            if file.suffix not in ('.h', '.cpp', '.c', '.in', '.inc'):
                continue
            for target in INCLUDE.findall(file.read_text(encoding='utf-8')):
                if target == 'velko':
                    continue
                if target not in rank:
                    faults.append(f'{file}: includes {target}/, which is not a layer')
                elif rank[target] > rank[folder.name] or target in NEVER.get(folder.name, ()):
                    faults.append(f'{file}: {folder.name} includes {target}/, a layer above it')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
