#!/usr/bin/env bash
# Builds the tuner twice more beside the normal build and runs the tests there:
#   <build>/asan  g++ with AddressSanitizer and UBSan: the unit and widget tests (label
#                 "sanitized"), leaks reported except those lsan.supp proves third-party;
#   <build>/fuzz  clang with libFuzzer: a short fuzzing of the playlist reader over the
#                 committed corpus (label "fuzz").
# Usage: run-sanitized-tests.sh <source dir> <build dir>
# Two cores: builds use -j2. A clean run of both took under 4 minutes on two cores (the
# sanitized build 2, its tests 1, the fuzz build and fuzzing 1); the ctest test around this
# script allows 30 (tests/sanitizers/sanitizers.cmake).
set -euo pipefail
source_dir=$1
build_dir=$2

step() { printf '\n=== %s (%(%T)T)\n' "$*" -1; }

# Both halves run whatever the other's outcome; the script fails if either does.
failed=()

step "sanitized build"
if cmake -S "$source_dir" -B "$build_dir/asan" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
        -DTUNER_TESTS=ON -DTUNER_SANITIZE=ON &&
    cmake --build "$build_dir/asan" -j2; then
    step "sanitized tests"
    ctest --test-dir "$build_dir/asan" -L sanitized --no-tests=error --output-on-failure || failed+=("sanitized tests")
else
    failed+=("sanitized build")
fi

step "fuzz build"
if cmake -S "$source_dir" -B "$build_dir/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DTUNER_TESTS=ON -DTUNER_FUZZ=ON &&
    cmake --build "$build_dir/fuzz" -j2 --target fuzz_playlist_reader; then
    step "fuzzing the playlist reader"
    ctest --test-dir "$build_dir/fuzz" -L fuzz --no-tests=error --output-on-failure || failed+=("fuzzing")
else
    failed+=("fuzz build")
fi

step "done"
if ((${#failed[@]})); then
    printf 'failed: %s\n' "${failed[@]}"
    exit 1
fi
