#!/usr/bin/env bash
# Runs every benchmark on an optimised build: tools/bench.sh BUILD_DIR [SECONDS]
# SECONDS is the length of each line-rate and idle measurement (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
seconds=${2:-60}
status=0
run() {
    echo "\$ $*"
    "$@" || status=1
    echo
}
if grep -qx 'ORVEX_PGO:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "$build: profile-guided (ORVEX_PGO=ON, trained on generated host output)"
else
    echo "$build: plain optimised build (ORVEX_PGO off)"
fi
echo
run "$build/bench/orvex_bench_receive" --mb 3 --repeat 5
# 10 MB: the run ends with the frame that shows the last line, so a short run is measured in
# whole frames (20 ms each).
run "$build/bench/orvex_bench_e2e" "$build/orvex" --mb 10
run "$build/bench/orvex_bench_hostline" --mb 10
run "$build/bench/orvex_bench_linerate" --seconds "$seconds"
echo "\$ ORVEX_BINARY=$build/orvex tools/measure-idle.sh $seconds"
ORVEX_BINARY="$build/orvex" tools/measure-idle.sh "$seconds" || status=1
exit $status
