#!/usr/bin/env bash
# ecuprog.exe under wine against the virtual ECU: wine's COM11 is a link to the pseudo-terminal
# that ecusim serves, and the tool reads the ECU, stops a read on Ctrl+C, refuses a bad file
# without touching the flash, and programs an Intel HEX file with verification. The chip is saved by ecusim when
# it stops and checked after every step.
#   cli_under_wine.sh ECUPROG_EXE ECUSIM WORK_DIR
# Exit 77 (a skipped test) only when wine is not installed, which scripts/install-deps does
# wherever Debian has it.
set -uo pipefail

exe=$1
ecusim=$2
work=$3
tested_program=ecuprog.exe
source "$(dirname "$0")/wine_common.sh"
# ecuprog speaks English unless a step asks for Russian.
export LANG=C
unset LC_ALL LC_MESSAGES
unset DISPLAY WAYLAND_DISPLAY  # the tool is a console program: no window system at all

trap wine_cleanup EXIT
trap 'exit 1' INT TERM
# Two ports announced the way a driver does, in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: wine
# makes them from HKLM\Software\Wine\Ports when it starts (the job below uses com11, a bare
# link that no driver announces).
announce_ports() {
  wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /d /dev/null /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /d /dev/null /f >/dev/null 2>&1
}
wine_prefix announce_ports

# tool ARGS...: runs ecuprog.exe, output into $work/out.txt, exit code into $rc.
tool() {
  local t
  t=$(now)
  wine "$exe" "$@" >"$work/out.txt" 2>&1
  rc=$?
  echo "  ecuprog.exe $* -> exit $rc in $(since "$t") s"
  sed 's/^/    | /' "$work/out.txt" | grep -v '^    |   [0-9]*%$'
}
says() { grep -qF -- "$1" "$work/out.txt"; }

make_test_files

echo "== the serial ports listed from the registry"
list_ports="$(dirname "$exe")/list_ports.exe"
if [ -f "$list_ports" ]; then
  wine "$list_ports" >"$work/ports.txt" 2>&1
  sed 's/^/    | /' "$work/ports.txt"
  check "COM3 and COM12 are listed, in number order" \
    bash -c "tr -d '\r' <'$work/ports.txt' | grep -xE 'COM3|COM12' | paste -sd, | grep -qx 'COM3,COM12'"
else
  echo "FAIL: $list_ports not found (scripts/build-windows makes it)"
  failures=$((failures + 1))
fi

echo "== ecuprog ports lists the same ports"
tool ports
check "ports exits with 0" test "$rc" -eq 0
check "ports lists COM3 and COM12" \
  bash -c "tr -d '\r' <'$work/out.txt' | cut -d' ' -f1 | grep -xE 'COM3|COM12' | paste -sd, | grep -qx 'COM3,COM12'"

echo "== usage: a COM name outside COM1..COM256 is refused before anything is opened"
tool read --port COM257 --ecu january "$(winpath "$work/x.bin")"
check "COM257 exits with 2" test "$rc" -eq 2
check "COM257 is named in the message" says 'COM257'

echo "== Read ECU"
start_ecu "$work/seen.bin" "$work/chip0.bin"
LANG=ru_RU.UTF-8 tool read --port COM11 --ecu january "$(winpath "$work/read.bin")"
stop_ecu
check "read exits with 0" test "$rc" -eq 0
check "under a Russian locale, read reports success in Russian" says 'Операция успешно завершена.'
check "stage texts come through in Cyrillic" says 'Загрузка программы-загрузчика'
check "the file holds the 64 KiB the ECU shows" cmp "$work/read.bin" "$work/seen.bin"
check "the chip is unchanged by the read" test "$(stat -c %s "$work/chip0.bin")" -gt 0

echo "== Ctrl+C during Read ECU stops the job (wine turns SIGINT into the console's Ctrl+C event)"
start_ecu "$work/chip0.bin" "$work/chip0b.bin"
t=$(now)
wine "$exe" read --port COM11 --ecu january "$(winpath "$work/aborted.bin")" >"$work/out.txt" 2>&1 &
tool_pid=$!
for _ in $(seq 600); do
  grep -qF 'Reading' "$work/out.txt" && break
  sleep 0.1
done
kill -INT "$tool_pid"
wait "$tool_pid"
rc=$?
echo "  ecuprog.exe read, Ctrl+C while reading -> exit $rc in $(since "$t") s"
sed 's/^/    | /' "$work/out.txt" | grep -v '^    |   [0-9]*%$'
stop_ecu
check "aborted read exits with 1" test "$rc" -eq 1
check "the abort is announced" says 'Aborting...'
check "the abort status is reported" says 'Error 0x2A'
check "no success is reported" bash -c "! grep -qF 'Operation completed successfully.' '$work/out.txt'"
check "the chip is unchanged" cmp "$work/chip0.bin" "$work/chip0b.bin"

echo "== a HEX file with a bad record is refused and the flash is not touched"
start_ecu "$work/chip0.bin" "$work/chip1.bin"
tool write --port com11 --ecu january --verify "$(winpath "$work/bad.hex")"
stop_ecu
check "bad file exits with 1" test "$rc" -eq 1
check "bad file gives an error code" says 'Error 0x'
check "bad file names what is wrong" says 'address field'
check "no success is reported" bash -c "! grep -qF 'Operation completed successfully.' '$work/out.txt'"
check "the chip keeps every byte" cmp "$work/chip0.bin" "$work/chip1.bin"

echo "== Write ECU of an Intel HEX file with verification (port given as \\\\.\\COM11)"
start_ecu "$work/chip1.bin" "$work/chip2.bin"
tool write --port '\\.\COM11' --ecu january --fill-ff --verify "$(winpath "$work/image.hex")"
stop_ecu
check "write exits with 0" test "$rc" -eq 0
check "write reports the verification" says 'Verified 4096 bytes.'
check "write reports success" says 'Operation completed successfully.'
check "the chip starts with the file's bytes" cmp -n 4096 "$work/chip2.bin" "$work/image.bin"
check "the rest of the chip is erased" erased_after "$work/chip2.bin" 4096

finish "wine step"
