#!/usr/bin/env bash
# The command-line host's documented behaviour: help, version, JSON listing with the plug-in's own
# word on exact sizes, extraction by pattern into a folder made with its parents, progress on a
# terminal, and no file written outside the target folder whatever the entries are named.
set -euo pipefail
bin="$QUORLITH_NATIVE_DIR/quorlith"
hostile="$1"
sample="$QUORLITH_TEST_DATA/sample/sample.dcm"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin" --help | grep -q "usage: quorlith"
"$bin" --version | grep -Eq "^quorlith [0-9]+\.[0-9]+\.[0-9]+$"
if "$bin" frobnicate "$sample" >/dev/null 2>&1; then echo "an unknown command succeeded"; exit 1; fi

"$bin" list --json "$sample" > "$work/list.json"
python3 - "$work/list.json" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
assert entries and entries[0]["name"] == "Tags.txt", entries[:1]
for e in entries:
    assert set(e) == {"name", "size", "exact", "time", "attributes"}, e
    assert isinstance(e["size"], int) and isinstance(e["exact"], bool)
    # Double Commander reads FileAttr as a Unix mode: a regular file, rw-r--r--.
    assert e["attributes"] == 0o100644 and "\\" not in e["name"], e
PY

# A frame declaring 16384 x 16384 samples is listed with estimated picture sizes, not rendered.
"$bin" list --json "$QUORLITH_TEST_DATA/hostile/j2k_16384x16384.bin" > "$work/huge.json"
python3 - "$work/huge.json" <<'PY'
import json, sys
exact = {e["name"]: e["exact"] for e in json.load(open(sys.argv[1]))}
assert exact == {"Tags.txt": True, "Structures/FileMetaInformation.txt": True, "Images/Frame_0001.png": False,
                 "Images/Frame_0001.jpg": False, "Images/Frame_0001.j2k": True}, exact
PY

# Each hostile frame is past the decode budget: its pictures are refused at once, before anything of
# their size is allocated (the address space is capped well below what they declare), with the code
# the DLLs give too.
for big in "$QUORLITH_TEST_DATA"/hostile/*.bin; do
  (ulimit -v 1048576; "$bin" extract "$big" "$work/big" 'Images\*.png' 'Images\*.jpg') 2> "$work/big.err" || true
  if ! grep -qx "0 entries extracted, 2 failed" "$work/big.err" || [ "$(grep -c '(E_BAD_DATA)$' "$work/big.err")" != 2 ]; then
    echo "the pictures of $(basename "$big") were not refused by the decode budget:"
    cat "$work/big.err"
    exit 1
  fi
done
rm -rf "$work/big" "$work/big.err"

# Exact flags come from the plug-in, and every size it calls exact is the size extracted:
#   33 JPEG Baseline frames: 33 streams named .jpg, exact, and one picture each (a PNG alone beside its
#   stream), 33 pictures, too many to make at open, estimated until extracted;
#   17 native frames: 34 pictures, too many to make at open, estimated until extracted.
python3 "$QUORLITH_TEST_DATA/e2e/make_frames.py" 17 "$work/native17.dcm"
for case in "$QUORLITH_TEST_DATA/e2e/jpeg_baseline_33_frames.dcm:33:33" "$work/native17.dcm:0:34"; do
  IFS=: read -r f streams estimated <<< "$case"
  "$bin" list --json "$f" > "$work/exact.json"
  rm -rf "$work/exact"
  "$bin" extract "$f" "$work/exact" 2>/dev/null
  python3 - "$work/exact.json" "$work/exact" "$streams" "$estimated" <<'PY'
import json, os, re, sys
entries = json.load(open(sys.argv[1]))
streams = [e for e in entries if re.fullmatch(r"Images/Frame_\d{4}\.jpg", e["name"]) and e["exact"]]
estimated = [e["name"] for e in entries if not e["exact"]]
assert len(streams) == int(sys.argv[3]), (sys.argv, len(streams))
assert len(estimated) == int(sys.argv[4]) and all(re.fullmatch(r"Images/Frame_\d{4}\.(png|jpg)", n) for n in estimated), estimated
for e in entries:
    if e["exact"]:
        path = os.path.join(sys.argv[2], *e["name"].split("/"))
        assert os.path.getsize(path) == e["size"], (e, os.path.getsize(path))
PY
done

# The target folder is made with its missing parents.
"$bin" extract "$sample" "$work/new/deeper/target" 'Tags.txt' 2>/dev/null
test -f "$work/new/deeper/target/Tags.txt"

# On a terminal, extraction shows each entry's progress as the plug-in reports it.
script -qec "\"$bin\" extract \"$work/native17.dcm\" \"$work/tty\" 'Images/Frame_0017.png'" /dev/null > "$work/tty.txt"
grep -q '1: Images/Frame_0017.png  100%' "$work/tty.txt" || { echo "no progress shown:"; cat -v "$work/tty.txt"; exit 1; }

"$bin" extract "$sample" "$work/some" 'Structures\*' 2> "$work/some.err"
grep -qx "2 entries extracted, 0 failed" "$work/some.err"
test -z "$(find "$work/some" -type f ! -path '*/Structures/*')"
test -n "$(find "$work/some" -type f -path '*/Structures/*')"

# The hostile plug-in's names try to leave the target folder: nothing lands anywhere in $work/h
# but inside it.
mkdir -p "$work/h/a/b/target"
cp "$sample" "$work/h/a/b/in.dcm"
"$bin" --plugin "$hostile" extract "$work/h/a/b/in.dcm" "$work/h/a/b/target" 2>/dev/null
outside=$(find "$work/h" -type f ! -path "$work/h/a/b/target/*" ! -name in.dcm)
if [ -n "$outside" ]; then echo "written outside the target folder: $outside"; exit 1; fi
test -f /tmp/absolute.txt && [ /tmp/absolute.txt -nt "$work/h/a/b/in.dcm" ] && { echo "wrote an absolute path"; exit 1; }
test -f "$work/h/a/b/target/ok/inside.txt"

# A patient CD copied out through its DICOMDIR: every file it indexes, once, byte for byte, in
# folders named after its patients, studies and series.
media="$QUORLITH_TEST_DATA/dicomdir/media"
"$bin" extract "$media/DICOMDIR" "$work/cd" 'Patients/*' >/dev/null 2>&1
[ "$(find "$work/cd/Patients" -type f | wc -l)" = 13 ] || { echo "the CD's files: $(find "$work/cd" -type f)"; exit 1; }
cmp "$media/DATA/P1/S1/CT/IM000003" "$work/cd/Patients/Müller Jürgen (P001)/2024-01-31 CT Thorax/1 CT/IM000003.dcm"
diff <(cd "$media/DATA" && find . -type f ! -name GDCMDIR -exec md5sum {} + | cut -d' ' -f1 | sort) \
     <(cd "$work/cd/Patients" && find . -type f -exec md5sum {} + | cut -d' ' -f1 | sort)
echo ok
