#!/usr/bin/env python3
"""Lists names that make batched (unity) compilation unsafe.

The sources of a library or test program are compiled in batches, so every
source sees the names the sources before it defined. A name defined for one
file only (in an anonymous namespace, static, or at namespace scope in a
source file) that another source of the same program also defines, or that
a project header declares at namespace scope, may then resolve to the other
definition without any error: a better overload, or an inner name hiding an
outer one. This check finds such names by a light parse of the sources
(namespace-scope functions, classes, structs, enums, aliases and
variables), and exits with 1 when it finds any.

Usage: scripts/check-unity-names.py [root]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))

# The groups of sources compiled together: each library folder and each test folder.
GROUPS = ['platform', 'engine/foundation', 'engine/sql', 'engine/catalog', 'engine/local/storage', 'engine/local/exec',
          'engine/local/managers', 'engine/comms', 'engine/mixed', 'engine/server', 'engine/components', 'app'] + \
         ['tests/' + d for d in ('foundation', 'sql', 'catalog', 'storage', 'exec', 'managers', 'comms', 'server',
                                 'components', 'app')] + ['fuzz']

KEYWORDS = set('''if for while switch return sizeof alignof decltype catch static_assert TEST TEST_F TEST_P
TYPED_TEST INSTANTIATE_TEST_SUITE_P operator new delete defined noexcept requires throw co_return typeid
static_cast reinterpret_cast const_cast dynamic_cast'''.split())

LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def strip(text):
    def blank(m):
        return re.sub(r'[^\n]', ' ', m.group(0))
    text = LITERAL.sub(blank, text)
    # Preprocessor lines (a continued line included).
    return re.sub(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.M)


def top_level_chunks(text):
    """Yields each statement at namespace scope, and whether it is file-local (in an anonymous namespace)."""
    frames = []  # for each open brace: 'ns', 'anon' or 'other'
    i = 0
    n = len(text)
    buf_start = 0
    while i < n:
        c = text[i]
        at_top = all(k != 'other' for k in frames)
        if c == '{':
            head = text[buf_start:i]
            m = re.search(r'\bnamespace\b\s*([\w:]*)\s*$', head) if at_top else None
            if m and not re.search(r'=\s*$', head):
                frames.append('ns' if m.group(1) else 'anon')
                buf_start = i + 1
            else:
                if at_top:
                    yield head + '{', 'anon' in frames
                frames.append('other')
        elif c == '}':
            if frames:
                frames.pop()
                if all(k != 'other' for k in frames):
                    buf_start = i + 1
        elif c == ';' and at_top:
            yield text[buf_start:i + 1], 'anon' in frames
            buf_start = i + 1
        i += 1


DECL_TYPE = re.compile(r'\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{]*)?\{$')
ALIAS = re.compile(r'\busing\s+([A-Za-z_]\w*)\s*=')
FUNC = re.compile(r'(?<![\w:~.>])([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const\s*)?(?:noexcept(?:\([^)]*\))?\s*)?(?:->[^{;]*)?(?:\{|;)$')
VAR = re.compile(r'(?<![\w:~.>])([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)')


def names_in(path, local_only):
    """The names path defines at namespace scope; with local_only, those for the file alone."""
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    found = set()
    for chunk, anonymous in top_level_chunks(text):
        chunk = ' '.join(chunk.split())
        if local_only and not anonymous and not re.match(r'^(?:template\s*<[^>]*>\s*)?(?:inline\s+|constexpr\s+)*static\b', chunk):
            continue
        if not chunk or chunk.startswith(('template <class', 'extern "')):
            pass
        if re.match(r'^(?:template\s*<[^>]*>\s*)?(?:friend\b|typedef\b)', chunk):
            continue
        m = DECL_TYPE.search(chunk)
        if m:
            found.add(m.group(1))
            continue
        m = ALIAS.search(chunk)
        if m:
            # The same alias of the same type in two files is one name.
            found.add(m.group(1) if local_only is False else (m.group(1), chunk))
            continue
        m = FUNC.search(chunk)
        if m and m.group(1) not in KEYWORDS and not re.search(r'\w::\s*~?' + m.group(1) + r'\s*\(', chunk):
            head = chunk[:m.start()]
            if re.search(r'[\w>&*]\s*$', head):  # a return type precedes: a function, not a macro call
                found.add(m.group(1))
            continue
        if re.match(r'^(?:template\s*<[^>]*>\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+|constinit\s+)*[\w:<>,\s*&]+\s', chunk):
            m = VAR.search(chunk)
            if m and m.group(1) not in KEYWORDS and not chunk.startswith(('using ', 'namespace ')):
                head = chunk[:m.start()]
                if re.search(r'[\w>&*]\s*$', head) and '(' not in head:
                    found.add(m.group(1))
    return found


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def included_headers(sources):
    """The project headers the sources include, directly or through other headers."""
    seen = set()
    todo = list(sources)
    while todo:
        path = todo.pop()
        try:
            text = open(path, encoding='utf-8', errors='replace').read()
        except OSError:
            continue
        for name in INCLUDE.findall(text):
            for base in (ROOT, os.path.join(ROOT, 'tests'), os.path.dirname(path)):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    if candidate not in seen:
                        seen.add(candidate)
                        todo.append(candidate)
                    break
    return seen


def main():
    header_cache = {}

    def header_names(path):
        if path not in header_cache:
            header_cache[path] = names_in(path, False)
        return header_cache[path]

    problems = []
    for group in GROUPS:
        folder = os.path.join(ROOT, group)
        if not os.path.isdir(folder):
            continue
        owners = {}
        sources = []
        for dirpath, _, files in os.walk(folder):
            for f in sorted(files):
                if f.endswith('.cpp'):
                    p = os.path.join(dirpath, f)
                    sources.append(p)
                    for name in names_in(p, True):
                        text = None
                        if isinstance(name, tuple):
                            name, text = name
                        owners.setdefault(name, []).append((os.path.relpath(p, ROOT), text))
        declared_in = {}
        for header in included_headers(sources):
            for name in header_names(header):
                declared_in.setdefault(name, set()).add(os.path.relpath(header, ROOT))
        for name, defs in sorted(owners.items()):
            if name == 'main':
                continue
            files = [f for f, _ in defs]
            texts = {t for _, t in defs}
            if len(files) > 1 and not (len(texts) == 1 and None not in texts):
                problems.append(f'{name}: defined in {", ".join(files)}')
            elif name in declared_in:
                problems.append(f'{name}: defined in {files[0]} and declared in {", ".join(sorted(declared_in[name]))}')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
