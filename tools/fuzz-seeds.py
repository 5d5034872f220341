#!/usr/bin/env python3
"""Seeds the receive fuzzer's corpus with the byte strings the program tests send.

Every C++ string literal in tests/program/*.cpp (adjacent literals joined) that holds a control
character is taken as a stream from the host and written four times, behind the settings
header of the VT52, ANSI and ANSI.SYS modes and of the graphics mode on a CGA
(tests/fuzz/receive_settings.h).

    tools/fuzz-seeds.py OUTPUT_DIR
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Header byte 0: ansiMode in bits 0-1, privateEscapes 1 in bits 2-3, autoWrap (bit 6);
# byte 3: XON/XOFF flow control; byte 4: the graphics mode from the start (bit 0) with the GIN
# terminator CR (bits 1-2), on a CGA (byte 1: adapter 1).
HEADERS = [bytes([mode | 0x04 | 0x40, 0, 0, 1, 0]) for mode in (0, 1, 2)]
HEADERS.append(bytes([0x01 | 0x04 | 0x40, 0x01, 0, 1, 0x03]))

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
SIMPLE = {"n": 10, "r": 13, "t": 9, "a": 7, "b": 8, "f": 12, "v": 11, "e": 27, "\\": 92,
          '"': 34, "'": 39, "?": 63, "0": 0}


def decode(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out.append(SIMPLE.get(e, ord(e)))
            i += 2
    return bytes(out)


def streams(text):
    # Joins literals separated only by blanks ("\x1b" "7"), outside comments.
    text = re.sub(r"//[^\n]*", "", text)
    pieces = []
    last_end = None
    for m in LITERAL.finditer(text):
        if m.start() > 0 and text[m.start() - 1] in "R'":
            continue  # raw or character literal: not a stream
        value = decode(m.group(1))
        if last_end is not None and text[last_end:m.start()].strip() == "":
            pieces[-1] += value
        else:
            pieces.append(value)
        last_end = m.end()
    return [p for p in pieces if any(b < 0x20 or b == 0x7F for b in p)]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    found = set()
    for source in sorted((ROOT / "tests" / "program").glob("*.cpp")):
        found.update(streams(source.read_text(encoding="utf-8", errors="replace")))
    written = 0
    for stream in sorted(found):
        for header in HEADERS:
            data = header + stream
            name = hashlib.sha1(data).hexdigest()
            (out / name).write_bytes(data)
            written += 1
    print(f"fuzz-seeds: {len(found)} streams from the program tests, {written} seeds in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
