#!/usr/bin/env bash
# Double Commander (Debian's doublecmd-gtk) under Xvfb, with a configuration folder of its own and
# the Linux plug-in registered in its doublecmd.xml, opens a DICOM file and copies its Images
# folder out. Driven by keystrokes sent with xdotool (no screen coordinates): Enter on the file,
# Enter on Images, Ctrl+A, then F5 and Enter in the copy dialog. What the panel shows is read
# through Double Commander's own cm_CopyFileDetailsToClip (bound to a key in its shortcuts.scf)
# and the clipboard: names, sizes, dates and attributes must be those of `quorlith list`, and the
# copies must be byte for byte those of `quorlith extract`, with the file's time.
# Then a patient CD: Ctrl+PgDn on its DICOMDIR, Enter on Patients, on the first patient and study,
# and F5 on the first series folder must give the series' original files byte for byte.
# Skipped (77) when the packages are missing.
set -euo pipefail
plugin="$1"
host="$QUORLITH_NATIVE_DIR/quorlith"
for tool in doublecmd Xvfb xdotool xclip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
xvfb=""
dc=""
cleanup() {
  [ -n "$dc" ] && kill "$dc" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"

mkdir -p "$work/cfg" "$work/home" "$work/left" "$work/right"
cp "$QUORLITH_TEST_DATA/e2e/sample_jpeg_lossless.dcm" "$work/left/ct.dcm"
# An even second: the copies get the file's time as a DOS date-time holds it.
touch -d '2026-03-14 15:09:26' "$work/left/ct.dcm"

# xdotool's --sync waits for an event that a loaded machine can lose (a focus already given, a size already
# taken); a few seconds at most, then the same request without waiting, so that the test fails on what the
# panel shows rather than hanging.
focus() { timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null || true; }

window=""
left="$work/left"
right="$work/right"
start() {
  HOME="$work/home" doublecmd --config-dir="$work/cfg" --no-splash -L "$left" -R "$right" \
    > "$work/dc.log" 2>&1 &
  dc=$!
  window=""
  for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --name '^Double Commander' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || { echo "Double Commander did not show its window"; tail -n 20 "$work/dc.log"; exit 1; }
  sleep 2
  # Without a window manager the panel takes keys only once the window has been configured.
  timeout 5 xdotool windowsize --sync "$window" 1270 880 || xdotool windowsize "$window" 1270 880 || true
  sleep 1
}
keys() {
  for k in "$@"; do
    focus "$window"
    xdotool key "$k"
    sleep 0.7
  done
}
stop() {
  keys alt+x
  for _ in $(seq 40); do kill -0 "$dc" 2>/dev/null || break; sleep 0.25; done
  kill "$dc" 2>/dev/null || true
  wait "$dc" 2>/dev/null || true
  dc=""
}

# A first run writes Double Commander's own default configuration; the plug-in is then
# registered in it as Configuration > Options > Plugins > Plugins WCX > Add would.
start
stop
[ -f "$work/cfg/doublecmd.xml" ] && [ -f "$work/cfg/shortcuts.scf" ] || { echo "no configuration written"; exit 1; }
python3 - "$work/cfg" "$plugin" <<'PY'
import re, sys
cfg, plugin = sys.argv[1], sys.argv[2]
path = cfg + "/doublecmd.xml"
text = open(path, encoding="utf-8").read()
entry = ('<WcxPlugin Enabled="True"><ArchiveExt>dcm</ArchiveExt><Path>%s</Path><Flags>192</Flags></WcxPlugin>'
         % plugin)
text, n = re.subn(r"<WcxPlugins>", "<WcxPlugins>" + entry, text, count=1)
assert n == 1, "no WcxPlugins node"
text = re.sub(r"<DateTimeFormat>.*?</DateTimeFormat>", "<DateTimeFormat>yyyy-mm-dd hh:nn:ss</DateTimeFormat>", text)
text = re.sub(r"<FileSizeFormat>.*?</FileSizeFormat>", "<FileSizeFormat>1</FileSizeFormat>", text)
open(path, "w", encoding="utf-8").write(text)
path = cfg + "/shortcuts.scf"
text = open(path, encoding="utf-8").read()
hotkey = "<Hotkey><Shortcut>Ctrl+Shift+F12</Shortcut><Command>cm_CopyFileDetailsToClip</Command></Hotkey>"
text, n = re.subn(r'<Form Name="Main">', '<Form Name="Main">' + hotkey, text, count=1)
assert n == 1, "no Main form"
open(path, "w", encoding="utf-8").write(text)
PY

start
keys Down Return
sleep 2
keys Down Return
sleep 1
keys ctrl+a ctrl+shift+F12
timeout 10 xclip -o -selection clipboard > "$work/panel.txt" 2>/dev/null || true
keys F5
dialog=""
for _ in $(seq 40); do
  dialog=$(xdotool search --onlyvisible --name '^Copy file' 2>/dev/null | head -n 1 || true)
  [ -n "$dialog" ] && break
  sleep 0.25
done
[ -n "$dialog" ] || { echo "no copy dialog"; exit 1; }
focus "$dialog"
xdotool key Return
"$host" list "$work/left/ct.dcm" > "$work/list.txt"
expected=$(grep -c '  Images/' "$work/list.txt")
for _ in $(seq 60); do
  [ "$(find "$work/right" -type f | wc -l)" -ge "$expected" ] && break
  sleep 0.5
done
sleep 1
stop

failures=0
# The panel inside Images: one line per entry, name, extension, size, date and attributes.
python3 - "$work/panel.txt" "$work/list.txt" <<'PY' || failures=$((failures + 1))
import sys
panel = {}
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    name, ext, size, date, attributes = line.split("\t")
    panel[name + ("." + ext if ext else "")] = (int(size.replace(" ", "").replace("\u00a0", "")), date, attributes)
listed = {}
for line in open(sys.argv[2], encoding="utf-8").read().splitlines():
    day, clock, size, name = line.split(None, 3)
    if name.startswith("Images/"):
        listed[name[len("Images/"):]] = (int(size), day + " " + clock, "-rw-r--r--")
if panel != listed:
    print("the panel shows", panel)
    print("the plug-in lists", listed)
    sys.exit(1)
print("panel:", len(panel), "entries as listed")
PY
"$host" extract "$work/left/ct.dcm" "$work/reference" 'Images/*' 2>/dev/null
want=$(date -d '2026-03-14 15:09:26' +%s)
for f in "$work/reference/Images/"*; do
  copy="$work/right/$(basename "$f")"
  if ! cmp -s "$f" "$copy"; then echo "copied by Double Commander differs: $(basename "$f")"; failures=$((failures + 1)); continue; fi
  [ "$(stat -c %Y "$copy")" = "$want" ] || { echo "copy time $(stat -c %y "$copy"): $(basename "$f")"; failures=$((failures + 1)); }
done
[ "$(find "$work/right" -type f | wc -l)" = "$expected" ] || { echo "copied: $(ls "$work/right")"; failures=$((failures + 1)); }

# The patient CD: only its DICOMDIR and DATA in the left panel, so that the cursor's way is known.
left="$work/cd"
right="$work/cd.out"
mkdir -p "$left" "$right"
cp -r "$QUORLITH_TEST_DATA/dicomdir/media/DATA" "$QUORLITH_TEST_DATA/dicomdir/media/DICOMDIR" "$left/"
start
keys Down Down ctrl+Next
sleep 2
# Patients, then the first patient (M...) and the first study (2024-01-31 ...); the cursor stays
# on the first series, 1 CT.
keys Down Return Down Return Down Return Down F5
dialog=""
for _ in $(seq 40); do
  dialog=$(xdotool search --onlyvisible --name '^Copy file' 2>/dev/null | head -n 1 || true)
  [ -n "$dialog" ] && break
  sleep 0.25
done
if [ -n "$dialog" ]; then
  focus "$dialog"
  xdotool key Return
  for _ in $(seq 40); do
    [ "$(find "$right" -type f | wc -l)" -ge 3 ] && break
    sleep 0.5
  done
  sleep 1
else
  echo "no copy dialog for the DICOMDIR's series"
  failures=$((failures + 1))
fi
stop
for n in 1 2 3; do
  copy="$right/1 CT/IM00000$n.dcm"
  cmp -s "$left/DATA/P1/S1/CT/IM00000$n" "$copy" || { echo "series file $n not copied as it is: $copy"; failures=$((failures + 1)); }
done
[ "$(find "$right" -type f | wc -l)" = 3 ] || { echo "copied from the DICOMDIR: $(find "$right" -type f)"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "Double Commander: $expected entries copied as extracted"
exit $failures
