#!/usr/bin/env python3
"""Fails when code in src/ makes a folder or a file outside the one mechanism of the user's data, or
code in src/ or tools/ makes a folder that is not private whatever the umask.

usage: user_data_files.py <src folder> <tools folder>

Folders of the user's data are made by platform::open_data_folder (0700, checked from the
programs' first folder of their own down); files in them by the atomic writer or an openat(2)
relative to the checked folder's descriptor (0600). Only the mechanism itself and the desktop's own
files (the autostart entry and its program link, which keep the desktop's convention) may make a
folder, create a file by path or rename one. Every folder the programs make, for the user's data or
for the desktop's own files (the autostart folder, the scheduler's unit folder), is made by
fs::make_private_folders: 0700 whatever the umask. Only the build-time packer, whose folders are the
build's, makes one otherwise.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

MECHANISM = {'platform/linux/own_folder.cpp', 'core/fs.cpp', 'core/fs.h'}
FOLDER_MAKER = {'core/fs.cpp'}
BUILD_TOOLS = {'asset_packer.cpp'}
DESKTOP_FILES = {'shell/linux/xdg_autostart_run_key.cpp'}


def only_in(names):
    return lambda name, code: name in names


# (what is looked for, where it is allowed, why it is not allowed elsewhere)
FOLDER_RULE = (re.compile(r'\bcreate_director(y|ies)\b|\bmkdir(at)?\s*\('),
               'makes a folder outside fs::make_private_folders (0700 whatever the umask)')
RULES = [
    (re.compile(r'(?<!\w)(::)?open\s*\([^;]*O_CREAT', re.DOTALL), only_in(set()),
     'creates a file by path: openat(2) relative to a checked folder, or the atomic writer'),
    (re.compile(r'\b(fopen|ofstream|fstream|mkstemp|creat|copy_file)\s*[(<]|filesystem::copy\b|\bfs::copy\s*\('),
     only_in(set()), 'creates a file outside the atomic writer'),
    (re.compile(r'(?<![\w.>])(::)?(rename|renameat2?|link|linkat|symlink)\s*\(|\bcreate_symlink\b'),
     only_in(MECHANISM | DESKTOP_FILES), 'renames or links by path: fs::rename_at or the atomic writer'),
    (re.compile(r'\b(rename_durably|write_shared_atomically|create_shared)\s*\('), only_in(MECHANISM | DESKTOP_FILES),
     "writes by path with the desktop's convention (0644): only for the desktop's own files"),
    # WebKit makes its data folders itself: they are handed to it only once they passed the check.
    (re.compile(r'\bwebkit_website_data_manager_new\s*\('), lambda name, code: 'open_web_view_folders(' in code,
     'hands WebKit its data folders without webview::open_web_view_folders'),
]


def main():
    src, tools = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    folder_pattern, folder_why = FOLDER_RULE
    faults = []
    for root, rules, folders_allowed in ((src, RULES, FOLDER_MAKER), (tools, [], BUILD_TOOLS)):
        for file, name in source_files(root):
            code = code_of(file.read_text(encoding='utf-8'), strings=False)
            rules_here = rules + [(folder_pattern, only_in(folders_allowed), folder_why)]
            faults += [f'{file}:{code.count(chr(10), 0, match.start()) + 1}: {why}'
                       for pattern, allowed, why in rules_here if not allowed(name, code)
                       for match in pattern.finditer(code)]
    print('\n'.join(faults), end='\n' if faults else '')
    return int(bool(faults))


if __name__ == '__main__':
    sys.exit(main())
