#!/usr/bin/env python3
"""Times wipetree and treelist on the tree shapes where threads may not pay.

usage: shapes.py [CASES] [--build DIR] [--root DIR] [--rounds N]
       shapes.py --one-core --baseline BUILD_DIR [CASES] [--build DIR] [--root DIR] [--rounds N]

CASES (any of them; none: all):
  --wipe-flat   `wipetree -f` against `rm -rf` on a flat directory of 100,000
                empty subdirectories. Every entry is a subdirectory, so a
                remover that hands subtrees to threads has many to hand and
                nothing in them to gain from it, while the threads all unlink
                from the one parent. Each removal gets a fresh copy, made
                untimed just before it beside the kept tree (the same file
                system). Goal: at most 1.0.
  --list-flat   treelist against itself with TREELIST_THREADS=0 in that flat
                directory: 100,000 directories to read ahead, each empty.
  --list-chain  the same in a chain 1,500 directories deep: one directory a
                level, so nothing can be read before the walk gets there.
  --list-comb   the same in a comb 1,000 levels deep with 10 empty teeth a
                level beside the next level: many small directories, but
                little to read ahead of the walk at any moment.
  The treelist goals: at most 1.0 each.

With --one-core, both commands of a case run under `taskset -c 0` and the
build under test (by default the build/ beside bench/, or --build DIR) is
compared with the same program of BUILD_DIR (BUILD_DIR/wipetree/wipetree,
BUILD_DIR/treelist/treelist): on one processor the work spent deciding about
threads is pure cost. Goal: at most 1.05 each.

The trees are built once under ROOT (default /tmp/shapes-bench) and kept for
the next run. Each case runs a warm-up round, then N rounds (default 7
for the removal, 21 for the listings, which take milliseconds) of its two
commands, the order swapped every round, output to /dev/null, and prints
every round, both medians, the median of the rounds' ratios (first / second)
with the goal, and the load average before and after.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_tree import build_once, make_comb, make_flat  # noqa: E402

FLAT_ENTRIES = 100000
CHAIN_DEPTH = 1500
COMB_DEPTH = 1000
COMB_TEETH = 10

SHAPES = {
    'flat': (f'a flat directory of {FLAT_ENTRIES} subdirectories', lambda root: make_flat(root, FLAT_ENTRIES)),
    'chain': (f'a chain {CHAIN_DEPTH} directories deep', lambda root: make_comb(root, CHAIN_DEPTH, 0)),
    'comb': (f'a comb {COMB_DEPTH} levels deep, {COMB_TEETH} teeth a level',
             lambda root: make_comb(root, COMB_DEPTH, COMB_TEETH)),
}
CASES = ['wipe-flat', 'list-flat', 'list-chain', 'list-comb']


def shape_root(args, shape):
    root = os.path.join(args.root, shape)
    description, build = SHAPES[shape]
    build_once(root, description, build)
    return root


def run_timed(command, cwd=None, env=None):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def load():
    return ', '.join(f'{value:.1f}' for value in os.getloadavg())


# runs: two (name, prepare, timed) triples; prepare runs untimed just before
# each timed run. The first round is a warm-up and not counted.
def paired_rounds(args, title, runs, goal, rounds):
    rounds = args.rounds or rounds
    print(f'== {title}', flush=True)
    print(f'load average before: {load()}', flush=True)
    times = {name: [] for name, _, _ in runs}
    for round_number in range(rounds + 1):
        order = runs if round_number % 2 == 0 else list(reversed(runs))
        for name, prepare, timed in order:
            prepare()
            times[name].append(timed())
        label = 'warm-up' if round_number == 0 else f'round {round_number}'
        print(f'{label}: ' + ', '.join(f'{name} {times[name][-1] * 1000:.1f} ms' for name, _, _ in runs),
              flush=True)
    (first, _, _), (second, _, _) = runs
    for name in times:
        del times[name][0]
        print(f'{name:24} median {statistics.median(times[name]) * 1000:9.1f} ms')
    ratios = [mine / theirs for mine, theirs in zip(times[first], times[second])]
    print(f'rounds: {rounds}; {first} / {second}: median ratio {statistics.median(ratios):.3f} '
          f'(min {min(ratios):.3f}, max {max(ratios):.3f}; goal: at most {goal})')
    print(f'load average after: {load()}', flush=True)


def nothing():
    pass


def wipe_flat(args, pin, programs):
    tree = shape_root(args, 'flat')
    copy = os.path.join(args.root, 'copy')

    def fresh_copy():
        if os.path.lexists(copy):
            shutil.rmtree(copy)
        subprocess.run(['cp', '-a', tree, copy], check=True)
        # The copy's own writing back is not the removal's to pay for.
        subprocess.run(['sync', '-f', copy], check=True)

    def removal(command):
        def timed():
            elapsed = run_timed(pin + command + [copy])
            if os.path.lexists(copy):
                sys.exit(f'{command[0]} left {copy} behind')
            return elapsed
        return timed

    mine, theirs = programs('wipetree')
    if args.one_core:
        runs = [('wipetree -f', fresh_copy, removal([mine, '-f'])),
                ('baseline wipetree -f', fresh_copy, removal([theirs, '-f']))]
        goal = 1.05
    else:
        runs = [('wipetree -f', fresh_copy, removal([mine, '-f'])),
                ('rm -rf', fresh_copy, removal(['rm', '-rf']))]
        goal = 1.0
    try:
        paired_rounds(args, f'removing {SHAPES["flat"][0]}' + (' on processor 0' if pin else ''), runs, goal, 7)
    finally:
        if os.path.lexists(copy):
            shutil.rmtree(copy)


def list_shape(args, pin, programs, shape):
    tree = shape_root(args, shape)
    plain_env = dict(os.environ)
    plain_env.pop('TREELIST_THREADS', None)
    mine, theirs = programs('treelist')

    def listing(program, env):
        return lambda: run_timed(pin + [program], cwd=tree, env=env)

    if args.one_core:
        runs = [('treelist', nothing, listing(mine, plain_env)),
                ('baseline treelist', nothing, listing(theirs, plain_env))]
        goal = 1.05
    else:
        runs = [('treelist', nothing, listing(mine, plain_env)),
                ('TREELIST_THREADS=0', nothing, listing(mine, dict(plain_env, TREELIST_THREADS='0')))]
        goal = 1.0
    paired_rounds(args, f'listing {SHAPES[shape][0]}' + (' on processor 0' if pin else ''), runs, goal, 21)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for case in CASES:
        parser.add_argument(f'--{case}', action='store_true')
    parser.add_argument('--build', default=os.path.join(HERE, '..', 'build'))
    parser.add_argument('--root', default='/tmp/shapes-bench')
    parser.add_argument('--rounds', type=int, help='default: 7 for removals, 21 for listings')
    parser.add_argument('--one-core', action='store_true')
    parser.add_argument('--baseline', metavar='BUILD_DIR')
    args = parser.parse_args()
    if args.one_core != (args.baseline is not None):
        sys.exit('--one-core and --baseline go together')
    if args.rounds is not None and args.rounds < 5:
        sys.exit('at least 5 rounds')
    args.root = os.path.abspath(args.root)
    os.makedirs(args.root, exist_ok=True)
    chosen = [case for case in CASES if getattr(args, case.replace('-', '_'))] or CASES
    pin = ['taskset', '-c', '0'] if args.one_core else []

    def programs(name):
        def path(build):
            program = os.path.abspath(os.path.join(build, name, name))
            if not os.access(program, os.X_OK):
                sys.exit(f'no {program}')
            return program
        return path(args.build), path(args.baseline) if args.baseline else None

    for case in chosen:
        if case == 'wipe-flat':
            wipe_flat(args, pin, programs)
        else:
            list_shape(args, pin, programs, case.removeprefix('list-'))


if __name__ == '__main__':
    main()
