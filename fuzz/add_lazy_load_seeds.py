#!/usr/bin/env python3
"""Seeds the lazy_load target: its input is two bytes that choose the reads (first read and longest
read, each the byte plus one) followed by a file. Each DICOM fixture of tests/data up to 24 KiB, and
the lazy seeds of the load_listing corpus, is written with three read choices: 1/1, 7/7 and 4/256.
Usage: add_lazy_load_seeds.py REPO_ROOT CORPUS_DIR"""
import hashlib
import os
import sys

root, corpus = sys.argv[1], sys.argv[2]
os.makedirs(corpus, exist_ok=True)
sources = []
for folder, _, files in os.walk(os.path.join(root, "tests", "data")):
    for name in sorted(files):
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        if name.endswith(".dcm") and size <= 24 * 1024:
            sources.append(path)
for name in ("lazy_palette.dcm", "lazy_rle.dcm", "lazy_implicit.dcm"):
    path = os.path.join(root, "fuzz", "corpus", "load_listing", name)
    if os.path.exists(path):
        sources.append(path)
count = 0
for path in sorted(sources):
    data = open(path, "rb").read()
    for first, longest in ((0, 0), (6, 6), (3, 255)):
        seed = bytes([first, longest]) + data
        digest = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(corpus, "seed-" + digest), "wb") as f:
            f.write(seed)
        count += 1
print(count, "seeds")
