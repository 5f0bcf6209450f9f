#!/usr/bin/env bash
# Builds the whole tree as released (g++ -O3, warnings as errors; build only),
# then builds and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (g++), the threading tests again under
# ThreadSanitizer, the kernel variants' harness under emulated older processors
# (qemu-user, from the release tree), and each fuzz target for a short time
# (clang, libFuzzer).
# FUZZ_SECONDS sets the time per fuzz target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
export QUENLARK_TRACE=0
# Leak checking and UBSan reports fail the run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

echo "== build: g++, release (-O3), tests and benchmarks built, not run"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C build-release

echo "== build: g++, AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLARK_SANITIZE=address,undefined
ninja -C build
echo "== tests: sanitized suite (under Xvfb)"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir build -j"$JOBS" --output-on-failure --timeout 600 2>&1 | tee build/ctest.log

echo "== build: g++, ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLARK_SANITIZE=thread -DQUENLARK_BENCH=OFF
ninja -C build-tsan
echo "== tests: threading tests under ThreadSanitizer"
# Some kernels randomise mmap more than TSan allows; setarch -R turns that off.
setarch "$(uname -m)" -R xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir build-tsan -L threads -j"$JOBS" --output-on-failure --timeout 600 2>&1 | tee build-tsan/ctest.log

echo "== kernel variants under emulated processors (qemu-user, the release tree)"
# Conroe lacks SSE4.1: variants 0-4 run, selection gives 4, forcing 5 is
# refused. Penryn and Nehalem are classified by their models (0x17, 0x1A).
qemu_ok=0
qemu_failed=0
declare -A qemu_env=([Conroe]="QUENLARK_EXPECT_VARIANT=4"
                     [Penryn]="QUENLARK_EXPECT_PROCESSOR_TYPE=0x44 QUENLARK_EXPECT_VARIANT=5"
                     [Nehalem]="QUENLARK_EXPECT_PROCESSOR_TYPE=0x23 QUENLARK_EXPECT_VARIANT=5")
for cpu in Conroe Penryn Nehalem; do
  # shellcheck disable=SC2086
  env ${qemu_env[$cpu]} qemu-x86_64 -cpu "$cpu" build-release/bin/imagekernels_tests \
    --gtest_filter='Variants.*:Processor.*' >"build-release/qemu-$cpu.log" 2>&1 &
done
for cpu in Conroe Penryn Nehalem; do
  if wait -n; then qemu_ok=$((qemu_ok + 1)); else qemu_failed=$((qemu_failed + 1)); fi
done
for cpu in Conroe Penryn Nehalem; do
  grep -q '^\[  PASSED  \] 9 tests' "build-release/qemu-$cpu.log" || { echo "qemu $cpu:"; tail -40 "build-release/qemu-$cpu.log"; }
done
printf 'P5\n2 2\n255\n\1\2\3\4' >build-release/qemu-in.pgm
if qemu-x86_64 -cpu Conroe build-release/bin/kernel-warp build-release/qemu-in.pgm build-release/qemu-out.pgm \
     --angle 90 --variant 5 >/dev/null 2>build-release/qemu-force.log || ! grep -q lacks build-release/qemu-force.log; then
  echo "qemu Conroe: kernel-warp --variant 5 was not refused"; qemu_failed=$((qemu_failed + 1))
else
  qemu_ok=$((qemu_ok + 1))
fi
echo "emulated processors: $qemu_ok ran clean, $qemu_failed failed"

echo "== build: clang, libFuzzer targets"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLARK_FUZZ=ON -DQUENLARK_BENCH=OFF -DQUENLARK_TESTS=OFF
ninja -C build-fuzz
echo "== fuzz: ${FUZZ_SECONDS}s per target"
fuzz_ok=0
fuzz_failed=0
while read -r target; do
  [ -n "$target" ] || continue
  corpus=$(mktemp -d)
  seeds="tests/fuzz/seeds/$target"
  [ -d "$seeds" ] || seeds=""
  if "build-fuzz/bin/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=0 -artifact_prefix="build-fuzz/$target-" "$corpus" $seeds >"build-fuzz/$target.log" 2>&1; then
    fuzz_ok=$((fuzz_ok + 1))
  else
    fuzz_failed=$((fuzz_failed + 1))
    echo "fuzz target $target failed:"; tail -40 "build-fuzz/$target.log"
  fi
  rm -rf "$corpus"
done < build-fuzz/fuzz_targets.txt
echo "fuzz targets: $fuzz_ok ran clean, $fuzz_failed failed"

# One closing line over the three runs.
count() { sed -n "s/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p" "$1" | tail -1; }
read -r f1 t1 < <(count build/ctest.log)
read -r f2 t2 < <(count build-tsan/ctest.log)
passed=$(( (t1 - f1) + (t2 - f2) + qemu_ok + fuzz_ok ))
failed=$(( f1 + f2 + qemu_failed + fuzz_failed ))
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
