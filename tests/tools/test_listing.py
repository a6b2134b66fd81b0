"""Every test binary is listed through velko_discover_tests (the top CMakeLists.txt), whose bound a loaded
machine meets; a direct gtest_discover_tests call keeps the module's 5 s and fails the build there."""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1])
direct = re.compile(r'^\s*gtest_discover_tests\s*\(', re.MULTILINE)
found = []
for file in sorted(root.rglob('*')):
    relative = file.relative_to(root)
    if (file.name != 'CMakeLists.txt' and file.suffix != '.cmake') or relative == Path('CMakeLists.txt'):
        continue
    if relative.parts[0].startswith('build') or 'node_modules' in relative.parts:
        continue
    text = re.sub(r'#[^\n]*', '', file.read_text())
    found += [f'{relative}:{text.count(chr(10), 0, m.start()) + 1}' for m in direct.finditer(text)]
if found:
    print('list these test binaries with velko_discover_tests:', *found, sep='\n  ')
    sys.exit(1)
