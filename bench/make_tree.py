#!/usr/bin/env python3
"""Builds the standard synthetic tree of the benchmarks, the same every time.

usage: make_tree.py ROOT [DIRS FILES]   (default: 20000 directories, 200000 files)

The tree is shaped like a TeX tree: every new directory goes under an existing
one picked at random (at most 6 levels below ROOT), every empty file into a
directory picked at random, with one of the extensions a TeX tree is full of.
The random generator has a fixed seed, so the same sizes give the same tree.
"""
import os
import random
import sys

STANDARD_DIRS = 20000
STANDARD_FILES = 200000
# The tree of the benchmarks on the latency file system, where every round
# trip costs a millisecond.
LATENCY_DIRS = 2000
LATENCY_FILES = 20000
EXTENSIONS = ['.tex', '.sty', '.cls', '.mf', '.tfm', '.300pk', '.fd', '.def',
              '.cfg', '.afm', '.pfb', '.enc', '.map']
DEEPEST = 6
SEED = 42


def make_tree(root, dirs=STANDARD_DIRS, files=STANDARD_FILES):
    pick = random.Random(SEED)
    os.makedirs(root, exist_ok=True)
    made = [(root, 0)]  # (path, depth below root)
    while len(made) < dirs:
        parent, depth = made[pick.randrange(len(made))]
        if depth == DEEPEST:
            continue
        path = os.path.join(parent, 'd%05d' % len(made))
        os.mkdir(path)
        made.append((path, depth + 1))
    for number in range(files):
        directory = made[pick.randrange(len(made))][0]
        name = 'f%06d%s' % (number, EXTENSIONS[number % len(EXTENSIONS)])
        open(os.path.join(directory, name), 'w').close()


def make_tree_once(root, dirs=STANDARD_DIRS, files=STANDARD_FILES):
    """The tree of that size at ROOT, built on the first call and kept for later runs."""
    done = root + '.built'
    if os.path.exists(done):
        return
    if os.path.exists(root):
        sys.exit(f'{root} exists but was not built completely; remove it first')
    print(f'building the tree in {root} ...', flush=True)
    make_tree(root, dirs, files)
    open(done, 'w').close()


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__.strip().splitlines()[2])
    sizes = [int(value) for value in sys.argv[2:]]
    make_tree(sys.argv[1], *sizes)


if __name__ == '__main__':
    main()
