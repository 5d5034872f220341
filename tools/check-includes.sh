#!/usr/bin/env bash
# Fails when a source file includes what its layer may not use (docs/ARCHITECTURE.md, "What
# each layer may include"). The build holds the libraries to the same rules through their
# include roots; this check also names the file and the line, and covers main.cpp.
#     tools/check-includes.sh [SOURCE_DIR]
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root/src"

# The program's folders, those still to come included.
program_folders="core serial vt display macros tek transfer dialer help"
# What the program sees of the machine: the machine, the interface it needs from the world
# (and hands on to the program: the clock's time, the video view, keystrokes), and the PC's
# documented register and memory maps.
machine_interface="pc/machine.h pc/host.h pc/uart_registers.h pc/bios_data_area.h"

is_program_folder() {
    local f
    for f in $program_folders; do [ "$1" = "$f" ] && return 0; done
    return 1
}

is_machine_interface() {
    local h
    for h in $machine_interface; do [ "$1" = "$h" ] && return 0; done
    return 1
}

# allowed LAYER HEADER: whether a file of LAYER may include HEADER ("folder/name.h").
allowed() {
    local layer="$1" header="$2" folder="${2%%/*}"
    case "$layer" in
        program)
            is_program_folder "$folder" || is_machine_interface "$header" ;;
        machine)
            [ "$folder" = pc ] ;;
        host)
            [ "$folder" = host ] || [ "$folder" = pc ] ;;
        main)
            # The one place that wires the three together: the program, the machine through
            # its interface, and the host.
            is_program_folder "$folder" || is_machine_interface "$header" || [ "$folder" = host ] ;;
    esac
}

rule() {
    case "$1" in
        program) echo "the program may include only its own folders and the machine's interface ($machine_interface)" ;;
        machine) echo "the machine may include only src/pc" ;;
        host) echo "the host may include only src/host and src/pc" ;;
        main) echo "main.cpp may include the program, the machine's interface and the host" ;;
    esac
}

status=0
while IFS= read -r file; do
    folder="${file%%/*}"
    if [ "$file" = main.cpp ]; then
        layer=main
    elif is_program_folder "$folder"; then
        layer=program
    elif [ "$folder" = pc ]; then
        layer=machine
    elif [ "$folder" = host ]; then
        layer=host
    else
        echo "src/$file: in no layer (add its folder to tools/check-includes.sh)"
        status=1
        continue
    fi
    # Every include of a path inside src/, in quotes or brackets; a bare name is the file's
    # own folder, and the system's headers name no folder of src/.
    while IFS=: read -r line header; do
        [ -d "${header%%/*}" ] || continue
        case "$header" in */*) ;; *) continue ;; esac
        if ! allowed "$layer" "$header"; then
            echo "src/$file:$line: includes $header: $(rule "$layer")"
            status=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' "$file" |
        sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1:\2/' || true)
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)

if [ "$status" -ne 0 ]; then
    echo "include rules: forbidden includes found (docs/ARCHITECTURE.md says what each layer may include)"
fi
exit "$status"
