#!/bin/sh
# KERMIT.COM for ORVEX: Kermit transfers done by C-Kermit on the COM line ORVEX hands over.
#
#   kermit.com set port N, rec [NAME]   receive a file (stored as NAME when given)
#   kermit.com set port N, send NAME    send NAME
#   kermit.com                          C-Kermit's own prompt, on the line ("connect", ...)
#
# ORVEX_TTY names the terminal device that is the line, ORVEX_TTY_PORT its port number.
# KERMIT_OPTIONS, when set, is added to C-Kermit's command-line options (unquoted, so that it
# can hold several). Exit status: C-Kermit's own; 2 for a tail this adapter cannot read.

say() { printf 'kermit.com: %s\r\n' "$*" >&2; }

if [ -z "${ORVEX_TTY:-}" ]; then
    say "no COM line was handed over (ORVEX_TTY is not set)"
    exit 2
fi
if ! command -v kermit >/dev/null 2>&1; then
    say "C-Kermit (kermit) is not installed; on Debian: apt-get install ckermit"
    exit 2
fi

# The line is opened with -l; then no carrier to watch on a relayed line, no flow control of
# Kermit's own (the line's is ORVEX's) and 8 bits (-8).
setup="set carrier-watch off, set flow none, set parity none"

# Without a terminal of its own (a headless run), Kermit is told it runs in the background.
background=""
[ -t 0 ] || background=-B

action=""
name=""
if [ $# -gt 0 ]; then
    # "set port N, rec NAME": the port word ends in a comma.
    if [ "$1" != "set" ] || [ "${2:-}" != "port" ] || [ $# -lt 4 ]; then
        say "cannot read the command tail: $*"
        exit 2
    fi
    port=${3%,}
    if [ -n "${ORVEX_TTY_PORT:-}" ] && [ "$port" != "$ORVEX_TTY_PORT" ]; then
        say "port $port asked for, but ORVEX handed over COM$ORVEX_TTY_PORT"
        exit 2
    fi
    action=$4
    shift 4
    name="$*"
fi

# shellcheck disable=SC2086 # KERMIT_OPTIONS is a list of options on purpose, and
# $background is empty or one word
case "$action" in
    "")
        exec kermit -Y -8 $background -l "$ORVEX_TTY" ${KERMIT_OPTIONS:-} -C "$setup"
        ;;
    rec | receive | r)
        if [ -n "$name" ]; then
            exec kermit -Y -8 -i $background -l "$ORVEX_TTY" ${KERMIT_OPTIONS:-} -C "$setup" -a "$name" -r
        fi
        exec kermit -Y -8 -i $background -l "$ORVEX_TTY" ${KERMIT_OPTIONS:-} -C "$setup" -r
        ;;
    send | s)
        if [ -z "$name" ]; then
            say "send: no file named"
            exit 2
        fi
        exec kermit -Y -8 -i $background -l "$ORVEX_TTY" ${KERMIT_OPTIONS:-} -C "$setup" -s "$name"
        ;;
    *)
        say "unknown transfer '$action' (rec or send)"
        exit 2
        ;;
esac
