#!/usr/bin/env python3
"""Times `wipetree -f` against `rm -rf` on fresh copies of the standard tree.

usage: wipetree.py [--wipetree PATH] [--root DIR] [--rounds N] [--latency MS [--latencyfs PATH]]
       wipetree.py --one-core --baseline PATH [--wipetree PATH] [--root DIR] [--rounds N]

Builds the synthetic tree (20000 directories, 200000 files) once under ROOT
(kept for the next run; without --root in a temporary directory removed at the
end), then for each of N rounds removes a fresh copy of it with `wipetree -f` and
another with `rm -rf`, the order alternating from round to round, each copy
made and written back just before its removal. Prints the median wall times
and the median of the rounds' ratios.
Goal: wipetree at most 0.60 times rm -rf with 15 processors.

With --one-core, both run under `taskset -c 0`, where wipetree removes with
one thread, and wipetree is compared with BASELINE (another build of it) in
place of rm -rf. Goal: at most 1.05 of the baseline.

With --latency MS, the copies are made beside the tree directly and removed
through the latency file system (latency.py: every metadata round trip waits
MS milliseconds, as on network storage), and the tree is the smaller one of
2000 directories and 20000 files. Each removal waits out the kernel's cache
of lookups before it starts. Goal on 1 ms: wipetree at most 0.05 of rm -rf.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_tree import LATENCY_DIRS, LATENCY_FILES, make_tree_once  # noqa: E402
from latency import DEFAULT_LATENCYFS, latency_mount, wait_out_caches  # noqa: E402



def fresh_copy(root, copy):
    if os.path.exists(copy):
        shutil.rmtree(copy)
    subprocess.run(['cp', '-a', root, copy], check=True)
    # Written back before the removal starts: a removal run while the copy
    # is still being written would pay for that.
    subprocess.run(['sync', '-f', copy], check=True)
    return copy


def wall_time(command, target, settle=None):
    if settle is not None:
        settle()
    start = time.perf_counter()
    subprocess.run(command + [target], check=True)
    elapsed = time.perf_counter() - start
    if os.path.lexists(target):
        sys.exit(f'{command[0]} left {target} behind')
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--wipetree', default=os.path.join(HERE, '..', 'build', 'wipetree', 'wipetree'))
    parser.add_argument('--root')
    parser.add_argument('--rounds', type=int, default=7)
    parser.add_argument('--latency', type=float, metavar='MS')
    parser.add_argument('--latencyfs', default=DEFAULT_LATENCYFS)
    parser.add_argument('--one-core', action='store_true')
    parser.add_argument('--baseline')
    args = parser.parse_args()
    if args.one_core and not args.baseline:
        sys.exit('--one-core needs --baseline')
    if args.rounds < 5:
        sys.exit('at least 5 rounds')
    scratch = None
    if args.root is None:
        scratch = tempfile.mkdtemp(prefix='wipetree-bench.')
        args.root = os.path.join(scratch, 'tree')
    try:
        if args.latency is None:
            make_tree_once(args.root)
            run_rounds(args, os.path.dirname(args.root))
        else:
            make_tree_once(args.root, LATENCY_DIRS, LATENCY_FILES)
            copies = tempfile.mkdtemp(prefix='copies.', dir=os.path.dirname(args.root))
            try:
                with latency_mount(copies, args.latency, args.latencyfs) as mount_point:
                    print(f'through the latency file system, {args.latency:g} ms a round trip', flush=True)
                    run_rounds(args, copies, mount_point, wait_out_caches)
            finally:
                shutil.rmtree(copies)
    finally:
        if scratch is not None:
            shutil.rmtree(scratch)


# The copies are made in `copies` and removed as seen in `seen_in` (the same
# directory, or the latency file system's view of it).
def run_rounds(args, copies, seen_in=None, settle=None):
    commands = {
        'wipetree -f': [os.path.abspath(args.wipetree), '-f'],
        'rm -rf': ['rm', '-rf'],
    }
    if args.one_core:
        commands = {
            'wipetree -f': ['taskset', '-c', '0', os.path.abspath(args.wipetree), '-f'],
            'baseline -f': ['taskset', '-c', '0', os.path.abspath(args.baseline), '-f'],
        }
        print('pinned to processor 0', flush=True)
    mine, peer = list(commands)
    times = {name: [] for name in commands}
    for round_number in range(args.rounds):
        order = list(commands) if round_number % 2 == 0 else list(reversed(commands))
        # Each copy is made just before its removal, so that neither removal
        # runs while the other's copy is being written.
        for name in order:
            fresh_copy(args.root, os.path.join(copies, 'copy'))
            times[name].append(wall_time(commands[name], os.path.join(seen_in or copies, 'copy'), settle))
        print(f'round {round_number + 1}: ' +
              ', '.join(f'{name} {times[name][-1] * 1000:.0f} ms' for name in commands), flush=True)

    for name, runs in times.items():
        print(f'{name:12} median {statistics.median(runs) * 1000:8.1f} ms')
    ratios = [ours / theirs for ours, theirs in zip(times[mine], times[peer])]
    print(f'{mine} / {peer} median ratio {statistics.median(ratios):.3f} '
          f'(min {min(ratios):.3f}, max {max(ratios):.3f})')


if __name__ == '__main__':
    main()
