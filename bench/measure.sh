# Sourced by the benchmark scripts: timing a command and taking the median of runs.

# Runs a command under /usr/bin/time -v, its output to the file `out`, and prints
# "wall-seconds cpu-seconds kilobytes"; a command that fails ends the script (set -e).
measure_to() {
  local out=$1 report
  shift
  report=$(mktemp)
  /usr/bin/time -v -o "$report" "$@" >"$out"
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
                 for (i = 1; i <= n; i++) s = s * 60 + p[i]; wall = s }
              /User time/ { cpu += $2 } /System time/ { cpu += $2 }
              /Maximum resident set size/ { rss = $2 }
              END { printf "%.3f %.3f %d\n", wall, cpu, rss }' "$report"
  rm -f "$report"
}

# The same with the command's output discarded.
measure() { measure_to /dev/null "$@"; }

# The median of the lines on standard input, by their first number.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
