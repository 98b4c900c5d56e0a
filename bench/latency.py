"""The latency file system for the benchmarks: a directory shown through
latencyfs, which waits a given time on every metadata round trip, as network
storage does.

    with latency_mount(directory, 1.0, latencyfs_path) as mount_point:
        ...  # the tree in `directory` is seen in mount_point

The file system is mounted in a directory of its own and unmounted on every
way out of the block; its daemon is ended by its process id. Where it cannot
be mounted (no /dev/fuse, no permission), the benchmark says so in one line
and ends with status 77, the usual status of a test skipped.
"""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LATENCYFS = os.path.join(HERE, '..', 'build', 'bench', 'latencyfs')
SKIPPED = 77
# The kernel keeps what a lookup or getattr told it this long (seconds):
# commands timed one after the other wait it out, so that none profits from
# what the one before it looked up.
CACHE_SECONDS = 1.0


def skip(reason):
    print(f'latency file system not mounted, skipped: {reason}', flush=True)
    sys.exit(SKIPPED)


def is_mounted(mount_point):
    with open('/proc/self/mountinfo') as table:
        return any(line.split()[4] == mount_point for line in table)


def first_line(path):
    with open(path, errors='replace') as text:
        lines = text.read().strip().splitlines()
    return lines[0] if lines else ''


def end_daemon(daemon, mount_point):
    if daemon.poll() is None:
        os.kill(daemon.pid, signal.SIGTERM)
        try:
            daemon.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(daemon.pid, signal.SIGKILL)
            daemon.wait()
    if is_mounted(mount_point):
        # A daemon that died without unmounting leaves a dead mount behind.
        subprocess.run(['umount', '-l', mount_point], stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def latency_mount(directory, delay_ms, latencyfs=DEFAULT_LATENCYFS):
    latencyfs = os.path.abspath(latencyfs)
    if not os.path.exists('/dev/fuse'):
        skip('no /dev/fuse')
    if not os.access(latencyfs, os.X_OK):
        skip(f'{latencyfs} not built (it needs libfuse3)')
    place = tempfile.mkdtemp(prefix='latencyfs.')
    mount_point = os.path.join(place, 'mnt')
    os.mkdir(mount_point)
    log = os.path.join(place, 'latencyfs.log')
    daemon = None
    # Ended by a signal, the benchmark still unmounts on its way out.
    previous = signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        with open(log, 'w') as errors:
            daemon = subprocess.Popen([latencyfs, '--delay', str(delay_ms), os.path.abspath(directory), mount_point],
                                      stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        give_up = time.monotonic() + 10
        while not is_mounted(mount_point):
            if daemon.poll() is not None:
                skip(first_line(log) or f'latencyfs ended with status {daemon.returncode}')
            if time.monotonic() > give_up:
                skip('latencyfs did not mount within 10 s')
            time.sleep(0.02)
        yield mount_point
    finally:
        if daemon is not None:
            end_daemon(daemon, mount_point)
        # Never a recursive removal here: through a mount left behind it
        # would remove the tree itself.
        for leftover in (lambda: os.unlink(log), lambda: os.rmdir(mount_point), lambda: os.rmdir(place)):
            with contextlib.suppress(OSError):
                leftover()
        signal.signal(signal.SIGTERM, previous)


def wait_out_caches():
    time.sleep(CACHE_SECONDS + 0.1)
