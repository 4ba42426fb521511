#!/bin/bash
# Compares the worktree's engine with the engine at another revision, for speed work that must not
# change the sound beyond rounding.
#
#   tools/enginecompare/compare.sh REVISION [sound [BLOCK [ATTACK]] | speed [ROUNDS]]
#
# Builds korvane_engine in $BUILD_DIR (default build) through CMake, compiles the engine sources of
# REVISION (git archive) with the same flags in the namespace korvane_ref, and links both into one
# program. "sound" (the default) exits non-zero when any output sample differs by more than one
# float step at full scale. Take the shared build lock around it, like any build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
revision="${1:?usage: compare.sh REVISION [sound [BLOCK [ATTACK]] | speed [ROUNDS]]}"
shift
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
work="$build/enginecompare"
# The library's own flags (CMake builds it position-independent): without -fPIC the reference alone
# was laid out differently and ran about 6 % slower on the ratio modes, a bias in every comparison.
flags="-O3 -DNDEBUG -fPIC -std=c++20 -ffp-contract=off -fno-math-errno"

cmake --build "$build" --target korvane_engine -j "$(nproc)" > /dev/null
rm -rf "$work/ref" && mkdir -p "$work/ref" "$work/obj"
git -C "$root" archive "$revision" engine | tar -x -C "$work/ref"
for source in "$work"/ref/engine/*.cpp; do
    extra=""
    case "$source" in
    *StepShaper.cpp | *GainTrace.cpp) extra=-fno-trapping-math ;;
    *FirKernels.cpp) extra=-Wno-psabi ;;
    esac
    g++ $flags $extra -Dkorvane=korvane_ref -I"$work/ref" -I"$work/ref/engine" -c "$source" -o "$work/obj/ref_$(basename "$source" .cpp).o"
done
g++ $flags -Dkorvane=korvane_ref -I"$work/ref" -I"$work/ref/engine" -c "$here/Driver.cpp" -o "$work/obj/driver_ref.o"
g++ $flags -I"$root" -c "$here/Driver.cpp" -o "$work/obj/driver_now.o"
g++ $flags -c "$here/Compare.cpp" -o "$work/obj/compare.o"
g++ "$work/obj/compare.o" "$work/obj/driver_now.o" "$work"/obj/ref_*.o "$work/obj/driver_ref.o" \
    "$build/engine/libkorvane_engine.a" -o "$work/compare"
"$work/compare" "$@"
