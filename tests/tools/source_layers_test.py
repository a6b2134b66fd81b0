#!/usr/bin/env python3
"""source_layers.py on small source trees: every form of include that reaches a layer is judged by the
file it resolves to."""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).with_name('source_layers.py')
LAYERS = ['core', 'firmware', 'maintenance', 'device', 'agent']
TREE = {
    'core/json.h': '',
    'maintenance/state.h': '',
    'device/device.h': '',
    'device/linux/hid.h': '',
    'agent/toast.h': '',
    'agent/CMakeLists.txt': 'add_library(velko_toast STATIC toast.cpp)\n'
                            'target_include_directories(velko_toast PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n',
}

# (including file, its text, whether the tree passes)
CASES = [
    ('core/url.cpp', '#include "core/json.h"\n#include <string>\n#include "velko/build_settings.h"\n', True),
    ('core/url.cpp', '#include "json.h"\n', True),
    ('core/url.cpp', '#include "agent/toast.h"\n', False),
    ('core/url.cpp', '#include "../agent/toast.h"\n', False),
    ('core/url.cpp', '#  include <agent/toast.h>\n', False),
    ('core/url.cpp', '#include "toast.h"\n', False),           # found only through the agent's own folder
    ('core/url.cpp', '#include "../../outside.h"\n', False),
    ('core/url.cpp', '#include "no_such.h"\n', False),
    ('core/url.cpp', '// #include "agent/toast.h"\n/* #include "../agent/toast.h" */\n', True),
    ('agent/toast.cpp', '#include "toast.h"\n#include "core/json.h"\n', True),
    ('agent/toast.cpp', '#include "../device/device.h"\n', False),
    ('device/linux/hid.cpp', '#include "hid.h"\n#include "../device.h"\n#include "device/linux/hid.h"\n', True),
    ('firmware/install.cpp', '#include "../maintenance/state.h"\n', False),
]


def run(path, text):
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root, 'src')
        (pathlib.Path(root) / 'outside.h').write_text('')
        for name, body in {**TREE, path: text}.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(body)
        done = subprocess.run([sys.executable, str(CHECKER), str(src), *LAYERS], capture_output=True, text=True)
        return done.returncode == 0, done.stdout


def main():
    wrong = []
    for path, text, passes in CASES:
        passed, said = run(path, text)
        if passed != passes:
            wrong.append(f'{path} with {text!r}: {"passed" if passed else "refused"}, want '
                         f'{"pass" if passes else "refusal"} {said}')
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
