#!/usr/bin/env bash
# Makes the seed files of the MPEG audio plug-in fuzz target from the committed MPEG
# fixtures (run from anywhere). Each seed is one control byte (bit 0: the stream stops short
# of its bytes; the rest: where it is cut and where the seek goes) and a file: tags at both
# ends, RIFF wrappers, a leading header, Layer II.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/fuzz/corpus/mpeg_plugin"
mkdir -p "$out"
python3 - "$root" "$out" <<'PY'
import struct, sys
root, out = sys.argv[1], sys.argv[2]
def fixture(name, n):
    return open(f"{root}/tests/fixtures/mpeg/{name}", "rb").read()[:n]
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
def frame(ident, body, major=3):
    size = syncsafe(len(body)) if major == 4 else struct.pack(">I", len(body))
    return ident + size + b"\0\0" + body
def id3v2(major, frames, padding=16, flags=0):
    body = frames + b"\0" * padding
    tag = b"ID3" + bytes([major, 0, flags]) + syncsafe(len(body)) + body
    if flags & 0x10:
        tag += b"3DI" + tag[3:10]
    return tag
def id3v1(title, artist, album, comment):
    pad = lambda s, n: s[:n].ljust(n, b"\0")
    return b"TAG" + pad(title, 30) + pad(artist, 30) + pad(album, 30) + b"1999" + pad(comment, 28) + b"\0\x01\x0c"
lyrics = b"LYRICSBEGIN" + b"IND0000210" + b"\n"
lyrics3 = lyrics + b"%06d" % len(lyrics) + b"LYRICS200"
seeds = {
    "id3_both_ends": b"\x00" + id3v2(3, frame(b"TIT2", b"\x01\xff\xfe" + "タイトル".encode("utf-16-le"))
                                      + frame(b"TPE1", b"\x00Artist"))
                     + fixture("m1_44k_stereo.mp3", 12000) + lyrics3 + id3v1(b"Old", b"Band", b"Disc", b"Note"),
    "id3v24_footer_cut": b"\x81" + id3v2(4, frame(b"TALB", b"\x03\xef\xbb\xbfAlbum", 4) + frame(b"TIT2", b"\x02\x00A", 4),
                                      flags=0x10) + fixture("m2_22k_joint.mp3", 8000),
    "rmp3_wrapper": b"\x06" + b"RIFF" + struct.pack("<I", 4 + 8 + 6000 + 12) + b"RMP3" + b"data"
                    + struct.pack("<I", 6000) + fixture("m25_8k_mono.mp3", 6000) + b"LIST" + struct.pack("<I", 4) + b"INFO",
    "leading_header_layer2": b"\x13" + b"\0" * 128 + fixture("l2_m1_44k_joint_64.mp2", 6000),
    # Bit 1: gapless decoding asked for; LAME's header (MPEG-2 mono) and ffmpeg's behind its ID3v2 tag.
    "gapless_lame": b"\x02" + fixture("gapless_22k_vbr.mp3", 8000),
    "gapless_lavc_cut": b"\x13" + fixture("gapless_22k_lavc.mp3", 8000),
}
for name, data in seeds.items():
    open(f"{out}/{name}.bin", "wb").write(data)
PY
