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


def make_flat(root, count):
    """ROOT holding COUNT empty subdirectories and nothing else."""
    os.makedirs(root, exist_ok=True)
    for number in range(count):
        os.mkdir(os.path.join(root, 'd%06d' % number))


def make_comb(root, depth, teeth):
    """A spine DEPTH directories deep below ROOT, each level holding TEETH
    empty directories beside the next one of the spine (TEETH 0: a chain).

    Made one level at a time through a handle on the level, as the paths
    grow past what one system call takes."""
    os.makedirs(root, exist_ok=True)
    level = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            for tooth in range(teeth):
                os.mkdir('t%02d' % tooth, dir_fd=level)
            os.mkdir('s', dir_fd=level)
            below = os.open('s', os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
            os.close(level)
            level = below
    finally:
        os.close(level)


def build_once(root, description, build):
    """Calls build(ROOT) on the first call and keeps the result for later runs."""
    done = root + '.built'
    if os.path.exists(done):
        return
    if os.path.exists(root):
        sys.exit(f'{root} exists but was not built completely; remove it first')
    print(f'building {description} in {root} ...', flush=True)
    build(root)
    open(done, 'w').close()


def make_tree_once(root, dirs=STANDARD_DIRS, files=STANDARD_FILES):
    """The tree of that size at ROOT, built on the first call and kept for later runs."""
    build_once(root, 'the tree', lambda where: make_tree(where, dirs, files))


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__.strip().splitlines()[2])
    sizes = [int(value) for value in sys.argv[2:]]
    make_tree(sys.argv[1], *sizes)


if __name__ == '__main__':
    main()
