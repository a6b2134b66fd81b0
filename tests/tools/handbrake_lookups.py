#!/usr/bin/env python3
"""Fails when code in src/ opens the handbrake outside the lookups that make sure of the unit.

usage: handbrake_lookups.py <src folder>

A handle to the handbrake's application goes to the unit the program knows only after that unit has
given its unique id: the device commands open through open_handbrake_for (its confirm_unit), the
firmware install's polls through open_application. Every call that opens an interface is listed here
with the function it sits in; a new one must go through one of those two and be added below.
"""
import pathlib
import re
import sys

OPENS = re.compile(r'\b(open_handbrake_hid|open_handbrake|open_path)\s*\(')
# A function definition starts at the start of a line; its name is the first word before a "(".
DEFINITION = re.compile(r'^[A-Za-z][^(]*?\b([A-Za-z_]\w*)\s*\(')
NOT_DEFINITIONS = ('return', 'namespace', 'using', 'static_assert')

# (file, function, call); a function of None: anywhere in the file.
ALLOWED = {
    ('device/transport.cpp', 'open_handbrake', 'open_path'),           # the application's collection
    ('device/transport.cpp', 'open_handbrake_hid', 'open_handbrake'),
    ('device/transport.cpp', 'look_up_handbrake', 'open_handbrake'),   # confirmed by open_handbrake_for
    ('device/transport.cpp', 'look_up_handbrake', 'open_path'),        # the stranded bootloader's restart
    ('device/hidapi_backend.cpp', None, 'open_path'),                  # the backend itself
    ('firmware/health_check.cpp', 'open_application', 'open_handbrake_hid'),
    ('firmware/bootloader_protocol.cpp', 'wait_for_bootloader', 'open_path'),  # the bootloader's interface
}


def main():
    src = pathlib.Path(sys.argv[1])
    faults = []
    for file in sorted(src.rglob('*.cpp')):
        name = file.relative_to(src).as_posix()
        function = None
        for number, line in enumerate(file.read_text(encoding='utf-8').splitlines(), 1):
            calls = [m for m in OPENS.finditer(line)]
            definition = DEFINITION.match(line)
            if definition and not line.startswith(NOT_DEFINITIONS):
                function = definition.group(1)
                calls = [m for m in calls if m.start() != definition.start(1)]
            for call in (m.group(1) for m in calls):
                if (name, function, call) not in ALLOWED and (name, None, call) not in ALLOWED:
                    faults.append(f'{name}:{number}: {call} in {function}, not a lookup that makes sure of the unit')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
