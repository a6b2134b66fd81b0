#!/usr/bin/env python3
"""Two callers of one velko-dispatch and a unit swapped between their calls: the one who read the
first unit is refused after the other's status read heard of the change, and nothing it meant for
the first unit is written into the second; the one who read the second unit reaches it.

usage: dispatch_unit_change_test.py <velko-dispatch> <simulated hidapi library>
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

OTHER_UNIT = 'Baska bir Velko Zarn Handbrake baglandi.'


def main():
    dispatch, sim = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        unit_file, log = work / 'second-unit', work / 'device.log'
        scenario = work / 'scenario.json'
        scenario.write_text(json.dumps({'schemaVersion': 'velko-test-handbrake-scenario/v1',
                                        'unitFile': str(unit_file), 'log': str(log)}))
        env = dict(os.environ, LD_PRELOAD=sim, VELKO_TEST_HANDBRAKE_SCENARIO=str(scenario))
        program = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

        def call(command, **args):
            program.stdin.write(json.dumps({'command': command, 'args': args}) + '\n')
            program.stdin.flush()
            return json.loads(program.stdout.readline())

        faults = []

        def expect(what, got, want):
            if got != want:
                faults.append(f'{what}: got {got!r}, want {want!r}')

        first = call('zarn_read_status')['ok']
        expect('first unit connected', first['connected'], True)
        unit_file.touch()
        # The other caller hears of the change and reads the second unit.
        expect('the other caller is told', call('zarn_read_status')['ok']['error'], OTHER_UNIT)
        second = call('zarn_read_status')['ok']
        expect('second unit connected', second['connected'], True)
        expect('a new unit', second['unit'] != first['unit'], True)
        switched_at = len(log.read_text().splitlines())
        # A calibration's end points and save, meant for the first unit.
        for cmd, payload in ((0x45, [1, 44, 14, 116, 0, 0, 2]), (0x08, [])):
            answer = call('zarn_command', cmd=cmd, payload=payload, unit=first['unit'])
            expect(f'0x{cmd:02x} for the first unit', answer.get('error'), OTHER_UNIT)
        reached = call('zarn_command', cmd=0x01, payload=[], timeoutMs=90, unit=second['unit'])
        expect('a read for the second unit', 'ok' in reached, True)
        program.stdin.close()
        program.wait(timeout=60)

        written = [json.loads(line)['command'] for line in log.read_text().splitlines()[switched_at:]
                   if json.loads(line)['kind'] == 'write']
        expect('written into the second unit', [c for c in written if c in (0x45, 0x08)], [])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
