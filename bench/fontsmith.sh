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
. "$top/bench/paired.sh"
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

smith_once
by_hand_once
[ -s "$root/texmf/fonts/pk/testfont.300pk" ] || { echo "fontsmith made no PK font" >&2; exit 1; }
run_pairs "$rounds" smith_once by_hand_once
report_pairs "fontsmith run" "mf + gftopk by hand" 1.10
