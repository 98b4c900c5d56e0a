#!/usr/bin/env bash
# Times a whole `fontsmith` run as kpathsea starts it for a missing PK font
# (`--mfmode / --bdpi 600 --mag 1+0/600 --dpi 600 FONT`) against the same
# METAFONT and gftopk commands typed by hand in a scratch directory, first in
# a tree without a filename database, then in one whose ls-R lists the
# standard tree (20,000 directories, 200,000 files), as a full installation's
# does. fontsmith needs only texmf.cnf's values: its cost must not grow with
# the tree, and it must not open ls-R for reading at all (checked with strace
# when strace is there).
#
# usage: bench/fontsmith.sh [BUILD_DIR] [ROUNDS] [CPU]
#
# Sets up a tree of its own in a temporary directory (the tests' METAFONT
# base dumped as mf.base, the tests' 64-character font, a texmf.cnf of its
# own), runs one warm-up of each, then alternates the two for ROUNDS rounds
# (default 21, at least 15), the order swapped every round, all on processor
# CPU (default 0) when taskset is there, and prints the median wall times
# and the median of the paired ratios. Goal: fontsmith at most 1.05 times
# the font programs by hand, with and without the large ls-R.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/paired.sh"
build=$(cd "${1:-$top/build}" && pwd)
rounds=${2:-21}
cpu=${3:-0}
fontsmith=$build/fontsmith/fontsmith
treelist=$build/treelist/treelist
fixtures=$top/tests/fontsmith/fixtures
[ -x "$fontsmith" ] && [ -x "$treelist" ] || { echo "no $fontsmith or $treelist: build first" >&2; exit 1; }
[ "$rounds" -ge 15 ] || { echo "at least 15 rounds" >&2; exit 1; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/bases" "$root/cnf" "$root/start" "$root/hand" "$root/texmf"
ln -s "$(command -v mf)" "$root/bin/mf"
ln -s "$(command -v gftopk)" "$root/bin/gftopk"
ln -s "$fontsmith" "$root/bin/mktexpk"
cat >"$root/cnf/texmf.cnf" <<CNF
TEXMF = $root/texmf
TEXMFDBS = \$TEXMF
MFINPUTS = $fixtures
MFBASES = $root/bases
GFFONTS = .
FONTSMITH_MODE_600 = medres
MKTEXMF = 0
MKTEXTFM = 0
MKTEXPK = 0
CNF
env_run() { "${pin[@]}" env -i PATH="$root/bin" TEXMFCNF="$root/cnf" "$@"; }
(cd "$root/bases" && env_run mf -ini fontbase dump </dev/null >/dev/null && mv fontbase.base mf.base)

smith_once() {
  (cd "$root/start" && env_run "$root/bin/mktexpk" --mfmode / --bdpi 600 --mag 1+0/600 --dpi 600 testfont >/dev/null)
}
# Typed by hand: one shell, as fontsmith is one process, runs both.
by_hand_once() {
  (cd "$root/hand" && env_run /bin/sh -c 'mf "\mode:=medres;mag:=1+0/600;input testfont" </dev/null >/dev/null &&
    gftopk testfont.600gf testfont.600pk >/dev/null')
}

compare() {
  smith_once
  by_hand_once
  find "$root/texmf/fonts/pk" -name testfont.600pk | grep -q . || { echo "fontsmith made no PK font" >&2; exit 1; }
  run_pairs "$rounds" smith_once by_hand_once
  report_pairs "fontsmith run" "mf + gftopk by hand" 1.05
}

echo "== a tree without ls-R"
compare

echo "== a tree whose ls-R lists 20,000 directories and 200,000 files"
python3 "$top/bench/make_tree.py" "$root/texmf/big" >/dev/null
(cd "$root/texmf" && "$treelist" >ls-R)
echo "ls-R: $(grep -c ':$' "$root/texmf/ls-R") directories, $(wc -l <"$root/texmf/ls-R") lines"
if command -v strace >/dev/null; then
  opened=$(cd "$root/start" && strace -f -e trace=openat -o "$root/trace" \
    env -i PATH="$root/bin" TEXMFCNF="$root/cnf" "$root/bin/mktexpk" --mfmode / --bdpi 600 --mag 1+0/600 --dpi 600 testfont \
    >/dev/null && grep -c 'ls-R", O_RDONLY' "$root/trace" || true)
  echo "fontsmith and its programs opened ls-R for reading $opened times (strace -e openat)"
  mine=$(awk '$0 ~ /ls-R", O_RDONLY/ {print $1}' "$root/trace" | sort -u | tr '\n' ' ')
  first=$(head -n 1 "$root/trace" | awk '{print $1}')
  case " $mine " in *" $first "*) echo "fontsmith itself opened ls-R for reading" >&2; exit 1 ;; esac
fi
compare
