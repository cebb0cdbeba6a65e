# What the wine tests share, sourced by each once it has set exe, ecusim and work (the program
# under test, the virtual ECU and the folder for the wine prefix and the files) and
# tested_program (its name in the skip notice). Exits 77 (a skipped test) only when wine is not
# installed, which scripts/install-deps does wherever Debian has it.

if ! command -v wine >/dev/null || ! command -v wineboot >/dev/null; then
  echo "************************************************************************"
  echo "SKIPPED: wine is not installed, so $tested_program was NOT tested."
  echo "scripts/install-deps installs it where Debian has wine64 (amd64)."
  echo "************************************************************************"
  exit 77
fi
[ -f "$exe" ] || { echo "FAIL: $exe not found (scripts/build-windows makes it)"; exit 1; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
winpath() { echo "Z:${1//\//\\}"; }
started=$(now)

sim_pid=
# wine_cleanup: ends the virtual ECU, this prefix's wine server and every program in it.
wine_cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  wineserver -w
}

# wine_prefix [SET_UP]: one wine server for every step (started first, so that it writes into a
# log of its own and not into the output of whichever program would otherwise have started
# it), and the prefix made on the first run, SET_UP (a function) run in it before its server
# restarts.
wine_prefix() {
  local t
  mkdir -p "$WINEPREFIX"
  wineserver -p >"$work/wineserver.log" 2>&1
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  t=$(now)
  wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "FAIL: wineboot"; exit 1; }
  [ -n "${1:-}" ] && "$1"
  wineserver -k >/dev/null 2>&1  # the persistent server ends, and with it what wineboot started
  wineserver -w
  wineserver -p >>"$work/wineserver.log" 2>&1
  echo "wine prefix made in $(since "$t") s"
}

port_link="$WINEPREFIX/dosdevices/com11"
# start_ecu FLASH_IN FLASH_OUT [ECUSIM_OPTION...]: the virtual ECU, wine's COM11 a link to its
# line.
start_ecu() {
  local in=$1 out=$2
  shift 2
  rm -f "$port_link" "$out" "$work/ecusim.out"
  "$ecusim" --ecu january --flash-in "$in" --flash-out "$out" --link "$port_link" "$@" \
    >"$work/ecusim.out" 2>"$work/ecusim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    if [ -s "$work/ecusim.out" ] && [ -L "$port_link" ]; then
      echo "  virtual ECU on $(head -n1 "$work/ecusim.out") as COM11"
      return 0
    fi
    sleep 0.1
  done
  echo "FAIL: ecusim did not start"; cat "$work/ecusim.err"
  exit 1
}
# stop_ecu: ecusim writes the chip to its --flash-out file when it ends.
stop_ecu() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

# The files of the steps: the 64 KiB the ECU shows, 4 KiB that an Intel HEX file programs, and
# the same file with one record's address garbled deep inside it (a wrong checksum alone is
# only a warning).
make_test_files() {
  head -c 65536 /dev/urandom >"$work/seen.bin"
  head -c 4096 /dev/urandom >"$work/image.bin"
  srec_cat "$work/image.bin" -binary -o "$work/image.hex" -intel -obs=32
  awk 'NR == 100 { $0 = substr($0, 1, 3) "ZZZZ" substr($0, 8) } { print }' "$work/image.hex" \
    >"$work/bad.hex"
}

# erased_after FILE BYTES: true when FILE holds only 0xFF after its first BYTES bytes.
erased_after() {
  head -c "$(stat -c %s "$1")" /dev/zero | tr '\0' '\377' | tail -c +$(($2 + 1)) >"$work/erased.bin"
  cmp <(tail -c +$(($2 + 1)) "$1") "$work/erased.bin"
}

# finish NAME: the time and the verdict.
finish() {
  echo "$1 took $(since "$started") s"
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; files kept in $work"
    exit 1
  fi
  echo "all checks passed"
}
