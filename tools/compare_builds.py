#!/usr/bin/env python3
"""Compares what two builds of the command-line host make of the same files: the reference build
and a candidate. For every file (by default every file of tests/data and of the fuzz corpora) both
hosts list the entries (--json) and extract them all. The listings must be equal entry by entry
(name, exact flag, time, attributes, and the size of everything but a PNG picture, whose encoder may
compress differently); every extracted entry but a PNG must be byte-identical; a PNG must decode to
the same geometry, colour type and pixels; a JPEG that differs must decode (djpeg) to the same
pixels. Prints one line per difference and a summary; exits 1 when there is any difference.

usage: compare_builds.py REFERENCE_HOST CANDIDATE_HOST [FILE_OR_FOLDER...]"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from png_pixels import describe  # noqa: E402


def files_of(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    yield os.path.join(folder, name)
        else:
            yield path


def run(host, *args):
    done = subprocess.run([host, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return done.returncode, done.stdout


def listing(host, path):
    code, out = run(host, "list", "--json", path)
    if code != 0:
        return code, None
    return code, json.loads(out.decode("utf-8"))


def comparable(entries):
    rows = []
    for e in entries:
        row = dict(e)
        if row["name"].lower().endswith(".png"):
            row.pop("size", None)
        rows.append(row)
    return rows


def extract(host, path, folder):
    code, _ = run(host, "extract", path, folder)
    found = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            found[os.path.relpath(full, folder)] = full
    return code, found


def jpeg_pixels(path):
    done = subprocess.run(["djpeg", "-pnm", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout if done.returncode == 0 else None


def compare(reference, candidate, path, scratch):
    problems = []
    code_a, list_a = listing(reference, path)
    code_b, list_b = listing(candidate, path)
    if code_a != code_b:
        return ["%s: list exit %d against %d" % (path, code_a, code_b)]
    if list_a is None:
        return []
    if comparable(list_a) != comparable(list_b):
        problems.append("%s: listings differ" % path)
    sizes_b = {e["name"].replace("\\", "/"): e for e in list_b}
    ref_dir, new_dir = os.path.join(scratch, "a"), os.path.join(scratch, "b")
    code_a, a = extract(reference, path, ref_dir)
    code_b, b = extract(candidate, path, new_dir)
    if code_a != code_b:
        problems.append("%s: extract exit %d against %d" % (path, code_a, code_b))
    for name in sorted(set(a) | set(b)):
        if name not in a or name not in b:
            problems.append("%s: %s only in %s" % (path, name, "reference" if name in a else "candidate"))
            continue
        bytes_a = open(a[name], "rb").read()
        bytes_b = open(b[name], "rb").read()
        listed = sizes_b.get(name.replace(os.sep, "/"))
        if listed and listed.get("exact") and listed["size"] != len(bytes_b):
            problems.append("%s: %s listed %d bytes, extracted %d" % (path, name, listed["size"], len(bytes_b)))
        if bytes_a == bytes_b:
            continue
        lower = name.lower()
        if lower.endswith(".png") and lower.startswith("images"):
            da, db = describe(a[name]), describe(b[name])
            if da != db or da.startswith("not") or da.startswith("unsupported"):
                problems.append("%s: %s pixels differ (%s / %s)" % (path, name, da, db))
        elif lower.endswith(".jpg") and lower.startswith("images"):
            pa, pb = jpeg_pixels(a[name]), jpeg_pixels(b[name])
            if pa is None or pa != pb:
                problems.append("%s: %s JPEG pixels differ" % (path, name))
        else:
            problems.append("%s: %s bytes differ" % (path, name))
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    reference, candidate = argv[1], argv[2]
    inputs = argv[3:] or [os.path.join(ROOT, "tests", "data"), os.path.join(ROOT, "fuzz", "corpus")]
    paths = list(files_of(inputs))
    problems = []

    def one(path):
        scratch = tempfile.mkdtemp(prefix="quorlith_compare_")
        try:
            return compare(reference, candidate, path, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for path, found in zip(paths, pool.map(one, paths)):
            problems.extend(found)
    for line in problems:
        print(line)
    print("%d files compared, %d differences" % (len(paths), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
