#!/usr/bin/env bash
# The source folders stay layered: no two folders include each other's headers both ways, portable
# folders include no windows.h, and every source file is named in a CMakeLists.txt (a file left
# out of a list would silently not be built, or a test silently not run).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
folders=(app cli formats imaging ui win32)
portable=(cli formats imaging)
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# The folder of each header, by its name.
declare -A home
for folder in "${folders[@]}"; do
  for header in "$folder"/*.h; do
    [ -e "$header" ] || continue
    name=$(basename "$header")
    [ -n "${home[$name]:-}" ] && fail "$name is in both ${home[$name]}/ and $folder/"
    home[$name]=$folder
  done
done

# Which folder includes which, and through which file.
declare -A edge
for folder in "${folders[@]}"; do
  for source in "$folder"/*.cpp "$folder"/*.h; do
    [ -e "$source" ] || continue
    while read -r name; do
      target=${home[$name]:-}
      [ -n "$target" ] && [ "$target" != "$folder" ] && edge[$folder:$target]="$source includes $name"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$source")
  done
done
for key in "${!edge[@]}"; do
  from=${key%%:*} to=${key##*:}
  if [[ $from < $to && -n "${edge[$to:$from]:-}" ]]; then
    fail "$from/ and $to/ include each other: ${edge[$key]}; ${edge[$to:$from]}"
  fi
done

for folder in "${portable[@]}"; do
  for source in $(grep -l -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<windows\.h>' \
                    "$folder"/*.cpp "$folder"/*.h 2>/dev/null); do
    fail "$source is portable but includes windows.h"
  done
done

lists=$(find . -name CMakeLists.txt -not -path './build/*' -not -path './.git/*')
for source in "${folders[@]/%//*.cpp}" tests/unit/*.cpp tests/e2e/*.cpp tests/e2e/framework/*.cpp \
              tests/win32/*.cpp; do
  [ -e "$source" ] || continue
  # shellcheck disable=SC2086
  grep -q -w -F "$(basename "$source")" $lists || fail "$source is in no CMakeLists.txt"
done

[ "$failures" -eq 0 ] && echo "ok: the folders are layered and every source is listed"
exit $((failures > 0))
