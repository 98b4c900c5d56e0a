#!/usr/bin/env bash
# Times a whole `baketex -q` build against running the ini engine by hand on
# the same driver lines.
#
# usage: bench/fmtbaker.sh [BUILD_DIR] [ROUNDS]
#
# Sets up a small installation of its own in a temporary directory (initex
# a wrapper that runs `tex -ini`, virtex a link to tex, a texmf.cnf of its
# own, a pool file, a macro file), runs one warm-up of each, then alternates
# the two for ROUNDS rounds (default 11), the order swapped every round, and
# prints the median wall times and the median of the paired ratios. The
# macro file gives the engine work of a real format's size (the engine by
# hand takes well over 100 ms), so that the figure is the program's cost
# where it matters. Goal: the build at most 1.05 times the
# engine by hand.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/paired.sh"
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-11}
fmtbaker=$build/fmtbaker/fmtbaker
tex=$(command -v tex)
[ -x "$fmtbaker" ] || { echo "no $fmtbaker: build first" >&2; exit 1; }
[ "$rounds" -ge 5 ] || { echo "at least 5 rounds" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/pool" "$root/cnf" "$root/work" "$root/hand"
printf '#!/bin/sh\nexec %s -ini "$@"\n' "$tex" >"$root/bin/initex"
chmod +x "$root/bin/initex"
ln -s "$tex" "$root/bin/virtex"
: >"$root/pool/tex.pool"
cat >"$root/cnf/texmf.cnf" <<CNF
TEXPOOL = $root/pool
TEXFORMATS = $root/pool
TEXINPUTS = .
MKTEXTEX = 0
MKTEXTFM = 0
MKTEXFMT = 0
CNF
# As much work as a format of real size: many macros, and a loop standing for
# the tables a format sets up.
{
  printf '\\catcode`\\{=1 \\catcode`\\}=2 \\catcode`\\#=6\n'
  seq -f '%05g' 1 12000 | tr 0-9 a-j | sed 's/.*/\\def\\macro&#1{\\hbox{#1}}/'
  printf '\\count1=0 \\def\\step{\\advance\\count1 by1 \\ifnum\\count1<400000 \\expandafter\\step\\fi}\\step\n'
} >"$root/work/bench.tex"
printf '\\input bench\n\\dump\n' >"$root/hand/tmpbench.tex"

env_run() { env -i PATH="$root/bin" TEXMFCNF="$root/cnf" "$@"; }

build_once() {
  (cd "$root/work" && env_run "$fmtbaker" -q bench bench.tex >/dev/null)
}
# What a user types instead: the ini engine on the driver, the sources found from the start directory.
by_hand_once() {
  (cd "$root/hand" && env_run TEXINPUTS=".:$root/work" "$root/bin/initex" '\input ' tmpbench </dev/null >/dev/null)
}

build_once
by_hand_once
run_pairs "$rounds" build_once by_hand_once
report_pairs "baketex -q build" "ini engine by hand" 1.05
