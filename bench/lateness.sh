#!/usr/bin/env bash
# The recorder's samples against their slots, on Linux and on Windows (the x86-64 recorder under
# Wine), in one run on the same machine, alternating: at 100 and at 1,000 samples a second for
# 10 s each, the median and 99th-percentile lateness (each sample against the latest slot due
# when it was taken) and the missed slots.
#   bench/lateness.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
windows_build=$(realpath -m "${2:-$root/build-windows-x86_64}")
cmake --build "$build" --target kodrun_voka_record >/dev/null
cmake --build "$windows_build" --target kodrun_voka_record >/dev/null
export WINEPREFIX=${WINEPREFIX:-$build/wine-prefix} WINEDEBUG=-all
wine=/usr/lib/wine/wine64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/box
printf 'data=0x00\ninput0=700\ninput1=300\n' > "$state"

# system rate: records 10 s and prints "median p99 missed cpu%".
measure() {
  local system=$1 rate=$2 period_us
  period_us=$(echo "1000000 / $rate" | bc)
  if [[ $system == Linux ]]; then
    /usr/bin/time -o "$work/cpu" -f '%U %S' "$build/bin/kodrun_voka_record" --port "sim:$state" --rate "$rate" --duration 10 --output "$work/r.csv" 2> "$work/r.log"
  else
    /usr/bin/time -o "$work/cpu" -f '%U %S' "$wine" "$windows_build/bin/kodrun_voka_record.exe" --port "sim:Z:$state" --rate "$rate" --duration 10 \
      --output "Z:$work/r.csv" 2> "$work/r.log"
  fi
  local missed cpu
  missed=$(sed -n 's/.*, \([0-9]*\) missed slots.*/\1/p' "$work/r.log")
  cpu=$(awk '{ printf "%.0f", ($1 + $2) * 10 }' "$work/cpu")
  # Whole microseconds, as the times are written.
  awk -F, -v p="$period_us" 'NR > 1 { t = int($1 * 1e6 + 0.5); print t - int(t / p) * p }' "$work/r.csv" | sort -n |
    awk -v m="$missed" -v c="$cpu" '{ v[NR] = $1 } END { printf "%d %d %s %s\n", v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], m, c }'
}

[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time, Debian package time)" >&2; exit 2; }
"$wine" cmd /c exit >/dev/null 2>&1 || true  # the prefix and Wine's server up before the first run
printf '%-30s %24s %8s %6s\n' "" "lateness median / p99" "missed" "CPU"
for rate in 100 1000; do
  for system in Linux Windows; do
    read -r median p99 missed cpu < <(measure "$system" "$rate")
    printf '%-30s %24s %8s %6s\n' "$system, --rate $rate, 10 s" "$median / $p99 us" "$missed" "$cpu%"
  done
done
