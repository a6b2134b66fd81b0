#!/usr/bin/env python3
"""Fails when code in src/ hands a press to the window manager without telling the page it ended.

usage: window_moves.py <src folder>

Once the window manager takes the pointer for a move or a resize, the press's release never reaches the
web view; the page would count the button as held and lose the next press. Every function that starts
such a drag (gtk_window_begin_move_drag, gtk_window_begin_resize_drag and their gdk forms) calls
end_press_for_page as well.
"""
import pathlib
import re
import sys

from source_files import source_files, code_of

HANDS_OVER = re.compile(r'\b(?:gtk_window|gdk_window)_begin_(?:move|resize)_drag\w*\s*\(')
ENDS = re.compile(r'\bend_press_for_page\s*\(')
# A function definition starts at the start of a line; its name is the first word before a "(".
DEFINITION = re.compile(r'^[A-Za-z][^(;]*?\b([A-Za-z_][\w:]*)\s*\([^;]*$')
NOT_DEFINITIONS = ('return', 'namespace', 'using', 'static_assert')


def faults_in(name, text):
    functions = {}  # function -> [first line handing over, ends the press]
    function = None
    for number, line in enumerate(code_of(text, strings=False).splitlines(), 1):
        definition = DEFINITION.match(line)
        if definition and not line.startswith(NOT_DEFINITIONS):
            function = definition.group(1)
        state = functions.setdefault(function, [None, False])
        if HANDS_OVER.search(line) and state[0] is None:
            state[0] = number
        if ENDS.search(line):
            state[1] = True
    return [f'{name}:{line}: {function} hands the press to the window manager without end_press_for_page'
            for function, (line, ends) in functions.items() if line is not None and not ends]


def main():
    faults = []
    for file, name in source_files(pathlib.Path(sys.argv[1])):
        faults += faults_in(name, file.read_text(encoding='utf-8'))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
