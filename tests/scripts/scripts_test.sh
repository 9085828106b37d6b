#!/usr/bin/env bash
# The scripts' own failures are loud: scripts/run shows a failed build's errors and says what
# failed; the Wine harness refuses to start without Wine's fonts; scripts/fuzz names the targets
# that it could not replay for want of seeds. Runs the real scripts in a scratch tree whose setup
# and build steps (and fuzz targets) are stand-ins.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
checks=0 failures=0
check() {  # check DESCRIPTION COMMAND...
  checks=$((checks + 1))
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# scripts/run with a build that fails.
mkdir -p "$scratch/tree/scripts"
cp "$root/scripts/run" "$scratch/tree/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$scratch/tree/scripts/setup"
printf '#!/bin/sh\necho "[1/9] Building CXX object app/x.o"\necho "app/x.cpp:3:1: error: expected ; before }" >&2\nexit 1\n' \
  >"$scratch/tree/scripts/build"
chmod +x "$scratch/tree/scripts/"*
"$scratch/tree/scripts/run" >"$scratch/out" 2>"$scratch/err"
status=$?
check "scripts/run ends with an error when the build fails" test "$status" -ne 0
check "scripts/run shows the compiler's error" grep -q "error: expected ; before }" "$scratch/err"
check "scripts/run says that the build failed" grep -q "the build failed" "$scratch/err"

# The Wine harness without Wine's fonts.
mkdir "$scratch/no-fonts"
(
  WINE_HARNESS_FONTS=$scratch/no-fonts
  . "$root/scripts/wine-harness"
  wine_harness_start /bin/true
) >"$scratch/out" 2>"$scratch/err"
status=$?
check "the harness refuses to start without Wine's fonts" test "$status" -ne 0
check "the harness names the missing font and its package" grep -q "sserife.fon is missing.*fonts-wine" "$scratch/err"

# scripts/fuzz --replay with a target that has seeds, one without a corpus folder and one whose
# folder is empty.
mkdir -p "$scratch/fuzz-tree/scripts" "$scratch/fuzz-tree/build/fuzz/fuzz" "$scratch/fuzz-tree/fuzz/corpus/seeded" \
  "$scratch/fuzz-tree/fuzz/corpus/empty"
cp "$root/scripts/fuzz" "$scratch/fuzz-tree/scripts/fuzz"
echo seed >"$scratch/fuzz-tree/fuzz/corpus/seeded/1"
for t in seeded missing empty; do
  printf '#!/bin/sh\necho "ran $0 on $*" >>"%s"\n' "$scratch/ran" >"$scratch/fuzz-tree/build/fuzz/fuzz/fuzz_$t"
  chmod +x "$scratch/fuzz-tree/build/fuzz/fuzz/fuzz_$t"
done
"$scratch/fuzz-tree/scripts/fuzz" --replay >"$scratch/out" 2>&1
status=$?
check "scripts/fuzz --replay runs the target that has seeds" grep -q "fuzz_seeded on .*/seeded/1" "$scratch/ran"
check "scripts/fuzz --replay names the targets without seeds" \
  grep -qx "Targets without seeds, not replayed: fuzz_empty fuzz_missing" "$scratch/out"
check "targets without seeds are no failure" test "$status" -eq 0

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
