"""What the static tests of src/ read: its C and C++ sources, and their code without comments."""
import re

SUFFIXES = ('.h', '.cpp', '.c', '.in', '.inc')
# A string literal first, so that a "//" inside one starts no comment.
_TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.DOTALL)


def source_files(src):
    """(file, its path below src in / form) for every source file, in name order."""
    for file in sorted(src.rglob('*')):
        if file.suffix in SUFFIXES:
            yield file, file.relative_to(src).as_posix()


def project_sources(root, but=None):
    """Every source file of src/ and tools/ below the project folder `root`, except the one at `but`
    (a path from the project folder): the one home of what the caller's test refuses elsewhere."""
    for top in ('src', 'tools'):
        for file, name in source_files(root / top):
            if f'{top}/{name}' != but:
                yield file


def code_of(text, strings=True):
    """The text without comments (and, with strings=False, with every string literal emptied), newlines
    kept so line numbers stay."""
    def keep(match):
        token = match.group(0)
        if token.startswith('"'):
            return token if strings else '""'
        return '\n' * token.count('\n')
    return _TOKEN.sub(keep, text)
