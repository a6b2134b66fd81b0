#!/usr/bin/env python3
"""Fails when a road in src/ reaches the handbrake's application without asking which unit it is.

usage: handbrake_lookups.py <src folder>

The backend's open (HidBackend::open_path) is private; its only callers are HidOpener's two opens in
device/transport.cpp. This test reads the calls of every function in src/ and walks up from the
backend's open: each road must pass the function that asks the unit behind the handle for its
unique id before the handle goes anywhere (open_unit_listed), or be the bootloader's open, which can
open nothing else. A road that reaches a function nobody in src/ calls without passing either fails,
and so does a unit check that no longer asks the unit.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

BACKEND_OPEN = 'open_path'
UNIT_CHECK = 'open_unit_listed'       # asks 0x11 and compares the unique id before handing on
BOOTLOADER_OPEN = 'open_bootloader_collection'  # the bootloader's interface only; it has no id
HOME = 'device/transport.cpp'         # where HidOpener and both of them live

KEYWORDS = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'alignof', 'decltype',
            'static_assert', 'noexcept', 'requires', 'constexpr', 'defined'}
CALL = re.compile(r'\b([A-Za-z_]\w*)\s*\(')
# What may stand between a function's parameter list and its body.
TRAILING = re.compile(r'(\s*->\s*[\w:<>,*& ]+?)?(\s*\b(const|override|final|noexcept|mutable)\b)*\s*$')


def matching_open(code, close):
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == ')':
            depth += 1
        elif code[i] == '(':
            depth -= 1
            if depth == 0:
                return i
    return -1


def function_named_by(code, brace):
    """The name of the function whose body the brace opens, or None (a block, lambda, class, ...)."""
    head = TRAILING.sub('', code[:brace])
    if not head.endswith(')'):
        return None
    opening = matching_open(code, len(head) - 1)
    if opening < 0:
        return None
    before = code[:opening].rstrip()
    name = re.search(r'([A-Za-z_]\w*)$', before)
    if not name or name.group(1) in KEYWORDS:
        return None
    prefix = before[:name.start()].rstrip()
    if prefix.endswith(('.', '->', ',', '(', '=', '!', '&&', '||', '?', ':')) and not prefix.endswith('::'):
        return None  # a call or an initializer, not a declarator
    return name.group(1)


def functions(text):
    """(name, body, line) of every function defined in the text, members defined in a class included."""
    code = code_of(text, strings=False)
    found = []
    stack = []  # the function a brace belongs to, or None
    for i, ch in enumerate(code):
        if ch == '{':
            name = None if any(stack) else function_named_by(code, i)
            stack.append((name, i) if name else None)
        elif ch == '}' and stack:
            frame = stack.pop()
            if frame:
                name, at = frame
                found.append((name, code[at:i], code.count('\n', 0, at) + 1))
    return found


def main():
    src = pathlib.Path(sys.argv[1])
    callers = {}
    defined = {}
    faults = []
    for file, name in source_files(src):
        text = file.read_text(encoding='utf-8')
        if 'HidOpener' in code_of(text, strings=False) and name not in (HOME, 'device/hid_backend.h'):
            faults.append(f'{name}: names HidOpener, whose opens belong to {HOME}')
        for function, body, line in functions(text):
            defined.setdefault(function, []).append((name, line, body))
            for call in set(CALL.findall(body)) - KEYWORDS - {function}:
                callers.setdefault(call, set()).add((function, name))

    for stop in (UNIT_CHECK, BOOTLOADER_OPEN):
        places = [(f, line) for f, line, _ in defined.get(stop, [])]
        if [f for f, _ in places] != [HOME]:
            faults.append(f'{stop} must be defined once, in {HOME}; found {places}')
    for _, _, body in defined.get(UNIT_CHECK, []):
        if 'decode_uid' not in body or '0x11' not in body:
            faults.append(f'{UNIT_CHECK} no longer asks the unit for its unique id (0x11, decode_uid)')

    # Up from the backend's open: every road ends at the unit check or the bootloader's open.
    roads = [[(BACKEND_OPEN, 'device/hid_backend.h')]]
    seen = set()
    while roads:
        road = roads.pop()
        function, _ = road[-1]
        above = sorted(callers.get(function, ()))
        if not above and len(road) > 1:
            chain = ' <- '.join(f'{f} ({where})' for f, where in road)
            faults.append(f'a handle reaches the handbrake without the unit check: {chain}')
        for caller in above:
            if caller[0] in (UNIT_CHECK, BOOTLOADER_OPEN) or caller in seen:
                continue
            seen.add(caller)
            roads.append(road + [caller])

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
