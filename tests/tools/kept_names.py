#!/usr/bin/env python3
"""Fails when code in src/ reads a file of a fixed name the programs own without healing its name.

usage: kept_names.py <src folder>

A folder, FIFO, link or another user's file at a name the programs own would fail that name's every
use for good. Each such name heals through one mechanism: files are read with fs::open_kept_file_at
(which sets a wrong entry aside), written through the atomic writer (whose commit sets a folder at
the target aside), lock files taken with platform::take_lock_file and folders opened with
platform::open_data_folder, both of which set a wrong entry aside. open_for_reading_at, which only
refuses, is left to the readers that judge the entry themselves.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

REFUSING_READERS = {
    'core/fs.cpp': 'the mechanism itself',
    'core/fs.h': 'the mechanism itself',
    'maintenance/maintenance_state.cpp': 'state.json: a wrong entry is damage, said once and moved aside',
    'agent/analytics_upload.cpp': 'queued events by their listed names: a wrong one is discarded and counted',
    'maintenance/app_update_check.cpp': 'the part file it has just written, to verify it',
}
REFUSING_READ = re.compile(r'\bopen_for_reading_at\s*\(')
LOCK_OPEN = re.compile(r'\.lock"|kStateLockName|"\.lock"')
LOCK_HOME = 'platform/linux/lock_file.cpp'


def main():
    src = pathlib.Path(sys.argv[1])
    faults = []
    for file, name in source_files(src):
        code = code_of(file.read_text(encoding='utf-8'))
        if REFUSING_READ.search(code) and name not in REFUSING_READERS:
            faults.append(f'{file}: open_for_reading_at refuses a wrong entry for good; use fs::open_kept_file_at')
        if LOCK_OPEN.search(code) and re.search(r'\bopenat\s*\(', code) and name != LOCK_HOME:
            faults.append(f'{file}: opens a lock file itself; take it with platform::take_lock_file')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
