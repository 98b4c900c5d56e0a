#!/usr/bin/env bash
# Times a whole `fontsmith` run as kpathsea starts it for a missing PK font
# (`--mfmode / --bdpi 600 --mag 1+0/600 --dpi 600 FONT`) against the same
# METAFONT and gftopk commands typed by hand in a fresh directory, first in
# a tree whose ls-R lists little, then in one whose ls-R lists the standard
# tree (20,000 directories, 200,000 files), as a full installation's does.
# In both, kpathsea in the programs typed by hand loads the ls-R; fontsmith
# itself loads none, and spares gftopk, which reads only the GF file in its
# own directory, the loading too. Checked as well: the PK and TFM files
# fontsmith files are byte for byte those made by hand, and (with strace)
# only METAFONT loads the ls-R.
#
# usage: bench/fontsmith.sh [BUILD_DIR] [ROUNDS] [CPU]
#
# Sets up a tree of its own in a temporary directory (the tests' METAFONT
# base dumped as mf.base, the tests' 64-character font, a texmf.cnf of its
# own), runs one warm-up of each, then alternates the two for ROUNDS rounds
# (default 21, at least 15; the PK font missing before each fontsmith run,
# as when kpathsea starts it), the order swapped every round, all on processor
# CPU (default 0) when taskset is there, and prints the median wall times
# and the median of the paired ratios. Goals: fontsmith at most 1.05 times
# the font programs by hand with the small ls-R, at most 0.60 with the
# large one.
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
# Typed by hand in a fresh directory: one shell, as fontsmith is one
# process, runs both.
by_hand_once() {
  (cd "$root/hand" && env_run /bin/sh -c 'mf "\mode:=medres;mag:=1+0/600;input testfont" </dev/null >/dev/null &&
    gftopk testfont.600gf testfont.600pk >/dev/null')
}
# Untimed, before each run: kpathsea starts fontsmith for a PK font that is
# missing (the TFM file is there, as it is for a font used before), and the
# programs typed by hand find a directory of their own.
fresh() {
  case $1 in
    smith_once) rm -f "$root/texmf/fonts/pk/medres/testfont.600pk" ;;
    by_hand_once) rm -rf "$root/hand" && mkdir "$root/hand" ;;
  esac
}

same_bytes() {
  local made=$1 typed=$2
  cmp -s "$made" "$typed" || { echo "$made differs from $typed, made by hand" >&2; exit 1; }
}

compare() {
  local goal=$1
  smith_once
  by_hand_once
  same_bytes "$root/texmf/fonts/pk/medres/testfont.600pk" "$root/hand/testfont.600pk"
  same_bytes "$root/texmf/fonts/tfm/testfont.tfm" "$root/hand/testfont.tfm"
  run_pairs "$rounds" smith_once by_hand_once fresh
  report_pairs "fontsmith run" "mf + gftopk by hand" "$goal"
}

# Which programs of a fontsmith run load ls-R (open it read-only, as
# kpathsea does; fontsmith opens it to append).
loaders() {
  command -v strace >/dev/null || { echo "(no strace)"; return; }
  (cd "$root/start" && strace -f -e trace=openat,execve -o "$root/trace" \
    env -i PATH="$root/bin" TEXMFCNF="$root/cnf" "$root/bin/mktexpk" --mfmode / --bdpi 600 --mag 1+0/600 --dpi 600 testfont \
    >/dev/null)
  awk '$2 ~ /^execve\(/ && $0 !~ /= -1/ { split($2, a, "\""); n = split(a[2], p, "/"); name[$1] = p[n] }
       $0 ~ /ls-R", O_RDONLY/ { print name[$1] }' "$root/trace" | sort | uniq -c | tr -s ' ' | tr '\n' ',' | sed 's/,$//'
}

echo "== a tree whose ls-R lists little"
(cd "$root/texmf" && "$treelist" >ls-R)
echo "ls-R: $(wc -l <"$root/texmf/ls-R") lines; loaded by:$(loaders)"
compare 1.05

echo "== a tree whose ls-R lists 20,000 directories and 200,000 files"
python3 "$top/bench/make_tree.py" "$root/texmf/big" >/dev/null
(cd "$root/texmf" && "$treelist" >ls-R)
echo "ls-R: $(grep -c ':$' "$root/texmf/ls-R") directories, $(wc -l <"$root/texmf/ls-R") lines; loaded by:$(loaders)"
compare 0.60
echo "load: $(uptime | sed 's/.*load average: //')"
