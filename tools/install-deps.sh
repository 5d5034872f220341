#!/usr/bin/env bash
# Installs what building and testing ORVEX needs on a Debian machine. Does nothing when all of
# it is already there, so `make run` and `make test` can call it every time.
#     tools/install-deps.sh [--test] [--fuzz] [--bench]
set -euo pipefail

# libvterm is the terminal the end-to-end tests read the screen with; the build's configuration
# (which make run shares) asks for it along with GoogleTest. zlib compresses the PNG pictures;
# console-data has the PC fonts they are drawn with; python3 turns the program tests' byte
# strings into inputs of the fast-path test. C-Kermit and lrzsz do the Kermit, YMODEM and
# ZMODEM transfers behind the adapters the program runs (kermit.com, dsz.com), and the
# end-to-end tests run them on the far side as well.
packages=(g++ cmake ninja-build make libgtest-dev googletest clang-format libvterm-dev pkg-config
          zlib1g-dev console-data python3 ckermit lrzsz)
# SDL2 draws the window frontend and plays the PC speaker on the desktop's sound device.
packages+=(libsdl2-dev)
for option in "$@"; do
    case "$option" in
        --test)
            # The end-to-end tests drive the program through a real terminal (tmux) and a
            # serial loop made of two linked pseudo-terminals (socat), and compare full-screen
            # programs drawn by ORVEX with the same programs in tmux (vim, less, top, htop);
            # the modem line dials a telnet host on loopback (inetutils-telnetd under socat);
            # plots drawn by real Tektronix peers: gnuplot's tek40xx terminal and plotutils'
            # graph.
            packages+=(tmux socat vim less htop procps inetutils-telnetd gnuplot-nox plotutils)
            # lrzsz's sx and rx are the far side of the XMODEM transfers.
            packages+=(lrzsz)
            # The window frontend's end-to-end test runs it on a virtual X display (Xvfb),
            # types into it (xdotool) and takes its picture (ImageMagick's import); vttest
            # shows its character sets there.
            packages+=(xvfb xdotool imagemagick vttest)
            ;;
        --fuzz)
            # The fuzzers: clang with its runtimes (libFuzzer, AddressSanitizer and
            # UndefinedBehaviorSanitizer are in libclang-rt-dev), and python3 for the seed tool.
            packages+=(clang libclang-rt-dev python3)
            ;;
        --bench)
            # The benchmarks measure against libvterm (found through pkg-config) and watch
            # the idle program in a detached terminal (tmux); callgrind (valgrind) counts
            # the instructions a received byte costs.
            packages+=(libvterm-dev pkg-config tmux valgrind)
            ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    "$(dirname "$0")/install-terminfo.sh"
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
"$(dirname "$0")/install-terminfo.sh"
