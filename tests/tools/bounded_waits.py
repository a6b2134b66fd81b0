#!/usr/bin/env python3
"""Fails when code in src/ or tools/ waits on another process without a bound.

usage: bounded_waits.py <src folder> <tools folder>

A holder that is stopped (SIGSTOP, a debugger, a suspended session) or stuck keeps what it holds for
as long as it stays so; a program waiting on it without a bound would hang a window, a cycle or a
command with nothing said. So every such wait goes through one mechanism that bounds it:
- flock only in platform/linux/lock_file.cpp (take_lock_file: at once, or waited for a bound);
- waitpid only in platform/linux/process.cpp (run() kills a child at its time limit);
- no poll with an endless timeout (-1), no blocking connect, recv or accept on a socket without a
  poll before it in the same function;
- g_main_loop_run only where the loop has a timer of its own that quits it.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

ONLY_IN = {
    re.compile(r'\bflock\s*\('): 'platform/linux/lock_file.cpp',
    re.compile(r'\bwaitpid\s*\('): 'platform/linux/process.cpp',
}
ENDLESS_POLL = re.compile(r'\bpoll\s*\([^;]*,\s*-1\s*\)')
MAIN_LOOP = re.compile(r'\bg_main_loop_run\s*\(')
LOOP_TIMER = re.compile(r'\bg_timeout_add(_seconds)?\s*\(')
SOCKET_WAIT = re.compile(r'::(connect|recv|accept4?)\s*\(')
POLLED = re.compile(r'\bpoll\s*\(|\bwait_fd\s*\(|MSG_DONTWAIT|SOCK_NONBLOCK')


def functions(code):
    """The code split where a line holds only a closing brace: one function (or namespace end) each, as
    the code is laid out."""
    return re.split(r'\n\}[ \t]*\n', code)


def main():
    faults = []
    for root, label in ((pathlib.Path(sys.argv[1]), 'src'), (pathlib.Path(sys.argv[2]), 'tools')):
        for file, name in source_files(root):
            code = code_of(file.read_text(encoding='utf-8'), strings=False)
            where = f'{label}/{name}'
            for pattern, home in ONLY_IN.items():
                if pattern.search(code) and where != f'src/{home}':
                    faults.append(f'{file}: {pattern.pattern} outside {home}, where its wait is bounded')
            if ENDLESS_POLL.search(code):
                faults.append(f'{file}: poll without a timeout')
            for piece in functions(code):
                if MAIN_LOOP.search(piece) and not LOOP_TIMER.search(piece):
                    faults.append(f'{file}: g_main_loop_run without a timer that quits it')
                if SOCKET_WAIT.search(piece) and not POLLED.search(piece):
                    faults.append(f'{file}: a socket waited on without a poll or a non-blocking socket')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
