# Paired timing for the shell benchmarks, sourced by them.
#
# run_pairs ROUNDS FIRST SECOND [PREPARE]: runs the shell functions FIRST and
# SECOND once each per round, the order swapped every round, and keeps their
# wall times in nanoseconds in the arrays firsts and seconds. PREPARE, when
# given, runs untimed before each of them with its name as argument.
# report_pairs LABEL_FIRST LABEL_SECOND GOAL: prints both medians and the
# median of the rounds' ratios FIRST / SECOND.

now() { date +%s%N; }
time_of() { local start; start=$(now); "$@"; echo $(($(now) - start)); }

run_pairs() {
  local rounds=$1 first=$2 second=$3 prepare=${4:-:} round
  firsts=() seconds=()
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      "$prepare" "$first"; firsts+=("$(time_of "$first")")
      "$prepare" "$second"; seconds+=("$(time_of "$second")")
    else
      "$prepare" "$second"; seconds+=("$(time_of "$second")")
      "$prepare" "$first"; firsts+=("$(time_of "$first")")
    fi
  done
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

report_pairs() {
  local i ratios=()
  # Each round's two runs are neighbours in time: their ratio holds when the
  # machine's speed drifts.
  for i in "${!firsts[@]}"; do
    ratios+=("$(awk -v a="${firsts[$i]}" -v b="${seconds[$i]}" 'BEGIN {printf "%.4f", a / b}')")
  done
  awk -v a="$(median "${firsts[@]}")" -v b="$(median "${seconds[@]}")" -v r="$(median "${ratios[@]}")" \
    -v n="${#firsts[@]}" -v la="$1:" -v lb="$2:" -v goal="$3" 'BEGIN {
    printf "rounds: %d\n", n
    printf "%-22s %7.1f ms (median)\n", la, a / 1e6
    printf "%-22s %7.1f ms (median)\n", lb, b / 1e6
    printf "ratio: %.3f, median of the paired ratios (goal: at most %s)\n", r, goal
  }'
}
