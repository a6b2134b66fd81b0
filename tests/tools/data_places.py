#!/usr/bin/env python3
"""Fails when code in src/ or tools/ finds a data, configuration or cache place of the user by a rule
of its own.

usage: data_places.py <src folder> <tools folder>

Environment::base_folder (src/platform/environment.cpp) is the one rule: the XDG variable when it
is an absolute path, else $HOME's folder, else the password database's home. Only the environment
layer's binding reads the process's environment, only that rule reads HOME, the XDG base
variables and LOCALAPPDATA, and nothing asks GLib, whose rule for them is another.
"""
import pathlib
import re
import sys

from source_files import code_of, source_files

BINDING = 'platform/linux/environment.cpp'
RULE = 'platform/environment.cpp'

# (what is looked for, the one file where it may be, why it may not be elsewhere)
RULES = [
    (re.compile(r'\b(secure_)?getenv\s*\('), BINDING,
     'reads the environment outside the environment layer (platform::system_environment)'),
    (re.compile(r'\b(variable|non_empty)\s*\(\s*"(HOME|XDG_DATA_HOME|XDG_CONFIG_HOME|XDG_CACHE_HOME|LOCALAPPDATA)"'),
     RULE, "reads a base folder's variable outside Environment::base_folder"),
    (re.compile(r'\bg_get_(user_data_dir|user_config_dir|user_cache_dir|home_dir)\b'), None,
     "takes a place by GLib's rule instead of Environment::base_folder"),
]


def main():
    faults = []
    for root in map(pathlib.Path, sys.argv[1:3]):
        for file, name in source_files(root):
            code = code_of(file.read_text(encoding='utf-8'), strings=True)
            place = name if root.name == 'src' else None
            faults += [f'{file}:{code.count(chr(10), 0, match.start()) + 1}: {why}'
                       for pattern, allowed, why in RULES if place != allowed
                       for match in pattern.finditer(code)]
    print('\n'.join(faults), end='\n' if faults else '')
    return int(bool(faults))


if __name__ == '__main__':
    sys.exit(main())
