#!/usr/bin/env python3
"""Makes one small DICOM file per Specific Character Set, each with person names, a long string
and a text value in that character set, written by dcmtk's dump2dcm (run from this folder).
The Wine comparison then checks that the Windows build converts them like the Linux build."""
import subprocess

cases = [
    ("latin1", "ISO_IR 100", "iso8859-1", "Müller^Zoë", "Straße à côté"),
    ("latin2", "ISO_IR 101", "iso8859-2", "Dvořák^Łukasz", "Příliš žluťoučký kůň"),
    ("cyrillic", "ISO_IR 144", "iso8859-5", "Иванов^Пётр", "Съешь же ещё"),
    ("greek", "ISO_IR 126", "iso8859-7", "Παπαδόπουλος^Γιώργος", "Καλημέρα κόσμε"),
    ("hebrew", "ISO_IR 138", "iso8859-8", "כהן^דוד", "שלום עולם"),
    ("turkish", "ISO_IR 148", "iso8859-9", "Yılmaz^Şükrü", "Ğüşiöç"),
    ("japanese", "ISO_IR 13", "shift_jis", "ﾔﾏﾀﾞ^ﾀﾛｳ", "ｶﾀｶﾅ ﾃｷｽﾄ"),
    ("japanese_kanji", "\\ISO 2022 IR 87", "shift_jis", "山田^太郎", "日本語のテキスト"),
    ("utf8", "ISO_IR 192", "utf-8", "Wang^Xiǎolóng 王小龙", "Grüße 😀 κόσμε"),
    ("gb18030", "GB18030", "gb18030", "王^小龙", "中文文本 €"),
    ("gbk", "GBK", "gbk", "李^华", "简体中文"),
    ("korean", "ISO 2022 IR 149", "cp949", "홍^길동", "한국어 텍스트"),
    ("thai", "ISO_IR 166", "cp874", "สมชาย^ใจดี", "ภาษาไทย"),
]

for name, charset, codec, person, text in cases:
    def value(s):
        raw = s.encode(codec)
        if len(raw) % 2:
            raw += b" "
        return raw
    lines = [
        b"(0002,0010) UI =LittleEndianExplicit",
        b"(0008,0005) CS [" + charset.encode() + b"]",
        b"(0008,0016) UI =SecondaryCaptureImageStorage",
        b"(0008,0018) UI [1.2.826.0.1.3680043.8.1055.2." + str(len(name)).encode() + b"]",
        b"(0008,0070) LO [" + value(text) + b"]",
        b"(0010,0010) PN [" + value(person) + b"]",
        b"(0010,4000) LT [" + value(text + " / " + person) + b"]",
        b"(0020,4000) LT [plain ASCII beside it]",
    ]
    with open(name + ".dump", "wb") as f:
        f.write(b"\n".join(lines) + b"\n")
    subprocess.run(["dump2dcm", "+te", name + ".dump", name + ".dcm"], check=True)
    subprocess.run(["rm", name + ".dump"], check=True)
