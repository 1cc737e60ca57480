#!/usr/bin/env python3
"""Keeps the engine's folders in their order.

Reads the order of the folders under src/ from docs/architecture.md (the
table rows whose second cell is a folder name in backticks, bottom first) and
every `#include "folder/..."` line under src/. Fails, naming the file and the
line, on an include of a folder above the includer's own, on a folder that the
order does not name, and on any circle of folders.

  check_layout.py REPO
  check_layout.py --self-test
"""
import os
import re
import sys
import tempfile

ROW = re.compile(r'^\|\s*(\d+)\s*\|\s*`([a-z0-9_]+)`\s*\|')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z0-9_]+)/[^"]+"')


def read_order(doc):
    order = []
    with open(doc, encoding='utf-8') as f:
        for line in f:
            m = ROW.match(line)
            if m:
                order.append(m.group(2))
    return order


def scan(src):
    """(folder, file, line number, included folder, line text) for each cross-folder include."""
    found = []
    for folder in sorted(os.listdir(src)):
        top = os.path.join(src, folder)
        if not os.path.isdir(top):
            continue
        for dirpath, _, files in os.walk(top):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if m and m.group(1) != folder and os.path.isdir(os.path.join(src, m.group(1))):
                            found.append((folder, rel, number, m.group(1), text.strip()))
    return found


def circles(edges):
    """Strongly connected groups of more than one folder."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, groups, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def check(repo, out=sys.stdout):
    src = os.path.join(repo, 'src')
    order = read_order(os.path.join(repo, 'docs', 'architecture.md'))
    problems = []
    if not order:
        problems.append('docs/architecture.md: no folder order found')
    rank = {name: i for i, name in enumerate(order)}
    for folder in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, folder)) and folder not in rank:
            problems.append(f'src/{folder}: the folder has no place in the order of docs/architecture.md')
    edges = set()
    for folder, rel, number, target, text in scan(src):
        if folder not in rank or target not in rank:
            continue
        if rank[target] > rank[folder]:
            problems.append(f'src/{rel}:{number}: {folder} includes {target}, which stands above it: {text}')
        else:
            edges.add((folder, target))
    for group in circles(edges):
        problems.append('folders that include one another: ' + ' -> '.join(group))
    for p in problems:
        print(p, file=out)
    return not problems


def self_test():
    """The checker itself: a clean tree passes; an upward include and an unplaced folder fail."""
    with tempfile.TemporaryDirectory() as repo:
        os.makedirs(os.path.join(repo, 'docs'))
        with open(os.path.join(repo, 'docs', 'architecture.md'), 'w') as f:
            f.write('| 1 | `low` | x | - |\n| 2 | `high` | y | low |\n')
        for folder, body in (('low', '#include "low/a.h"\n'), ('high', '#include "low/a.h"\n')):
            os.makedirs(os.path.join(repo, 'src', folder))
            with open(os.path.join(repo, 'src', folder, 'a.h'), 'w') as f:
                f.write(body)
        sink = open(os.devnull, 'w')
        ok = check(repo, out=sink)
        with open(os.path.join(repo, 'src', 'low', 'b.cpp'), 'w') as f:
            f.write('#include "high/a.h"\n')
        upward_fails = not check(repo, out=sink)
        os.remove(os.path.join(repo, 'src', 'low', 'b.cpp'))
        os.makedirs(os.path.join(repo, 'src', 'stray'))
        stray_fails = not check(repo, out=sink)
        sink.close()
    if ok and upward_fails and stray_fails:
        print('self-test passed')
        return True
    print(f'self-test failed: clean {ok}, upward refused {upward_fails}, stray refused {stray_fails}')
    return False


def main(argv):
    if len(argv) >= 2 and argv[1] == '--self-test':
        return 0 if self_test() else 1
    if len(argv) < 2:
        print(__doc__)
        return 2
    return 0 if check(argv[1]) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
