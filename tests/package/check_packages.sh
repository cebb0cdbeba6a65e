#!/usr/bin/env bash
# Checks what scripts/package made: the Windows zip holds both programs and the start text; the
# Debian package holds the three programs, the desktop entry and the icon, depends on the
# libraries it links and on the window's face, and its ecuprog runs and tells the project's
# version.
#   check_packages.sh DIST_DIR VERSION
set -uo pipefail
dist=$1
version=$2
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

zip_file="$dist/ecuprog-$version-windows-x64.zip"
check "the Windows zip exists" test -f "$zip_file"
if [ -f "$zip_file" ]; then
  listing=$(unzip -Z1 "$zip_file")
  for f in ecuprog.exe ecuprog-gui.exe README.txt; do
    check "the zip holds $f" grep -qx "ecuprog-$version-windows-x64/$f" <<<"$listing"
  done
fi

deb=$(ls "$dist"/ecuprog_"$version"_*.deb 2>/dev/null | head -n1)
check "the Debian package exists" test -n "$deb"
if [ -n "$deb" ]; then
  contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for f in ./usr/bin/ecuprog ./usr/bin/ecuprog-gui ./usr/bin/ecusim \
           ./usr/share/applications/ecuprog-gui.desktop \
           ./usr/share/icons/hicolor/64x64/apps/ecuprog-gui.png; do
    check "the package holds ${f#.}" grep -qx "$f" <<<"$contents"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "  Depends: $depends"
  check "the package depends on Qt's widgets" grep -q 'libqt6widgets6' <<<"$depends"
  check "the package depends on the window's narrow face" grep -qE '(^|, )fonts-dejavu-extra(,|$| )' <<<"$depends"
  check "the package's version is the project's" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  # What apt would do with it here (its dependencies resolved from the system's archive).
  check "apt would install the package" bash -c "apt-get install -s '$(realpath "$deb")' >/dev/null 2>&1"
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  check "the packaged ecuprog --version tells $version" \
    bash -c "'$root/usr/bin/ecuprog' --version | grep -qx 'ecuprog $version'"
  check "the packaged ecusim starts" bash -c "'$root/usr/bin/ecusim' --help >/dev/null"
  rm -rf "$root"
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "packages checked"
