#!/usr/bin/env bash
# Installs what building and testing ORVEX needs on a Debian machine. Does nothing when all of
# it is already there, so `make run` and `make test` can call it every time.
set -euo pipefail

packages=(g++ cmake ninja-build make libgtest-dev googletest clang-format)
if [ "${1:-}" = "--test" ]; then
    # The end-to-end tests drive the program through a real terminal (tmux) and a serial loop
    # made of two linked pseudo-terminals (socat).
    packages+=(tmux socat)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
