#!/usr/bin/env bash
# The Windows package carries every security fix of the build machine's codecs, or says it does
# not: scripts/win64-sources compares changelogs and chooses each codec's source (against stand-ins
# for apt, with made-up changelogs), and scripts/package, in a scratch tree with stand-in programs
# and records, refuses a release with an older codec, leaves out older HEIF DLLs and packages
# anything for tests only under a name that says so.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
failures=0 passed=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; passed=$((passed + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
lacks() { ! grep -q "$1" <<<"$2"; }  # lacks TEXT IN
same() { [ "$1" = "$2" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$2" "$1"; return 1; }; }

# --- changelogs --------------------------------------------------------------------------------
entry() {  # entry VERSION ITEM-LINES...: one changelog entry
  printf 'libfoo (%s) bookworm-security; urgency=high\n\n' "$1"
  shift
  printf '%s\n' "$@"
  printf '\n -- A Maintainer <a@example.org>  Mon, 01 Jun 2026 10:00:00 +0200\n\n'
}
first() { entry 1.0-1 "  * New upstream release."; }
u1() { entry 1.0-1+deb12u1 "  * CVE-2025-1000: overflow in the parser."; first; }
u2() {
  entry 1.0-1+deb12u2 "  * Non-maintainer upload by the LTS Team." "  * Backport fixes for:" \
    "    - CVE-2026-0001 - Heap buffer overflow" "    - GHSA-ab12-cd34-ef56 - use after free" \
    "      in concurrent decoding" "  * d/salsa-ci.yml: enable the CI." "    - allow a job to fail"
  u1
}
u3() {
  entry 1.0-1+deb12u3 "  * Team upload." "  * CVE-2026-0003: reject a crafted header" \
    "    (Closes: #1000001)" "  * Fix regression with CVE-2026-0001, an incomplete fix."
  u2
}
# The next release's package: its own entries after 1.0-1, naming the fixes.
next_release() {  # next_release IDS...
  printf 'libfoo (1.2-1~deb13u1) trixie-security; urgency=medium\n\n  * Security fixes: %s\n\n' "$*"
  printf ' -- B <b@example.org>  Tue, 02 Jun 2026 10:00:00 +0200\n\n'
  entry 1.1-1 "  * New upstream release, fixes CVE-2025-1000."
  first
}
cl=$scratch/changelogs
mkdir -p "$cl"
u1 >"$cl/u1"; u2 >"$cl/u2"; u3 >"$cl/u3"
next_release CVE-2026-0001 GHSA-ab12-cd34-ef56 CVE-2026-0003 >"$cl/next-all"
next_release CVE-2026-0001 CVE-2026-0003 >"$cl/next-no-ghsa"
. "$root/scripts/win64-sources"
missing_of() { changelog_missing "$cl/$1" "$cl/$2"; }
check "the same revision lacks nothing" same "$(missing_of u3 u3)" ""
check "a later revision carries an earlier one's fixes" same "$(missing_of u2 u3)" ""
check "an earlier revision lacks the later entries' fixes, regressions mended too; packaging is no fix" \
  same "$(missing_of u3 u1)" "1.0-1+deb12u3: CVE-2026-0003: reject a crafted header (Closes: #1000001)
1.0-1+deb12u3: Fix regression with CVE-2026-0001, an incomplete fix.
1.0-1+deb12u2: CVE-2026-0001 - Heap buffer overflow
1.0-1+deb12u2: GHSA-ab12-cd34-ef56 - use after free in concurrent decoding"
check "the next release's package carries the fixes it names" same "$(missing_of u2 next-all)" ""
check "... but not a regression's mending, which the identifier does not show" \
  same "$(missing_of u3 next-all)" "1.0-1+deb12u3: Fix regression with CVE-2026-0001, an incomplete fix."
check "... nor a fix it does not name" \
  same "$(missing_of u2 next-no-ghsa)" "1.0-1+deb12u2: GHSA-ab12-cd34-ef56 - use after free in concurrent decoding"

# --- the choice of a source, against stand-ins for apt ------------------------------------------
# The archive's index lists INDEX versions of libfoo; the ones in SERVED can be fetched; the
# installed libfoo-dev is INSTALLED with the changelog of that name.
stand=$scratch/stand-ins
mkdir -p "$stand"
cat >"$stand/apt-cache" <<'EOF'
#!/bin/sh
for v in $INDEX; do echo "Package: libfoo"; echo "Version: $v"; echo; done
EOF
cat >"$stand/apt-get" <<'EOF'
#!/bin/bash
for a in "$@"; do case $a in libfoo=*) v=${a#libfoo=} ;; esac; done
for s in $SERVED; do
  if [ "${s%%:*}" = "$v" ]; then
    u=${v%-*}
    mkdir -p "libfoo-$u/debian" && cp "$CHANGELOGS/${s#*:}" "libfoo-$u/debian/changelog"
    exit 0
  fi
done
echo "E: Failed to fetch libfoo_$v.dsc  404  Not Found" >&2
exit 100
EOF
cat >"$stand/dpkg-query" <<'EOF'
#!/bin/sh
echo "$INSTALLED_VERSION"
EOF
cat >"$stand/zcat" <<'EOF'
#!/bin/sh
cat "$CHANGELOGS/$INSTALLED_CHANGELOG"
EOF
chmod +x "$stand"/*
choose() {  # choose INSTALLED_VERSION INSTALLED_CHANGELOG INDEX SERVED: the record it makes
  local work=$scratch/fetch
  rm -rf "$work"
  mkdir -p "$work/src" "$work/record"
  (
    export PATH=$stand:$PATH CHANGELOGS=$cl INSTALLED_VERSION=$1 INSTALLED_CHANGELOG=$2 INDEX=$3 SERVED=$4
    win64_apt_opts=()
    win64_fetch libfoo libfoo-dev "$work/src" "$work/record" >/dev/null 2>&1
  ) || { echo "fetch failed"; return; }
  cat "$work/record/revisions"
  [ ! -f "$work/record/missing-libfoo.txt" ] || cat "$work/record/missing-libfoo.txt"
}
check "the installed revision, when the archive serves it" \
  same "$(choose 1.0-1+deb12u2 u2 "1.0-1+deb12u1 1.0-1+deb12u2" "1.0-1+deb12u1:u1 1.0-1+deb12u2:u2")" \
  "libfoo 1.0-1+deb12u2 1.0-1+deb12u2 installed"
check "a later revision of the same release, which carries its fixes" \
  same "$(choose 1.0-1+deb12u2 u2 "1.0-1+deb12u1 1.0-1+deb12u2 1.0-1+deb12u3" "1.0-1+deb12u1:u1 1.0-1+deb12u3:u3")" \
  "libfoo 1.0-1+deb12u3 1.0-1+deb12u2 carries"
check "the next release's package, when it carries every fix" \
  same "$(choose 1.0-1+deb12u2 u2 "1.0-1+deb12u1 1.0-1+deb12u2 1.2-1~deb13u1" "1.0-1+deb12u1:u1 1.2-1~deb13u1:next-all")" \
  "libfoo 1.2-1~deb13u1 1.0-1+deb12u2 carries"
check "otherwise the newest earlier revision, recorded as older with what it lacks" \
  same "$(choose 1.0-1+deb12u2 u2 "1.0-1+deb12u1 1.0-1+deb12u2 1.2-1~deb13u1" "1.0-1+deb12u1:u1 1.2-1~deb13u1:next-no-ghsa")" \
  "libfoo 1.0-1+deb12u1 1.0-1+deb12u2 older
1.0-1+deb12u2: CVE-2026-0001 - Heap buffer overflow
1.0-1+deb12u2: GHSA-ab12-cd34-ef56 - use after free in concurrent decoding"
check "no source at all fails" same "$(choose 1.0-1+deb12u2 u2 "1.0-1+deb12u2" "")" "fetch failed"

# --- scripts/package in a scratch tree ----------------------------------------------------------
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/docs" "$tree/build/win64/app" "$tree/build/win64/cli" \
  "$tree/build/win64-deps/prefix/bin" "$tree/build/win64-deps/prefix/licences"
cp "$root/scripts/package" "$root/scripts/win64-sources" "$tree/scripts/"
cp "$root"/docs/windows-README*.txt "$tree/docs/"
cp "$root/LICENSE" "$tree/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/build"
chmod +x "$tree/scripts/build"
echo "CMAKE_PROJECT_VERSION:STATIC=9.8.7" >"$tree/build/win64/CMakeCache.txt"
printf 'int main(void) { return 0; }\n' >"$scratch/main.c"
printf 'int f(void) { return 0; }\n' >"$scratch/dll.c"
x86_64-w64-mingw32-gcc -o "$tree/build/win64/app/pictrim.exe" "$scratch/main.c" &&
  cp "$tree/build/win64/app/pictrim.exe" "$tree/build/win64/cli/pictrim-cli.exe" &&
  x86_64-w64-mingw32-gcc -shared -o "$tree/build/win64-deps/prefix/bin/libheif.dll" "$scratch/dll.c" &&
  cp "$tree/build/win64-deps/prefix/bin/libheif.dll" "$tree/build/win64-deps/prefix/bin/libde265.dll" ||
  { echo "FAILED: cannot build the stand-in programs with MinGW-w64"; exit 1; }
for l in libtiff libheif libde265 dav1d; do echo "$l licence" >"$tree/build/win64-deps/prefix/licences/$l.txt"; done
records() {  # records TIFF_STATE LIBHEIF_STATE: the two stages' records
  local r=$tree/build/win64-deps/prefix/revisions
  rm -rf "$r"
  mkdir -p "$r/codecs" "$r/heif"
  printf 'tiff 4.5.0-6+deb12u4 4.5.0-6+deb12u5 %s\ngoogletest 1.12.1-0.2 1.12.1-0.2 older\n' "$1" >"$r/codecs/revisions"
  printf 'libde265 1.0.11-1+deb12u4 1.0.11-1+deb12u4 installed\nlibheif 1.15.1-1+deb12u1 1.15.1-1+deb12u3 %s\n' "$2" \
    >"$r/heif/revisions"
  echo "4.5.0-6+deb12u5: CVE-2026-18495: heap overflow with 64-bit strip sizes" >"$r/codecs/missing-tiff.txt"
  echo "1.15.1-1+deb12u3: GHSA-48p4-gj45-w9v6: bound the pixels decoded" >"$r/heif/missing-libheif.txt"
}
package() {  # package [OPTION]: runs scripts/package; its output in $scratch/out, the zip's files listed
  rm -rf "$tree/dist" "$scratch/unzipped"
  (cd "$tree" && scripts/package "$@") >"$scratch/out" 2>&1
  local status=$?
  mkdir -p "$scratch/unzipped"
  for zip in "$tree"/dist/*.zip; do [ -e "$zip" ] && unzip -q "$zip" -d "$scratch/unzipped"; done
  return $status
}
in_zip() { ls "$scratch/unzipped/$1" >/dev/null 2>&1; }
zip_text() { tr -d '\r' <"$scratch/unzipped/$1"; }

rm -rf "$tree/build/win64-deps/prefix/revisions"
package
check "without the records of the sources nothing is packaged" test ! -e "$tree/dist"/*.zip

records carries installed
package
check "a release whose codecs carry every fix is made" test -f "$tree/dist/pictrim-9.8.7-win64.zip"
check "... with the HEIF DLLs" in_zip "pictrim-9.8.7-win64/libheif.dll"
check "... and a versions.txt naming each source revision and what it is" \
  grep -q "tiff *4.5.0-6+deb12u4 *for the installed 4.5.0-6+deb12u5, all of whose fixes it carries" \
  <(zip_text pictrim-9.8.7-win64/versions.txt)
check "... GoogleTest, which is not in the folder, is not listed" \
  bash -c "! grep -q googletest <(tr -d '\r' <'$scratch/unzipped/pictrim-9.8.7-win64/versions.txt')"

records carries older
package
readme=$(zip_text pictrim-9.8.7-win64/README.txt)
check "older HEIF DLLs: the release is made" test -f "$tree/dist/pictrim-9.8.7-win64.zip"
check "... without the DLLs and their licences" \
  bash -c "! ls '$scratch/unzipped/pictrim-9.8.7-win64/'{libheif.dll,libde265.dll,licences/libheif.txt} 2>/dev/null"
check "... README.txt says which types cannot be read and why" \
  grep -q "This folder holds no libheif.dll and libde265.dll, which read phone photos (.heic .heif .hif) and" <<<"$readme"
check "... naming the older source" grep -qx "  libheif 1.15.1-1+deb12u1, older than the installed 1.15.1-1+deb12u3" <<<"$readme"
check "... and nowhere tells to keep the DLLs" lacks "keep them beside" "$readme"
check "... the sections after it stay" grep -q "^pictrim-cli.exe$" <<<"$readme"
check "... versions.txt lists the fixes the DLLs lacked" \
  grep -q "1.15.1-1+deb12u3: GHSA-48p4-gj45-w9v6: bound the pixels decoded" <(zip_text pictrim-9.8.7-win64/versions.txt)

records older installed
mkdir -p "$tree/dist"
touch "$tree/dist/pictrim-9.8.7-win64.zip"
(cd "$tree" && scripts/package) >"$scratch/out" 2>&1
status=$?
check "an older codec in the programs stops the release" test "$status" -ne 0
check "... naming the revisions" grep -q "tiff 4.5.0-6+deb12u4 is older than the installed 4.5.0-6+deb12u5" "$scratch/out"
check "... and the changelog entries it lacks" grep -q "4.5.0-6+deb12u5: CVE-2026-18495" "$scratch/out"
check "... and no release zip is left" test ! -e "$tree/dist/pictrim-9.8.7-win64.zip"

[ -z "${KEEP:-}" ] || cp -r "$scratch/unzipped" "$scratch/left-out"
package --not-for-release
check "for tests, older sources are packaged under a name that says so" \
  test -f "$tree/dist/pictrim-9.8.7-win64-not-for-release.zip"
check "... with the HEIF DLLs" in_zip "pictrim-9.8.7-win64-not-for-release/libheif.dll"
check "... whose README.txt says so first" \
  grep -q "^NOT FOR RELEASE" <(zip_text pictrim-9.8.7-win64-not-for-release/README.txt)
check "... and versions.txt names the older sources" \
  grep -q "tiff *4.5.0-6+deb12u4 *OLDER than the installed 4.5.0-6+deb12u5" \
  <(zip_text pictrim-9.8.7-win64-not-for-release/versions.txt)

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
