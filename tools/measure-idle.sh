#!/usr/bin/env bash
# Measures the CPU that ORVEX uses while nothing arrives and no key is pressed: starts it in a
# detached tmux session with a quiet shell on COM1, waits for it to settle, then reads its CPU
# time over SECONDS (default 60). Optionally counts its system calls with strace (--strace).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
binary=${ORVEX_BINARY:-build/orvex}
data=$(mktemp -d)
sock="orvex-idle-$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$data"' EXIT

tmux -L "$sock" -f /dev/null new-session -d -s idle -x 100 -y 30 \
    "echo \$\$ > $data/pid; exec env ORVEX=$data ORVEX_COM1='pty:exec sleep 100000' $binary"
sleep 5
pid=$(cat "$data/pid")
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
start=$(date +%s.%N)
if [ "${2:-}" = "--strace" ] && command -v strace >/dev/null; then
    timeout "$seconds" strace -c -f -p "$pid" -o "$data/strace.txt" || true
    cat "$data/strace.txt"
else
    sleep "$seconds"
fi
after=$(ticks)
end=$(date +%s.%N)
rss=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" -v rss="$rss" 'BEGIN {
    wall = e - s; cpu = t / hz;
    printf "idle for %.1f s: %.3f s of CPU = %.3f%% of one core; peak resident memory %d kB\n",
           wall, cpu, 100 * cpu / wall, rss }'
