#!/usr/bin/env python3
"""Fails when code in src/ could write state.json other than through save_maintenance_state.

usage: state_writers.py <src folder>

Both programs load and save state.json while the other may be between its load and its save; a save
keeps the other's changes only because it writes no more than its writer changed, under the state
file's lock. So:
- the file's name appears in code only in the state module (maintenance/maintenance_state.*), the one
  place that loads it, moves a damaged one aside and saves it;
- the state's written form (write_maintenance_state) goes nowhere else but to the agent's --status
  output;
- save_maintenance_state takes a StateEdit (what the writer loaded and what it made of it) and has no
  other form that would write a whole state over the file.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

STATE_MODULE = {'maintenance/maintenance_state.cpp', 'maintenance/maintenance_state.h'}
WRITTEN_FORM_USERS = {
    'agent/agent_entry.cpp': 'prints the state for --status, to standard output',
}
NAME = re.compile(r'"state\.json')
WRITTEN_FORM = re.compile(r'\bwrite_maintenance_state\s*\(')
SAVE_DECLARATION = re.compile(r'Result<void>\s+save_maintenance_state\s*\(([^)]*)\)\s*;')


def main():
    src = pathlib.Path(sys.argv[1])
    faults = []
    for file, name in source_files(src):
        code = code_of(file.read_text(encoding='utf-8'))
        if name in STATE_MODULE:
            continue
        if NAME.search(code):
            faults.append(f'{file}: names state.json; load and save it through maintenance_state.h')
        if WRITTEN_FORM.search(code) and name not in WRITTEN_FORM_USERS:
            faults.append(f'{file}: writes the state\'s written form; save it with save_maintenance_state')
    header = code_of((src / 'maintenance' / 'maintenance_state.h').read_text(encoding='utf-8'))
    declarations = SAVE_DECLARATION.findall(header)
    if len(declarations) != 1 or 'StateEdit&' not in declarations[0]:
        faults.append(f'{src}/maintenance/maintenance_state.h: save_maintenance_state must have one form, '
                      f'taking a StateEdit: {declarations}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
