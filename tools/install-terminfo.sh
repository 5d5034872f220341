#!/usr/bin/env bash
# Compiles ORVEX's terminal descriptions (terminfo/orvex.ti: orvex and orvex-nam) into the
# user's own ~/.terminfo, where every program of this user finds them; no root needed. A
# pty line's command then gets TERM=orvex or orvex-nam. Without tic it stays TERM=vt102.
#     tools/install-terminfo.sh [DIRECTORY]     (default: ~/.terminfo)
set -euo pipefail

source="$(cd "$(dirname "$0")/.." && pwd)/terminfo/orvex.ti"
target="${1:-${HOME:?HOME is not set}/.terminfo}"

if ! command -v tic >/dev/null 2>&1; then
    echo "orvex: tic not found (Debian package ncurses-bin): the orvex terminal entries are" \
         "not installed, and pty lines get TERM=vt102" >&2
    exit 0
fi
# Nothing to do when both entries are there and newer than their source.
if [ "$target/o/orvex" -nt "$source" ] && [ "$target/o/orvex-nam" -nt "$source" ]; then
    exit 0
fi
mkdir -p "$target"
if ! tic -x -o "$target" "$source"; then
    echo "orvex: tic could not compile $source into $target" >&2
    exit 1
fi
