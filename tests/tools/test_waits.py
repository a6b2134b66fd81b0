#!/usr/bin/env python3
"""Fails when a test waits a fixed time instead of for its condition.

usage: test_waits.py <repository root>

A machine four times busier than the one a test was written on takes four times as long for the same
step, so a fixed sleep before a check passes on one and fails on the other. A test sleeps only between
the tries of a wait that ends on its condition: `wait_until` in tests/e2e/e2e_lib.sh, `waitFor` in
tests/e2e/page_script.mjs, the page harness's `animationsEnded`, or a loop that breaks, returns or
tests the condition in its header; in C and C++ the same holds for `this_thread::sleep_for` and
`sleep_until`, `usleep` and `g_usleep`. An end-to-end script's `until` gives up only at the scripts'
one deadline, never at a shorter bound of its own. SPANS lists the places whose fixed time is the
point: the pace of what they exercise, or a span in which something must not happen. A shell loop over `seq N` ends on
its condition but is bounded by the count of tries a quiet machine needed: `wait_until` bounds by time.
"""
import pathlib
import re
import sys

SHELL_SLEEP = re.compile(r'(?:^\s*|[;&|({]\s*|\bdo\s+|\bthen\s+)sleep\s+[0-9.]')
JS_SLEEP = re.compile(r'\bwaitForTimeout\s*\(|\bawait\s+sleep\s*\(|setTimeout\(\s*resolve\s*,\s*\d')
CPP_SLEEP = re.compile(r'\bthis_thread::sleep_(?:for|until)\s*\(|(?<![\w.>])(?:::|g_)?usleep\s*\(')
SHELL_LOOP = re.compile(r'^\s*(?:for|while|until)\b')
JS_LOOP = re.compile(r'^\s*(?:for|while)\s*\(')
# A shell loop over `seq N` bounds its wait by the tries a quiet machine needed, not by time.
COUNTED_TRIES = re.compile(r'\bfor\s+\w+\s+in\s+\$\(seq\s')
# A loop that ends on its condition: a break or return in its body, or a test in a JS loop's header.
ENDS_ON_CONDITION = re.compile(r'\b(?:break|return)\b')
JS_HEADER_TEST = re.compile(r'^\s*(?:for\s*\([^;]*;[^;]*[<>!=]|while\s*\(.*[<>!=])')
# In C++ any condition in the header counts (`while (hold)`), but not an endless `for (;;)` or `while (true)`.
CPP_HEADER_TEST = re.compile(r'^\s*(?:for\s*\([^;]*;\s*[^;\s]|while\s*\((?!\s*(?:true|1)\s*\)))')
LANGUAGES = {  # suffix: (fixed wait, loop, test in a loop's header or None)
    '.sh': (SHELL_SLEEP, SHELL_LOOP, None),
    '.js': (JS_SLEEP, JS_LOOP, JS_HEADER_TEST),
    '.mjs': (JS_SLEEP, JS_LOOP, JS_HEADER_TEST),
    '.cpp': (CPP_SLEEP, JS_LOOP, CPP_HEADER_TEST),
    '.h': (CPP_SLEEP, JS_LOOP, CPP_HEADER_TEST),
    '.c': (CPP_SLEEP, JS_LOOP, CPP_HEADER_TEST),
}

SPANS = {
    ('tests/e2e/action_soak_e2e.mjs', 'for (let n = 0; n < WARM_UP; n += 1) { await repeat(window); await sleep(PERIOD_MS); }'):
        'the warm-up repeats the action once a second, the pace of the soak',
    ('tests/e2e/action_soak_e2e.mjs', 'await sleep(Math.max(0, start + repeats * PERIOD_MS - Date.now()));'):
        'one repeat a second, the pace of the soak',
    ('tests/e2e/memory_soak_e2e.mjs', 'await sleep(WARM_UP_MS);'): 'the lever sweeps for the warm-up before memory is read',
    ('tests/e2e/memory_soak_e2e.mjs', 'await sleep(SAMPLE_MS);'): 'memory is read once a period',
    ('tests/e2e/handbrake_unplug_e2e.mjs', 'await sleep(500);'):
        'the status line must not turn to a saved state after a save while the handbrake is away',
    ('tests/e2e/handbrake_unplug_e2e.mjs', 'await sleep(15_000);'):
        'nothing may be written to the handbrake after its return without the user',
    ('tests/e2e/account_pages_e2e.mjs',
     "await p.run('new Promise((resolve) => setTimeout(resolve, 2500)).then(() => true)');"):
        'a device list that is a page must not offer the registration',
    ('tests/e2e/firmware_window_e2e.mjs',
     "await p.until(\"document.querySelector('[data-firmware-progress-overlay]').classList.contains('is-visible')\", 'the install dialog', 5000);"):
        'a click the page did not take in 5 s is made again, three times, before the run fails',
    ('tests/e2e/firmware_window_e2e.mjs', 'await sleep(400);'):
        'the close request must not end the program while the install is held',
    ('tests/e2e/firmware_window_e2e.mjs', 'await sleep(300);'):
        'the killed program\'s device state is read once its last rename has landed',
    ('tests/support/sim_handbrake.cpp', 'std::this_thread::sleep_until(when);'):
        'the simulated handbrake in real time answers when the device would: its pace',
    ('tests/support/maker_service.cpp', 'std::this_thread::sleep_for(stall);'):
        'a reply that stalls mid-body for the time its scenario gives',
    ('tests/core/http_scenarios.cpp', 'std::this_thread::sleep_for(std::chrono::milliseconds(400));'):
        'each hop of the chain takes that long, so together they pass the deadline each one fits',
    ('tests/webview/webview_core_test.cpp',
     'std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the later start\'s wait for an answer'):
        'the instance starts reading later than a later start waits for its answer: how late is the point',
}


def enclosing_loop(lines, index, loop, header_test):
    """The line that opens the loop line `index` sits in (by indentation: the nearest line above it that
    is indented less and opens a loop; or the line itself), when that loop ends on its condition."""
    line = lines[index]
    if loop.match(line):
        return line if ENDS_ON_CONDITION.search(line) or (header_test and header_test.match(line)) else None
    indent = len(line) - len(line.lstrip())
    for opened in range(index - 1, -1, -1):
        above = lines[opened]
        if not above.strip():
            continue
        if len(above) - len(above.lstrip()) >= indent:
            continue
        if not loop.match(above):
            indent = len(above) - len(above.lstrip())
            if indent == 0:
                return None
            continue
        if header_test and header_test.match(above):
            return above
        depth = len(above) - len(above.lstrip())
        body = []
        for below in lines[opened + 1:]:
            if below.strip() and len(below) - len(below.lstrip()) <= depth:
                break
            body.append(below)
        return above if ENDS_ON_CONDITION.search('\n'.join(body)) else None
    return None


def fixed_waits(text, suffix):
    lines = text.split('\n')
    pattern, loop, header_test = LANGUAGES[suffix]
    comment = ('#',) if suffix == '.sh' else ('//', '/*', '*')
    for index, line in enumerate(lines):
        code = '' if line.lstrip().startswith(comment) else line
        if not pattern.search(code):
            continue
        opener = enclosing_loop(lines, index, loop, header_test)
        if opener is None:
            yield index + 1, line.strip(), 'waits a fixed time ({}); wait for the condition'
        elif suffix == '.sh' and COUNTED_TRIES.search(opener):
            yield index + 1, line.strip(), 'bounds its wait by a count of tries ({}); bound it by time with wait_until'


# The end-to-end scripts' `until(condition, what, ms)` fails once ms have passed: a hang guard, which on a
# busy machine must be the scripts' one generous bound (DEADLINE in tests/e2e/page_script.mjs), not a
# shorter one a quiet machine met.
UNTIL_CALL = re.compile(r'\buntil\(')
DEADLINE_MS = 60_000


def call_arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start], as texts; strings skipped."""
    depth, quote, args, current = 0, None, [], []
    for index in range(start, len(text)):
        char = text[index]
        if quote:
            current.append(char)
            if char == quote and text[index - 1] != '\\':
                quote = None
            continue
        if char in '\'"`':
            quote = char
        elif char in '([{':
            depth += 1
            if depth == 1:
                continue
        elif char in ')]}':
            depth -= 1
            if depth == 0:
                args.append(''.join(current).strip())
                return args
        elif char == ',' and depth == 1:
            args.append(''.join(current).strip())
            current = []
            continue
        current.append(char)
    return args


def short_bounds(text):
    for match in UNTIL_CALL.finditer(text):
        args = call_arguments(text, match.end() - 1)
        if len(args) < 3 or not re.fullmatch(r'[0-9][0-9_]*', args[-1]):
            continue
        if int(args[-1].replace('_', '')) < DEADLINE_MS:
            number = text.count('\n', 0, match.start()) + 1
            line = text.split('\n')[number - 1].strip()
            yield number, line, f'gives up after {args[-1]} ms ({{}}); leave the bound to the scripts\' deadline'


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for folder in ('tests', 'ui/test'):
        for file in sorted((root / folder).rglob('*')):
            if file.suffix not in LANGUAGES:
                continue
            relative = file.relative_to(root).as_posix()
            text = file.read_text(encoding='utf-8')
            found = list(fixed_waits(text, file.suffix))
            if file.suffix == '.mjs':
                found += short_bounds(text)
            for number, line, fault in found:
                if (relative, line) not in SPANS:
                    faults.append(f'{relative}:{number}: ' + fault.format(line))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
