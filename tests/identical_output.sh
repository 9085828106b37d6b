#!/usr/bin/env bash
# The Windows pictrim-cli.exe (under Wine) and the native pictrim-cli make byte-identical copies of
# the same pictures: every writer that both have (all but the enhanced metafile), every frame kind
# and several kernels; and both print nothing on stderr but their own error lines.
# Usage: tests/identical_output.sh NATIVE_CLI WINDOWS_CLI_EXE TEST_DATA SAMPLE_JPEG
# Needs a Wine prefix (the harness of scripts/wine-harness); a missing native program skips (77).
set -uo pipefail
native=$1 windows=$2 data=$3 sample=$4
if [ ! -x "$native" ]; then
  echo "skipped: no native pictrim-cli at $native (scripts/build main)"
  exit 77
fi
work=$(mktemp -d /tmp/pictrim-identical.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The pictures: the sample photo, the test data, and the sample written by every writer (a palette
# GIF, a JPEG 2000, a bottom-up TGA...), made by the native program at full size.
mkdir in
cp "$sample" in/photo.jpg
find "$data" -type f ! -name '*.md' -exec cp {} in/ \;
for ext in .bmp .png .gif .jp2 .tga; do
  "$native" --size 300 --frame none --no-border --as "$ext" --out in/made "$sample" >/dev/null ||
    { echo "cannot make the $ext input"; exit 1; }
  mv "in/made/sample$ext" "in/made_${ext#.}$ext"  # names of their own: no two copies collide
done
rmdir in/made
convert "$sample" -resize 300x -compress lzw in/made_lzw.tif &&
  convert "$sample" -resize 200x -compress zip in/made_deflate.tif ||
  { echo "cannot make the TIFF inputs (ImageMagick)"; exit 1; }
pictures=(in/*)
echo "${#pictures[@]} pictures: ${pictures[*]}"

status=0
runs=0
compare() {  # label, then pictrim-cli options
  local label=$1
  shift
  runs=$((runs + 1))
  local n=out/$runs-native w=out/$runs-windows
  "$native" --jobs 2 --out "$n" "$@" "${pictures[@]}" >/dev/null 2>"$n.err"
  local native_status=$?
  wine "$windows" --jobs 2 --out "$w" "$@" "${pictures[@]}" >/dev/null 2>"$w.err"
  local windows_status=$?
  if [ $native_status -ne $windows_status ]; then
    echo "FAIL $label: exit code $native_status natively, $windows_status on Windows"
    cat "$n.err" "$w.err"
    status=1
  fi
  # Only the programs' own "FILE: CLASS: MESSAGE" lines on stderr: nothing that a codec prints
  # (dav1d on in/avif_unknown_obu.avif, say).
  local stray
  stray=$(cat "$n.err" "$w.err" | grep -v -E '^in/[^:]+: [A-Za-z]+: .' || true)
  if [ -n "$stray" ]; then
    echo "FAIL $label: stderr holds more than FILE: CLASS: MESSAGE lines:"
    echo "$stray"
    status=1
  fi
  if ! diff -r -q "$n" "$w" >"out/$runs.diff"; then
    echo "FAIL $label: the copies differ"
    cat "out/$runs.diff"
    status=1
  elif [ -z "$(ls -A "$n" 2>/dev/null)" ]; then
    echo "FAIL $label: no copies"
    status=1
  else
    echo "ok   $label: $(ls "$n" | wc -l) identical copies"
  fi
}

mkdir out
for ext in .bmp .jpg .png .gif .jp2 .tga; do
  for frame in none plain square; do
    compare "$ext frame $frame" --size 160 --as "$ext" --frame "$frame" --frame-size 7 \
      --back-color '#203040' --border-color '#F0E0D0'
  done
done
# The small test pictures fit a square frame only at a small size (larger ones fail alike on both).
for ext in .bmp .jpg .png .gif .jp2 .tga; do
  compare "$ext small, frame square" --size 12 --as "$ext" --frame square --frame-size 2
done
for kernel in 0 1 2 3 4 6 7; do
  compare "kernel $kernel" --size 97 --as .png --frame none --kernel "$kernel"
done
compare "own format, no border" --size 211 --no-border --frame plain
exit $status
