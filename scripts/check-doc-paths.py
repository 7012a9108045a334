#!/usr/bin/env python3
"""Lists paths that the map and the folder READMEs name but that do not exist.

Checked: docs/architecture.md and every README.md of the repository. A path
is named as a Markdown link target, as text in backquotes, or as a word of
a fenced code block. It must exist:
- a link target: relative to the document's folder (as Markdown resolves it);
- a path with a folder part: relative to the repository root, or to the
  document's folder or one above it (a README names the files of its own
  layer so: `eval/wyvrunparameters.h` in engine/local/exec/filters);
- a bare file name (`wyvlocaldb.cpp`): in the document's folder or below it,
  or else anywhere in the repository.
Not checked: absolute paths and paths that climb out of the repository
from the document's folder (files laid beside a clone are named in words),
build outputs (`build/...`), names with placeholders or wildcards
(`<catalog>-<slot>.WYVJnl`, `*.test`), URLs. A backquoted word counts as a
path when it ends in a known file extension or in "/", or when its first
folder exists (so `ltRead/ltWrite` is not taken for one).

Exits with 1 and prints "document:line: path" for each dead path.

Usage: scripts/check-doc-paths.py [root]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))

EXTENSIONS = ('.h', '.hpp', '.c', '.cpp', '.cxx', '.md', '.py', '.sh', '.cmake', '.txt', '.test', '.json', '.ini',
              '.yml', '.yaml', '.ui', '.qrc', '.supp', '.in')
SKIPPED_DIRS = {'.git', '.ci-cache'}
PATH_CHARS = re.compile(r'^[A-Za-z0-9_.\-/+]+$')
LINK = re.compile(r'\[[^\]]*\]\(([^)\s]+)\)')
BACKQUOTED = re.compile(r'`([^`\n]+)`')
FENCE = re.compile(r'^\s*(```|~~~)')


def skipped_dir(name):
    return name in SKIPPED_DIRS or name == 'build' or name.startswith('build-') or name.startswith('.')


def documents():
    found = [os.path.join(ROOT, 'docs', 'architecture.md')]
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if not skipped_dir(d))
        if 'README.md' in files:
            found.append(os.path.join(folder, 'README.md'))
    return [d for d in found if os.path.isfile(d)]


def all_file_names():
    names = set()
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if not skipped_dir(d)]
        names.update(files)
        names.update(dirs)
    return names


def inside_root(path):
    real = os.path.normpath(path)
    return real == ROOT or real.startswith(ROOT + os.sep)


def exists(path):
    return os.path.exists(path.rstrip('/') or '/')


def ignored(text):
    return (not text or text.startswith(('/', '~', 'http:', 'https:', 'mailto:', '#', '$'))
            or any(c in text for c in '<>*?%{}$') or text.split('/')[0] in ('build', '..') and
            not text.startswith('../'))


def looks_like_path(text, base):
    if not PATH_CHARS.match(text) or text.startswith(('-', '.')) and not text.startswith('../'):
        return False
    if text.endswith(EXTENSIONS) or text.endswith('/'):
        return True
    if '/' in text:
        first = text.split('/')[0]
        return first not in ('', '.', '..') and (os.path.isdir(os.path.join(ROOT, first)) or
                                                 os.path.isdir(os.path.join(base, first)))
    return False


def dead(text, base, link, names_in_repo, names_below):
    """Whether a named path does not exist (None when it is not checked)."""
    text = text.split('#')[0] if link else text
    if ignored(text):
        return None
    if link:
        target = os.path.join(base, text)
        if not inside_root(target):
            return None
        return not exists(target)
    if '/' in text.rstrip('/'):
        if text.startswith('../') and not inside_root(os.path.join(base, text)):
            return None
        folder = base
        while inside_root(folder):
            if exists(os.path.join(folder, text)):
                return False
            folder = os.path.dirname(folder)
        return True
    name = text.rstrip('/')
    return name not in names_below and name not in names_in_repo


def names_under(folder):
    names = set()
    for sub, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not skipped_dir(d)]
        names.update(files)
        names.update(dirs)
    return names


def check(document, names_in_repo):
    base = os.path.dirname(document)
    names_below = names_under(base)
    problems = []
    fenced = False
    with open(document, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        named = []
        if fenced:
            for word in line.split():
                word = word.strip('"\'(),;:')
                if '/' in word and looks_like_path(word, base) and word.split('/')[0] not in ('', '.'):
                    named.append((word, False))
        else:
            named += [(m.group(1), True) for m in LINK.finditer(line)]
            for m in BACKQUOTED.finditer(line):
                text = m.group(1).strip()
                if looks_like_path(text, base):
                    named.append((text, False))
        for text, link in named:
            if dead(text, base, link, names_in_repo, names_below):
                problems.append(f'{os.path.relpath(document, ROOT)}:{number}: {text}')
    return problems


def main():
    names_in_repo = all_file_names()
    problems = []
    for document in documents():
        problems += check(document, names_in_repo)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
