#!/usr/bin/env python3
"""Times treelist against ls -R and a bare directory walk (find) on the standard tree.

usage: treelist.py [--treelist PATH] [--root DIR] [--rounds N]

Builds the standard tree (make_tree.py: 20000 directories, 200000 files) once under ROOT,
runs one warm-up round, then alternates `treelist > /dev/null`,
`ls -R > /dev/null` and `find . > /dev/null` in ROOT for N rounds and prints
the median wall times and the median ratios of the rounds. Goal: treelist at
most 0.75 of ls -R.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_tree import make_tree  # noqa: E402


def build_tree(root):
    done = root + '.built'
    if os.path.exists(done):
        return
    if os.path.exists(root):
        sys.exit(f'{root} exists but was not built completely; remove it first')
    print(f'building the tree in {root} ...', flush=True)
    make_tree(root)
    open(done, 'w').close()


def wall_time(command, root):
    start = time.perf_counter()
    subprocess.run(command, cwd=root, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--treelist', default=os.path.join(HERE, '..', 'build', 'treelist', 'treelist'))
    parser.add_argument('--root', default='/tmp/treelist-bench-tree')
    parser.add_argument('--rounds', type=int, default=7)
    args = parser.parse_args()
    if args.rounds < 5:
        sys.exit('at least 5 rounds')
    build_tree(args.root)

    commands = {
        'treelist': [os.path.abspath(args.treelist)],
        'ls -R': ['ls', '-R'],
        'find .': ['find', '.'],
    }
    for command in commands.values():
        wall_time(command, args.root)  # warm the caches
    times = {name: [] for name in commands}
    for _ in range(args.rounds):
        for name, command in commands.items():
            times[name].append(wall_time(command, args.root))

    for name, runs in times.items():
        print(f'{name:10} median {statistics.median(runs) * 1000:8.1f} ms')
    for peer in ('ls -R', 'find .'):
        ratios = [mine / theirs for mine, theirs in zip(times['treelist'], times[peer])]
        print(f'treelist / {peer:7} median ratio {statistics.median(ratios):.3f}')


if __name__ == '__main__':
    main()
