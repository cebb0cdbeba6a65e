#!/usr/bin/env bash
# ecuprog-gui.exe under wine on a virtual X display, driven with xdotool as an operator would,
# against the virtual ECU: wine's COM11 is a link to the pseudo-terminal that ecusim serves and
# the window's device row is given "COM11". The window reads the ECU into a file, asks before
# it is closed during a read (and goes on when told "No"), keeps its choices where the Qt
# window keeps them, asks before a save replaces a file, opens its dialog in the last folder,
# stops a read on "Отмена", refuses a bad file with a box that names the file and line, and
# programs an Intel HEX file with verification; at 144 dots per inch it is drawn in proportion.
# The chip, saved by ecusim when it stops, is checked after every step; the boxes' texts are
# read by box_text.exe.
#   gui_under_wine.sh ECUPROG_GUI_EXE ECUSIM WORK_DIR
# With ECUPROG_WINE_PICTURE=FILE.png the window is pictured during the read into that file.
# Exit 77 (a skipped test) only when wine is not installed, which scripts/install-deps does
# wherever Debian has it.
set -uo pipefail

exe=$1
ecusim=$2
work=$3
tested_program=ecuprog-gui.exe
source "$(dirname "$0")/wine_common.sh"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps installs it)"; exit 1; }
done
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES WAYLAND_DISPLAY

gui_pid=
xvfb_pid=
cleanup() {
  wine_cleanup  # ends the window with the wine server
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A virtual display on a number no other server uses (Xvfb picks it and tells it).
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
echo "virtual display $DISPLAY"

wine_prefix
# A fresh start of the window: nothing remembered from an earlier run.
wine reg delete 'HKCU\Software\ecuprog' /f >/dev/null 2>&1
# set_dpi DPI: the screen's dots per inch for the programs started next (wine reads the user's
# LogPixels at each program's start).
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
set_dpi 96

# find_windows NAME: the visible windows whose title is exactly NAME.
find_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
# wait_window NAME SECONDS [EXCEPT_ID]: waits for a visible window titled NAME (other than
# EXCEPT_ID) and prints its id; fails the whole test when none came in time.
wait_window() {
  local name=$1 limit=$2 except=${3:-} id
  local deadline
  deadline=$(awk -v n="$(now)" -v s="$limit" 'BEGIN { printf "%.1f", n + s }')
  while awk -v n="$(now)" -v d="$deadline" 'BEGIN { exit !(n < d) }'; do
    for id in $(find_windows "$name"); do
      if [ "$id" != "$except" ]; then echo "$id"; return 0; fi
    done
    sleep 0.2
  done
  echo "FAIL: no window \"$name\" within $limit s" >&2
  return 1
}
# wait_gone ID SECONDS: waits until the window is no longer shown.
wait_gone() {
  local i
  for i in $(seq $(($2 * 5))); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xdotool search --onlyvisible --name '.*' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.2
  done
  return 1
}

# The main window's client area starts where its frame (if wine draws one) ends.
client_x=0
client_y=0
# The client area is 299 x 280 pixels at 96 dots per inch, in proportion at another DPI.
locate_client() {  # locate_client WINDOW_ID [DPI]
  local w h dpi=${2:-96}
  eval "$(xdotool getwindowgeometry --shell "$1")"
  w=$WIDTH
  h=$HEIGHT
  client_x=$(((w - (299 * dpi + 48) / 96) / 2))
  client_y=$((h - (280 * dpi + 48) / 96 - client_x))
}
# click WINDOW_ID X Y: a left click at the client pixel (X, Y) of the main window.
click() {
  xdotool mousemove --window "$1" --sync $((client_x + $2)) $((client_y + $3)) click 1
}
# Centres of the controls, in client pixels at 96 dots per inch.
read_button=(192 116)
write_button=(192 84)
device_field=(180 186)
stop_button=(60 234)
more_jobs_button=(192 234)

# take_box TITLE SECONDS [KEY]: waits for a message box titled TITLE ("" for none), puts its
# text into $box_text (box_text.exe reads it from the box, as a screen reader would) and presses
# KEY on it, Return (its default button) unless given; fails when no box came or it did not close.
box_text=
take_box() {
  local id
  box_text=$(wine "$box_reader" "$1" "$2" | tr -d '\r') || { echo "FAIL: no box \"$1\" within $2 s" >&2; return 1; }
  for id in $(xdotool search --onlyvisible --class 'ecuprog-gui.exe' 2>/dev/null); do
    [ "$id" = "$main" ] && continue
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] || continue
    xdotool mousemove --window "$id" --sync 10 10
    xdotool key --clearmodifiers "${3:-Return}"
    wait_gone "$id" 20 && return 0
    echo "FAIL: the box \"$1\" did not close on ${3:-Return}" >&2
    return 1
  done
  echo "FAIL: the box \"$1\" is not among the program's windows" >&2
  return 1
}
# control_is STATE TEXT: true when the main window's control labelled TEXT is STATE (enabled or
# disabled), as window_controls.exe reads it.
control_is() {
  wine "$controls_reader" 'Программатор ЭБУ' | tr -d '\r' | grep -qxF "$1	$2"
}
# open_journal: opens "Последние операции…", the sixth item of the other jobs' menu (the fourth
# from its end), puts what window_controls.exe reads of the dialog into $journal_dialog (the
# list's headings, rows and the rows in sight among its notes), and closes it with Return.
journal_title='Последние 20 операций'
journal_dialog=
open_journal() {
  local id
  click "$main" "${more_jobs_button[@]}"
  sleep 0.5
  xdotool key --clearmodifiers Up Up Up Up Return
  id=$(wait_window "$journal_title" 30) || return 1
  journal_dialog=$(wine "$controls_reader" "$journal_title" | tr -d '\r')
  xdotool mousemove --window "$id" --sync 10 10
  xdotool key --clearmodifiers Return
  wait_gone "$id" 20 || { echo "FAIL: the journal's dialog did not close on Return" >&2; return 1; }
}
# journal_rows: the dialog's rows; newest_cell N: the Nth cell of its last row.
journal_rows() { grep -c '^row	' <<<"$journal_dialog"; }
newest_cell() { grep '^row	' <<<"$journal_dialog" | tail -n1 | cut -f $(($1 + 1)); }
# paste_file_dialog TITLE PATH: pastes PATH into the file dialog's name field, as a user does
# with a name copied from elsewhere, and confirms. (Typed by xdotool, a letter outside the
# display's keymap is given a spare key for a moment, which wine does not see in time.)
paste_file_dialog() {
  local id
  wine "$clipboard" "$2" || { echo "FAIL: the clipboard took no text" >&2; return 1; }
  id=$(wait_window "$1" 30) || return 1
  xdotool mousemove --window "$id" --sync 10 10
  xdotool key --clearmodifiers ctrl+a ctrl+v Return
  wait_gone "$id" 20
}
# answer_file_dialog TITLE PATH: types PATH into the file dialog's name field and confirms.
answer_file_dialog() {
  local id
  id=$(wait_window "$1" 30) || return 1
  xdotool mousemove --window "$id" --sync 10 10
  xdotool key --clearmodifiers ctrl+a
  xdotool type --clearmodifiers --delay 5 "$2"
  xdotool key --clearmodifiers Return
  wait_gone "$id" 20
}

make_test_files
# The read's file: a Cyrillic name with a space too.
read_file="$work/чтение ЭБУ.bin"
rm -f "$read_file"* "$work"/aborted.bin*
# The data folder (%LOCALAPPDATA%\ecuprog: backups and the journal) of an earlier run goes.
find "$WINEPREFIX/drive_c/users" -type d -name ecuprog -prune -exec rm -rf {} + 2>/dev/null || true

box_reader="$(dirname "$exe")/box_text.exe"
clipboard="$(dirname "$exe")/clipboard_text.exe"
controls_reader="$(dirname "$exe")/window_controls.exe"
for helper in "$box_reader" "$clipboard" "$controls_reader"; do
  [ -f "$helper" ] || { echo "FAIL: $helper not found (scripts/build-windows makes it)"; exit 1; }
done
# A file name in Cyrillic with a space, as a Russian user names a file.
cyrillic_hex="$work/прошивка ЭБУ.hex"
cp "$work/image.hex" "$cyrillic_hex"

echo "== the window opens"
# The line takes its wire time at 38400 baud, so that a read lasts long enough (some 20 s) to
# be stopped and asked about halfway on any machine.
start_ecu "$work/seen.bin" "$work/chip0.bin" --pace
t=$(now)
wine "$exe" >"$work/gui.log" 2>&1 &
gui_pid=$!
main=$(wait_window 'Программатор ЭБУ' 120) || exit 1
locate_client "$main"
size_at_96=("$WIDTH" "$HEIGHT")
echo "  main window $main after $(since "$t") s; client area at ($client_x, $client_y) of its X window"
open_journal || exit 1
check "the journal's dialog says the journal holds no job yet" \
  grep -qE '^enabled	В журнале .*\\ecuprog\\journal\.jsonl пока нет заданий\.$' <<<"$journal_dialog"
check "the journal's dialog has no list without jobs" bash -c "! grep -q '^row	' <<<\"\$1\"" _ "$journal_dialog"

echo "== the device row: COM11, then Чтение ЭБУ into a file"
click "$main" "${device_field[@]}"
xdotool key --clearmodifiers ctrl+a
xdotool type --clearmodifiers --delay 5 COM11
t=$(now)
click "$main" "${read_button[@]}"
paste_file_dialog 'Сохранить в файле' "$(winpath "$read_file")" || exit 1
# The read is under way once its partial file has data: the window is pictured then, and
# closing it asks first; "Нет", the default (Return), lets the read go on.
for _ in $(seq 600); do
  [ -s "$read_file.partial" ] && break
  sleep 0.1
done
check "the read's data come in" test -s "$read_file.partial"
if [ -n "${ECUPROG_WINE_PICTURE:-}" ]; then
  eval "$(xdotool getwindowgeometry --shell "$main")"
  xwd -root -silent >"$work/screen.xwd" &&
    python3 "$(dirname "$0")/xwd_to_png.py" "$work/screen.xwd" "$ECUPROG_WINE_PICTURE" \
      "$X" "$Y" "$WIDTH" "$HEIGHT" && echo "  pictured into $ECUPROG_WINE_PICTURE"
fi
xdotool mousemove --window "$main" --sync 150 10
xdotool key --clearmodifiers alt+F4
if take_box 'Программатор ЭБУ' 30; then
  check "closing during the read asks first" true
  check "the question says a job is running" grep -qF 'Идёт работа с ЭБУ' <<<"$box_text"
else
  check "closing during the read asks first" false
fi
take_box '' 300 || exit 1
echo "  read ended after $(since "$t") s: $box_text"
check "the read reports success" test "$(head -n1 <<<"$box_text")" = 'Операция успешно завершена.'
check "the success box names the bytes and the file" \
  grep -qxF "Прочитано 65536 байт flash в файл $(winpath "$read_file")." <<<"$box_text"
# The window asks for the fastest rate by default. Wine's serial layer does not carry a rate
# past the standard ones to a pseudo-terminal, so every faster rate is tried and the job goes
# on at the loader's rate; the box says which.
check "the success box says the line rate and the rates tried" \
  grep -qE '^Скорость линии: [0-9]+ бод \(опробованы: .+\)\.$' <<<"$box_text"
stop_ecu
check "the window is still open" bash -c "xdotool search --onlyvisible --name '^Программатор ЭБУ\$' | grep -qx '$main'"
check "the file holds the 64 KiB the ECU shows" cmp "$read_file" "$work/seen.bin"
# The ECU shows the chip's first 56 KiB at 0x0000 and its 8 KiB window 0x3F at 0xE000.
chip_size=$(stat -c %s "$work/chip0.bin")
window=$(((0x3F * 0x2000) % chip_size))
check "the file holds the chip's first 56 KiB" cmp -n 57344 "$read_file" "$work/chip0.bin"
check "the file holds the chip's window at 0xE000" \
  cmp <(tail -c +57345 "$read_file") <(tail -c +$((window + 1)) "$work/chip0.bin" | head -c 8192)
# The choices as the Qt window keeps them on Windows: HKCU\Software\ecuprog\ecuprog-gui, a
# key "port/com" the value "com" of the subkey "port".
setting() {  # setting GROUP NAME TYPE VALUE
  wine reg query "HKCU\\Software\\ecuprog\\ecuprog-gui\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
    grep -qxF "    $2    $3    $4"
}
check "the device is remembered (port/device)" setting port device REG_SZ COM11
check "the COM button is remembered (port/com)" setting port com REG_DWORD 0x1
check "the speed is remembered (port/baud)" setting port baud REG_DWORD 0x9600
check "the model is remembered (ecu/model)" setting ecu model REG_SZ january
check "the verification is remembered (job/verify)" setting job verify REG_SZ true
check "the file's folder is remembered (files/folder)" setting files folder REG_SZ "$(winpath "$work")"
check "the line rate is remembered (port/rate)" setting port rate REG_SZ auto

echo "== a save over the file read before asks first; Отмена during a read"
start_ecu "$work/chip0.bin" "$work/chip0b.bin" --pace
t=$(now)
click "$main" "${read_button[@]}"
dialog=$(wait_window 'Сохранить в файле' 30) || exit 1
wine "$clipboard" "$(winpath "$read_file")"
xdotool mousemove --window "$dialog" --sync 10 10
xdotool key --clearmodifiers ctrl+a ctrl+v Return
if question=$(wait_window 'Сохранить в файле' 20 "$dialog"); then
  check "saving over the file read before asks first" true
  xdotool mousemove --window "$question" --sync 10 10
  xdotool key --clearmodifiers n  # "No": the dialog stays for another name
  check "\"No\" closes the question" wait_gone "$question" 20
else
  check "saving over the file read before asks first" false
fi
# A bare name: the dialog opened in the folder of the last file, where the file is made.
answer_file_dialog 'Сохранить в файле' aborted.bin || exit 1
# The read is under way once its first piece is in the partial file; "Отмена" is enabled from
# the job's start. The click took when the button is disabled: the window does that as it
# passes the stop to the job.
for _ in $(seq 600); do
  [ -s "$work/aborted.bin.partial" ] && break
  sleep 0.1
done
[ -s "$work/aborted.bin.partial" ] || { echo "FAIL: the read's first data did not come within 60 s" >&2; exit 1; }
check "\"Отмена\" is enabled during the read" control_is enabled Отмена
click "$main" "${stop_button[@]}"
took=
for _ in $(seq 100); do
  control_is disabled Отмена && took=1 && break
  sleep 0.1
done
check "the click on \"Отмена\" took within 10 s (the button is disabled)" test -n "$took"
echo "  stop taken after $(since "$t") s, $(stat -c %s "$work/aborted.bin.partial" 2>/dev/null) bytes read by then"
take_box 'Error 0x2A' 60 || exit 1
echo "  stopped read ended after $(since "$t") s: $box_text"
check "the stopped read's box says it was stopped" grep -qxF 'Операция прервана пользователем.' <<<"$box_text"
check "the stopped read's box claims no earlier file" bash -c "! grep -qF 'прежний файл' <<<\"\$1\"" _ "$box_text"
check "the stopped read's box names the partial file" grep -qF 'aborted.bin.partial' <<<"$box_text"
stop_ecu
check "the file read before is kept as it was" cmp "$read_file" "$work/seen.bin"
check "no file was made under the chosen name" test ! -e "$work/aborted.bin"
check "the chip is unchanged" cmp "$work/chip0.bin" "$work/chip0b.bin"

echo "== Программирование ЭБУ from a file with a bad record"
start_ecu "$work/chip0.bin" "$work/chip1.bin"
click "$main" "${write_button[@]}"
answer_file_dialog 'Загрузить файл' "$(winpath "$work/bad.hex")" || exit 1
box_id=$(wait_window 'Error 0x[0-9A-F]*' 60 "$main") || exit 1
title=$(xdotool getwindowname "$box_id")
take_box "$title" 10 || exit 1
echo "  $title: $box_text"
check "the refusal's title is an error code" grep -qE '^Error 0x[0-9A-F]{2,}$' <<<"$title"
check "the box names the file and the line, in Russian" grep -qF 'bad.hex, строка 100: ' <<<"$box_text"
check "the box says the flash is unchanged" grep -qF 'Flash не изменялась' <<<"$box_text"
stop_ecu
check "the chip keeps every byte" cmp "$work/chip0.bin" "$work/chip1.bin"

echo "== Программирование ЭБУ from an Intel HEX file with a Cyrillic name, verified, at the loader's rate"
# "Не повышать скорость линии", the last item of the other jobs' menu, keeps the loader's rate.
click "$main" "${more_jobs_button[@]}"
sleep 0.5
xdotool key --clearmodifiers Up Return
sleep 0.5
start_ecu "$work/chip1.bin" "$work/chip2.bin" --erase-ms 3000
t=$(now)
click "$main" "${write_button[@]}"
paste_file_dialog 'Загрузить файл' "$(winpath "$cyrillic_hex")" || exit 1
# The file covers 4 KiB: the window asks whether to put it over what the ECU holds (the default)
# or to leave the rest erased; "No" leaves it erased.
if take_box 'Программатор ЭБУ' 60 n; then
  check "a partial file asks first" true
  check "the question names the file and the bytes it covers" \
    grep -qF "$(winpath "$cyrillic_hex")" <<<"$box_text"
else
  check "a partial file asks first" false
fi
take_box '' 300 || exit 1
echo "  write ended after $(since "$t") s: $box_text"
check "the write reports success" test "$(head -n1 <<<"$box_text")" = 'Операция успешно завершена.'
check "the success box names the file and the bytes" \
  grep -qxF "Файл $(winpath "$cyrillic_hex") записан во flash: 4096 байт." <<<"$box_text"
check "the success box says the write was verified" \
  grep -qxF 'Проверено после записи: flash совпадает с файлом (4096 байт).' <<<"$box_text"
check "the write kept the loader's rate: no rate line" bash -c "! grep -qF 'Скорость линии' <<<\"\$1\"" _ "$box_text"
check "keeping the loader's rate is remembered (port/rate)" setting port rate REG_SZ loader
stop_ecu
check "the chip starts with the file's bytes" cmp -n 4096 "$work/chip2.bin" "$work/image.bin"
check "the rest of the chip is erased" erased_after "$work/chip2.bin" 4096
# Before the erase the window kept what the ECU held, in %LOCALAPPDATA%\ecuprog\backups.
data_folder=$(find "$WINEPREFIX/drive_c/users" -type d -path '*/ecuprog' -print -quit)
mapfile -t backups < <(find "${data_folder:-/nonexistent}/backups" -name 'january-*.bin' 2>/dev/null)
check "one backup was made before the write" test "${#backups[@]}" -eq 1
check "the backup holds the 64 KiB the ECU showed" cmp "${backups[0]:-/nonexistent}" "$work/seen.bin"
check "backing up is remembered (job/backup)" setting job backup REG_SZ true
# The journal has a line for each of the window's jobs: the read, the stopped read, the
# refused write and the write.
journal="${data_folder:-/nonexistent}/journal.jsonl"
check "the journal has a line for each job" test "$(wc -l <"$journal" 2>/dev/null)" = 4
check "the journal's last line is the write, with its backup" \
  grep -qE '"job":"write".*"backup":"[^"]*january-[^"]*\.bin".*"status":0,' <(tail -n1 "$journal")
check "the journal tells the stopped read" grep -qE '"job":"read".*"status":42,' "$journal"

echo "== Последние операции… lists the journal's jobs, the newest in sight"
open_journal || exit 1
check "the dialog lists a row for each line of the journal" test "$(journal_rows)" = "$(wc -l <"$journal")"
check "the dialog's headings are the history's, with the backup column" grep -qxF \
  "heading	Время (UTC)	Задание	ЭБУ	Порт	Микросхема	CRC до	CRC после	Файл	CRC-32 файла	Результат	Состояние flash	Резервная копия" \
  <<<"$journal_dialog"
check "the newest row is the write" test "$(newest_cell 2)" = write
check "the newest row names the file" test "$(newest_cell 8)" = "$(winpath "$cyrillic_hex")"
check "the newest row's result and flash" test "$(newest_cell 10)/$(newest_cell 11)" = 'выполнено/записана'
check "the newest row names its backup" grep -qE '\\january-[^\\]*\.bin$' <<<"$(newest_cell 12)"
# With more jobs than the dialog lists and a line that is not an entry: the last 20, scrolled
# to the newest, and a note of the line left out.
cp "$journal" "$work/journal.jsonl.kept"
{ for _ in $(seq 20); do head -n1 "$work/journal.jsonl.kept"; done
  echo 'not an entry'
  cat "$work/journal.jsonl.kept"; } >"$journal"
open_journal || exit 1
cp "$work/journal.jsonl.kept" "$journal"
check "the dialog lists the last 20 jobs" test "$(journal_rows)" = 20
check "the newest of them is the write" test "$(newest_cell 2)" = write
check "the list is scrolled to the newest row" \
  grep -qE '^in sight	[1-9][0-9]*	19$' <<<"$journal_dialog"
check "the dialog says a line is left out" \
  grep -qE '^enabled	Строк журнала .*journal\.jsonl, которые не удаётся прочитать и которые пропущены: 1\.$' \
  <<<"$journal_dialog"

echo "== Выход ends the program"
click "$main" 236 156
for _ in $(seq 100); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
check "the program has ended" bash -c "! kill -0 $gui_pid 2>/dev/null"

echo "== at 144 dots per inch the window is half as large again, its controls in proportion"
set_dpi 144
wine "$exe" >"$work/gui-144.log" 2>&1 &
gui_pid=$!
main=$(wait_window 'Программатор ЭБУ' 60) || exit 1
locate_client "$main" 144
echo "  window ${WIDTH}x$HEIGHT at 144 dpi, ${size_at_96[0]}x${size_at_96[1]} at 96"
within_2() { [ $(($1 - $2)) -le 2 ] && [ $(($2 - $1)) -le 2 ]; }
check "the window's width scales with the DPI" within_2 "$WIDTH" $((size_at_96[0] * 3 / 2))
check "the window's height scales with the DPI" within_2 "$HEIGHT" $((size_at_96[1] * 3 / 2))
# "Выход" where its place at 96 dpi scales to.
click "$main" $((236 * 3 / 2)) $((156 * 3 / 2))
for _ in $(seq 100); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
check "Выход, where it is scaled to, ends the program" bash -c "! kill -0 $gui_pid 2>/dev/null"
set_dpi 96

finish "wine window test"
