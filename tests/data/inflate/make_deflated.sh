#!/usr/bin/env bash
# Makes deflated.dcm: the bundled sample re-encoded by dcmtk in the Deflated Explicit VR Little
# Endian transfer syntax (its data set a raw deflate stream). Run from this folder.
set -euo pipefail
dcmconv +td ../sample/sample.dcm deflated.dcm
dcmdump deflated.dcm | grep -q "1.2.840.10008.1.2.1.99\|DeflatedExplicitVRLittleEndian\|Deflated"
sha256sum deflated.dcm ../sample/sample.dcm
