#!/bin/sh
# DSZ.COM for ORVEX: YMODEM and ZMODEM (and XMODEM) transfers done by lrzsz on the COM line
# ORVEX hands over.
#
#   dsz.com port N  d rz -y          ZMODEM receive        (lrzsz rz)
#   dsz.com port N  d sz NAME...     ZMODEM send           (lrzsz sz)
#   dsz.com port N  d rb -y          YMODEM batch receive  (lrzsz rb)
#   dsz.com port N  d sb NAME...     YMODEM batch send     (lrzsz sb)
#   dsz.com port N  d rx NAME        XMODEM receive        (lrzsz rx)
#   dsz.com port N  d sx NAME        XMODEM send           (lrzsz sx)
#
# Before the command: "port N" (the port ORVEX handed over), "d" (do not watch the carrier:
# lrzsz never does). Other options before the command are said to be left out.
# The command's options that lrzsz has with the same meaning are passed on:
#   -a (text: line ends converted)  -b (binary)  -e (escape control characters)
#   -k (1024-byte blocks)  -r (resume an interrupted transfer)  -y (overwrite)
#   -+ (append)  -p (protect existing files)  -w N (window size, with a number)
# Anything else starting with '-' is named as left out; the other words are file names.
#
# ORVEX_TTY names the terminal device that is the line, ORVEX_TTY_PORT its port number.
# Exit status: lrzsz's own; 2 for a tail this adapter cannot read.

say() { printf 'dsz.com: %s\r\n' "$*" >&2; }

if [ -z "${ORVEX_TTY:-}" ]; then
    say "no COM line was handed over (ORVEX_TTY is not set)"
    exit 2
fi

port=""
while [ $# -gt 0 ]; do
    case "$1" in
        port)
            port=${2:-}
            shift 2 || shift $#
            ;;
        d) shift ;;
        rz | sz | rb | sb | rx | sx) break ;;
        *)
            say "option '$1' is not one lrzsz has; left out"
            shift
            ;;
    esac
done
if [ $# -eq 0 ]; then
    say "no transfer command (rz, sz, rb, sb, rx or sx) in the tail"
    exit 2
fi
if [ -n "$port" ] && [ -n "${ORVEX_TTY_PORT:-}" ] && [ "$port" != "$ORVEX_TTY_PORT" ]; then
    say "port $port asked for, but ORVEX handed over COM$ORVEX_TTY_PORT"
    exit 2
fi
command=$1
shift
if ! command -v "$command" >/dev/null 2>&1; then
    say "lrzsz ($command) is not installed; on Debian: apt-get install lrzsz"
    exit 2
fi

# The words after the command, rebuilt one by one so that no name is split or expanded.
count=$#
i=0
while [ $i -lt $count ]; do
    word=$1
    shift
    i=$((i + 1))
    case "$word" in
        -a | -b | -e | -k | -r | -y | -+ | -p)
            set -- "$@" "$word"
            ;;
        -w)
            case "${1:-}" in
                '' | *[!0-9]*)
                    say "option -w without a window size is not one lrzsz has; left out"
                    ;;
                *)
                    set -- "$@" -w "$1"
                    shift
                    i=$((i + 1))
                    ;;
            esac
            ;;
        -*)
            say "option '$word' is not one lrzsz has; left out"
            ;;
        *)
            set -- "$@" "$word"
            ;;
    esac
done

# lrzsz is given pipes, not the terminal itself: on its way out it flushes its terminal both
# ways, and on a pseudo-terminal that throws away its last answer (the ACK that ends a YMODEM
# batch, ZMODEM's over-and-out) whenever ORVEX has not read it yet; the sender then waits out
# its retries. Two cat processes carry the bytes between the pipes and the terminal, unchanged,
# and the one that writes is let finish before this script ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/dsz.XXXXXX") || {
    say "cannot make a folder for the pipes to lrzsz"
    exit 2
}
fromLine=""
# shellcheck disable=SC2317 # run by the traps
cleanUp() {
    [ -n "$fromLine" ] && kill "$fromLine" 2>/dev/null
    rm -rf "$work"
}
trap cleanUp EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
mkfifo "$work/in" "$work/out" || {
    say "cannot make the pipes to lrzsz in $work"
    exit 2
}
cat <"$ORVEX_TTY" >"$work/in" &
fromLine=$!
cat <"$work/out" >"$ORVEX_TTY" &
toLine=$!
"$command" -vv "$@" <"$work/in" >"$work/out"
status=$?
wait "$toLine"
exit "$status"
