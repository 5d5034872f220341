#!/usr/bin/env bash
# Makes the profile of the profile-guided build: tools/train-profile.sh SOURCE_DIR PROFILE_DIR
# (run by the build, target orvex_profile). PROFILE_DIR holds training-tree.cmake (the settings
# of the training tree, written by CMake); there the script keeps the instrumented tree
# (training/), the profile (data/) and trained.stamp, touched when a new profile is in data/.
#
# The training program is rebuilt first, instrumented (nothing to do when no source changed).
# When it is newer than the stamp, the old profile is removed and the program run again: the
# profile is never older than the sources it was made of. A failed build or run leaves no
# profile and no stamp, and fails the build.
set -euo pipefail
source_dir=$1
profile_dir=$2
settings=$profile_dir/training-tree.cmake
tree=$profile_dir/training
stamp=$profile_dir/trained.stamp
log=$profile_dir/training.log
program=$tree/bench/orvex_profile_training

fail() {
    cat "$log" >&2 || true
    echo "train-profile: $1 (output above and in $log)" >&2
    rm -rf "$profile_dir/data" "$stamp"
    exit 1
}

: >"$log"
if [ ! -f "$tree/build.ninja" ] || [ "$settings" -nt "$tree/CMakeCache.txt" ]; then
    cmake -C "$settings" -S "$source_dir" -B "$tree" -G Ninja >>"$log" 2>&1 ||
        fail "cannot configure the training tree $tree"
fi
# The jobs of the build that runs this one (CMAKE_BUILD_PARALLEL_LEVEL), else ninja's own.
cmake --build "$tree" --target orvex_profile_training >>"$log" 2>&1 ||
    fail "cannot build the training program in $tree"
if [ -f "$stamp" ] && [ ! "$program" -nt "$stamp" ]; then
    exit 0
fi
rm -rf "$profile_dir/data" "$stamp"
start=$(date +%s)
(cd "$profile_dir" && "$program") >>"$log" 2>&1 || fail "the training run failed"
[ -d "$profile_dir/data" ] || fail "the training run left no profile in $profile_dir/data"
touch "$stamp"
echo "train-profile: new profile in $profile_dir/data ($(($(date +%s) - start)) s of training)"
