#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 as a user would and runs what it installed:
# a minimal Debian 12 made by debootstrap from Debian's own archive, the package installed with
# `apt install ./ecuprog_<version>_<arch>.deb` (apt fetches its dependencies), then
# `ecuprog --version`, `ecusim --help`, every installed program's libraries found, and the
# window drawn once offscreen into a picture (kept in WINDOW_PICTURE when that is set).
#   install_on_fresh_debian.sh DEB [ROOT_DIR]
# Needs root and debootstrap (apt-get install debootstrap); takes a few minutes and some
# 400 MB, so the test command does not run it. ROOT_DIR (default a fresh temporary folder) is
# removed at the end unless KEEP_ROOT=1.
set -uo pipefail

deb=$1
root=${2:-$(mktemp -d /tmp/ecuprog-debian12.XXXXXX)}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "FAIL: needs root (debootstrap and chroot)"; exit 1; }
command -v debootstrap >/dev/null || { echo "FAIL: debootstrap is missing (apt-get install debootstrap)"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: $deb not found (scripts/package makes it)"; exit 1; }

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
cleanup() {
  umount "$root/proc" 2>/dev/null
  [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf "$root" "$root.debootstrap.log"
}
trap cleanup EXIT

started=$(now)
if [ ! -x "$root/usr/bin/apt-get" ]; then
  t=$(now)
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; echo "FAIL: debootstrap"; exit 1; }
  echo "fresh Debian 12 made in $(since "$t") s"
fi
mount -t proc proc "$root/proc" 2>/dev/null || echo "  (no /proc in the chroot: mount refused)"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

t=$(now)
in_root apt-get update >"$root/tmp/apt-update.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "./tmp/$name" >"$root/tmp/apt-install.log" 2>&1
rc=$?
# apt takes "./file.deb" relative to the folder it runs in: the chroot's root.
echo "  apt install ./$name -> exit $rc in $(since "$t") s"
tail -3 "$root/tmp/apt-install.log" | sed 's/^/    | /'
check "apt install ./$name succeeds" test "$rc" -eq 0
check "the package is installed" bash -c "chroot '$root' dpkg-query -W -f='\${Status}' ecuprog | grep -qx 'install ok installed'"

version=$(in_root ecuprog --version 2>&1)
echo "  ecuprog --version: $version"
check "ecuprog --version runs and tells a version" grep -qE '^ecuprog [0-9]+\.[0-9]+' <<<"$version"
check "ecusim --help runs" bash -c "chroot '$root' env -i PATH=/usr/bin:/bin ecusim --help >/dev/null"
for program in ecuprog ecuprog-gui ecusim; do
  check "$program finds every library it needs" \
    bash -c "p=\$(chroot '$root' sh -c 'command -v $program') && ! chroot '$root' ldd \"\$p\" | grep -q 'not found'"
done
check "the desktop entry is installed" test -f "$root/usr/share/applications/ecuprog-gui.desktop"
# The narrow face the window's captions are laid out for (fonts-dejavu-extra).
check "the window's face DejaVu Sans Condensed is installed" \
  test -f "$root/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf"
in_root env QT_QPA_PLATFORM=offscreen ecuprog-gui --screenshot /tmp/window.png >"$root/tmp/gui.log" 2>&1
check "the window draws itself offscreen" test -s "$root/tmp/window.png"
if [ -n "${WINDOW_PICTURE:-}" ] && [ -s "$root/tmp/window.png" ]; then
  cp "$root/tmp/window.png" "$WINDOW_PICTURE" && echo "  the window's picture: $WINDOW_PICTURE"
fi

echo "fresh Debian 12 install check took $(since "$started") s"
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
