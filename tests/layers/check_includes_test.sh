#!/usr/bin/env bash
# The include check on a small tree: each forbidden include is named with its file and line,
# and what each layer may include passes.
#     tests/layers/check_includes_test.sh CHECK_SCRIPT
set -euo pipefail

check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/src/{core,vt,pc,host}
for f in core/program.h vt/screen.h pc/machine.h pc/host.h pc/uart_registers.h \
    pc/bios_data_area.h pc/uart.h host/real_host.h; do
    echo '#pragma once' >"$tree/src/$f"
done

# Allowed everywhere: the own folder by a bare name, system headers, the layer's own rules.
cat >"$tree/src/core/program.cpp" <<'CPP'
#include "core/program.h"

#include <sys/types.h>
#include <vector>

#include "program.h"
#include "vt/screen.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"
#include "pc/bios_data_area.h"
CPP
printf '#include "pc/uart.h"\n#include "pc/machine.h"\n' >"$tree/src/pc/machine.cpp"
printf '#include "host/real_host.h"\n#include "pc/uart.h"\n' >"$tree/src/host/real_host.cpp"
printf '#include "core/program.h"\n#include "host/real_host.h"\n#include "pc/machine.h"\n' \
    >"$tree/src/main.cpp"
if ! out="$("$check" "$tree" 2>&1)"; then
    echo "a tree within the rules was refused:"
    echo "$out"
    exit 1
fi

# One forbidden include of each kind.
printf '#include "vt/screen.h"\n  #  include <host/real_host.h>\n#include "pc/uart.h"\n' \
    >"$tree/src/vt/screen.cpp"
printf '#include "pc/machine.h"\n#include "core/program.h"\n' >"$tree/src/pc/video.cpp"
printf '#include "vt/screen.h"\n' >"$tree/src/host/frontend.cpp"
printf '#include "pc/uart.h"\n' >>"$tree/src/main.cpp"
if out="$("$check" "$tree" 2>&1)"; then
    echo "forbidden includes passed:"
    echo "$out"
    exit 1
fi
status=0
for want in "src/vt/screen.cpp:2: includes host/real_host.h" \
    "src/vt/screen.cpp:3: includes pc/uart.h" \
    "src/pc/video.cpp:2: includes core/program.h" \
    "src/host/frontend.cpp:1: includes vt/screen.h" \
    "src/main.cpp:4: includes pc/uart.h"; do
    if ! grep -qF "$want" <<<"$out"; then
        echo "not reported: $want"
        status=1
    fi
done
if [ "$(grep -c ': includes ' <<<"$out")" -ne 5 ]; then
    echo "other than the five forbidden includes reported"
    status=1
fi
[ "$status" -eq 0 ] || echo "$out"
exit "$status"
