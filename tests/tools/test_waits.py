#!/usr/bin/env python3
"""Fails when a test waits a fixed time instead of for its condition.

usage: test_waits.py <repository root>

A machine four times busier than the one a test was written on takes four times as long for the same
step, so a fixed sleep before a check passes on one and fails on the other. A test sleeps only between
the tries of a wait that ends on its condition: `wait_until` in tests/e2e/e2e_lib.sh, `waitFor` in
tests/e2e/page_script.mjs, the page harness's `animationsEnded`, or a loop that breaks, returns or
tests the condition in its header. SPANS lists the places whose fixed time is the point: the pace of
what they exercise, or a span in which something must not happen.
"""
import pathlib
import re
import sys

SHELL_SLEEP = re.compile(r'(?:^\s*|[;&|({]\s*|\bdo\s+|\bthen\s+)sleep\s+[0-9.]')
JS_SLEEP = re.compile(r'\bwaitForTimeout\s*\(|\bawait\s+sleep\s*\(|setTimeout\(\s*resolve\s*,\s*\d')
SHELL_LOOP = re.compile(r'^\s*(?:for|while|until)\b')
JS_LOOP = re.compile(r'^\s*(?:for|while)\s*\(')
# A loop that ends on its condition: a break or return in its body, or a test in a JS loop's header.
ENDS_ON_CONDITION = re.compile(r'\b(?:break|return)\b')
JS_HEADER_TEST = re.compile(r'^\s*(?:for\s*\([^;]*;[^;]*[<>!=]|while\s*\(.*[<>!=])')

SPANS = {
    ('tests/e2e/action_soak_e2e.mjs', 'for (let n = 0; n < WARM_UP; n += 1) { await repeat(window); await sleep(PERIOD_MS); }'):
        'the warm-up repeats the action once a second, the pace of the soak',
    ('tests/e2e/action_soak_e2e.mjs', 'await sleep(Math.max(0, start + repeats * PERIOD_MS - Date.now()));'):
        'one repeat a second, the pace of the soak',
    ('tests/e2e/memory_soak_e2e.mjs', 'await sleep(WARM_UP_MS);'): 'the lever sweeps for the warm-up before memory is read',
    ('tests/e2e/memory_soak_e2e.mjs', 'await sleep(SAMPLE_MS);'): 'memory is read once a period',
    ('tests/e2e/handbrake_unplug_e2e.mjs', 'await sleep(4000);'):
        'sensor reads are counted over a window of time, the screen\'s own pace',
    ('tests/e2e/handbrake_unplug_e2e.mjs', 'await sleep(500);'):
        'the status line must not turn to a saved state after a save while the handbrake is away',
    ('tests/e2e/handbrake_unplug_e2e.mjs', 'await sleep(15_000);'):
        'nothing may be written to the handbrake after its return without the user',
    ('tests/e2e/account_pages_e2e.mjs',
     "await p.run('new Promise((resolve) => setTimeout(resolve, 2500)).then(() => true)');"):
        'a device list that is a page must not offer the registration',
    ('tests/e2e/firmware_window_e2e.mjs', 'await sleep(400);'):
        'the close request must not end the program while the install is held',
    ('tests/e2e/firmware_window_e2e.mjs', 'await sleep(300);'):
        'the killed program\'s device state is read once its last rename has landed',
}


def inside_loop(lines, index, loop, shell):
    """Whether line `index` sits in a loop that ends on its condition (by indentation: the nearest line
    above it that is indented less and opens a loop)."""
    line = lines[index]
    if loop.match(line):
        return bool(ENDS_ON_CONDITION.search(line) or (not shell and JS_HEADER_TEST.match(line)))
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
                return False
            continue
        if not shell and JS_HEADER_TEST.match(above):
            return True
        depth = len(above) - len(above.lstrip())
        body = []
        for below in lines[opened + 1:]:
            if below.strip() and len(below) - len(below.lstrip()) <= depth:
                break
            body.append(below)
        return bool(ENDS_ON_CONDITION.search('\n'.join(body)))
    return False


def fixed_waits(text, shell):
    lines = text.split('\n')
    pattern, loop = (SHELL_SLEEP, SHELL_LOOP) if shell else (JS_SLEEP, JS_LOOP)
    for index, line in enumerate(lines):
        code = '' if line.lstrip().startswith(('#', '//')) else line
        if pattern.search(code) and not inside_loop(lines, index, loop, shell):
            yield index + 1, line.strip()


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for folder in ('tests', 'ui/test'):
        for file in sorted((root / folder).rglob('*')):
            if file.suffix not in ('.sh', '.js', '.mjs'):
                continue
            relative = file.relative_to(root).as_posix()
            for number, line in fixed_waits(file.read_text(encoding='utf-8'), file.suffix == '.sh'):
                if (relative, line) not in SPANS:
                    faults.append(f'{relative}:{number}: waits a fixed time ({line}); wait for the condition')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
