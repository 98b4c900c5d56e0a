#!/usr/bin/env bash
# Times a whole `fontsmith` run against running METAFONT and gftopk by hand
# on the same font, mode and magnification.
#
# usage: bench/fontsmith.sh [BUILD_DIR] [ROUNDS]
#
# Sets up a small tree of its own in a temporary directory (the tests' METAFONT
# base dumped as mf.base, the tests' 64-character font, a texmf.cnf of its
# own), runs one warm-up of each, then alternates the two for ROUNDS rounds
# (default 21, at least 15), the order swapped every round, and prints the
# median wall times and the median of the paired ratios. Goal: fontsmith at
# most 1.10 times the font programs by hand.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-21}
fontsmith=$build/fontsmith/fontsmith
fixtures=$top/tests/fontsmith/fixtures
[ -x "$fontsmith" ] || { echo "no $fontsmith: build first" >&2; exit 1; }
[ "$rounds" -ge 15 ] || { echo "at least 15 rounds" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/bases" "$root/cnf" "$root/start" "$root/hand"
ln -s "$(command -v mf)" "$root/bin/mf"
ln -s "$(command -v gftopk)" "$root/bin/gftopk"
cat >"$root/cnf/texmf.cnf" <<CNF
TEXMF = $root/texmf
MFINPUTS = $fixtures
MFBASES = $root/bases
GFFONTS = .
MKTEXMF = 0
MKTEXTFM = 0
MKTEXPK = 0
CNF
env_run() { env -i PATH="$root/bin" TEXMFCNF="$root/cnf" "$@"; }
(cd "$root/bases" && env_run mf -ini fontbase dump </dev/null >/dev/null && mv fontbase.base mf.base)

smith_once() {
  (cd "$root/start" && env_run "$fontsmith" testfont 300 300 1 lowres >/dev/null)
}
by_hand_once() {
  (cd "$root/hand" && env_run mf '\mode:=lowres;mag:=1;input testfont' </dev/null >/dev/null &&
    env_run gftopk testfont.300gf testfont.300pk >/dev/null)
}

now() { date +%s%N; }
time_of() { local start; start=$(now); "$@"; echo $(($(now) - start)); }

smith_once
by_hand_once
[ -s "$root/texmf/fonts/pk/testfont.300pk" ] || { echo "fontsmith made no PK font" >&2; exit 1; }
smiths=() hands=()
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    smiths+=("$(time_of smith_once)")
    hands+=("$(time_of by_hand_once)")
  else
    hands+=("$(time_of by_hand_once)")
    smiths+=("$(time_of smith_once)")
  fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
smith_median=$(median "${smiths[@]}")
hand_median=$(median "${hands[@]}")
# Each round's two runs are neighbours in time: their ratio holds when the
# machine's speed drifts.
ratios=()
for i in "${!smiths[@]}"; do ratios+=("$(awk -v s="${smiths[$i]}" -v h="${hands[$i]}" 'BEGIN {printf "%.4f", s / h}')"); done
ratio_median=$(median "${ratios[@]}")
awk -v s="$smith_median" -v h="$hand_median" -v r="$ratio_median" -v n="$rounds" 'BEGIN {
  printf "rounds: %d\n", n
  printf "fontsmith run:          %.1f ms (median)\n", s / 1e6
  printf "mf + gftopk by hand:    %.1f ms (median)\n", h / 1e6
  printf "ratio: %.3f, median of the paired ratios (goal: at most 1.10)\n", r
}'
