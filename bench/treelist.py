#!/usr/bin/env python3
"""Times treelist against ls -R and a bare directory walk (find) on the standard tree.

usage: treelist.py [--treelist PATH] [--root DIR] [--rounds N] [--latency MS [--latencyfs PATH]]
       treelist.py --one-core [--baseline PATH] [--treelist PATH] [--root DIR] [--rounds N]
                   [--latency MS [--latencyfs PATH]]

Builds the standard tree (make_tree.py: 20000 directories, 200000 files) once
under ROOT, runs one warm-up round, then alternates the commands in ROOT for N
rounds, each with its output to /dev/null, and prints the median wall times
and the median ratios of the rounds.

By default: `treelist` (reading ahead with as many threads as it may use
processors, at most 16), `ls -R` and `find .`. Goal: treelist at most 0.25
of ls -R.

With --one-core, everything runs under `taskset -c 0`, where treelist starts
no worker threads, and treelist is compared with BASELINE (a treelist built
without read-ahead) or, without --baseline, with itself told to start none
(TREELIST_THREADS=0). Goal: at most 1.05 of the baseline.

With --latency MS, the commands run in the tree seen through the latency file
system (latency.py: every metadata round trip waits MS milliseconds, as on
network storage), and the tree is the smaller one of 2000 directories and
20000 files (ROOT by default /tmp/treelist-bench-latency-tree). Each command
then waits out the kernel's cache of lookups before it starts. Goal on 1 ms:
treelist at most 0.02 of ls -R.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_tree import LATENCY_DIRS, LATENCY_FILES, make_tree_once  # noqa: E402
from latency import DEFAULT_LATENCYFS, latency_mount, wait_out_caches  # noqa: E402



def wall_time(command, root, env=None, settle=None):
    if settle is not None:
        settle()
    start = time.perf_counter()
    subprocess.run(command, cwd=root, stdout=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--treelist', default=os.path.join(HERE, '..', 'build', 'treelist', 'treelist'))
    parser.add_argument('--root')
    parser.add_argument('--rounds', type=int, default=9)
    parser.add_argument('--one-core', action='store_true')
    parser.add_argument('--baseline')
    parser.add_argument('--latency', type=float, metavar='MS')
    parser.add_argument('--latencyfs', default=DEFAULT_LATENCYFS)
    args = parser.parse_args()
    if args.rounds < 5:
        sys.exit('at least 5 rounds')
    if args.latency is None:
        root = args.root or '/tmp/treelist-bench-tree'
        make_tree_once(root)
        run_rounds(args, root)
        return
    root = args.root or '/tmp/treelist-bench-latency-tree'
    make_tree_once(root, LATENCY_DIRS, LATENCY_FILES)
    with latency_mount(root, args.latency, args.latencyfs) as mount_point:
        print(f'through the latency file system, {args.latency:g} ms a round trip')
        run_rounds(args, mount_point, wait_out_caches)


def run_rounds(args, root, settle=None):
    treelist = os.path.abspath(args.treelist)
    plain_env = dict(os.environ)
    plain_env.pop('TREELIST_THREADS', None)
    if args.one_core:
        pin = ['taskset', '-c', '0']
        if args.baseline:
            baseline = ('baseline', pin + [os.path.abspath(args.baseline)], plain_env)
        else:
            baseline = ('no threads', pin + [treelist], dict(plain_env, TREELIST_THREADS='0'))
        commands = [('treelist', pin + [treelist], plain_env), baseline]
        print('pinned to processor 0: treelist starts no worker threads')
    else:
        threads = min(len(os.sched_getaffinity(0)), 16)
        print(f'treelist reads ahead with {threads if threads > 1 else 0} worker threads')
        commands = [('treelist', [treelist], plain_env), ('ls -R', ['ls', '-R'], None), ('find .', ['find', '.'], None)]

    for _, command, env in commands:
        wall_time(command, root, env, settle)  # warm the caches
    times = {name: [] for name, _, _ in commands}
    for _ in range(args.rounds):
        for name, command, env in commands:
            times[name].append(wall_time(command, root, env, settle))

    for name, runs in times.items():
        print(f'{name:10} median {statistics.median(runs) * 1000:8.1f} ms')
    for peer, _, _ in commands[1:]:
        ratios = [mine / theirs for mine, theirs in zip(times['treelist'], times[peer])]
        print(f'treelist / {peer:10} median ratio {statistics.median(ratios):.3f}'
              f' (min {min(ratios):.3f}, max {max(ratios):.3f})')
    print(f'load average after: {os.getloadavg()[0]:.1f}')


if __name__ == '__main__':
    main()
