#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from the repository's test streams and fixtures.

Usage: python3 fuzz/make_seeds.py OUT_DIR
Writes OUT_DIR/mpeg (the head of every compliance, robustness and fixture stream),
OUT_DIR/riff_chunks (small WAVE files of every layout the readers take, and some they
refuse) and OUT_DIR/mpeg_tags (streams with every kind of tag the tag readers know, each
behind the target's control byte). Merge them into fuzz/corpus/ with libFuzzer's -merge=1.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1]
HEAD = 4096  # a few frames of each stream: enough to reach every decoder stage


def write(folder, name, data):
    d = os.path.join(OUT, folder)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def streams():
    for sub in ('tests/data/mpeg-compliance', 'tests/data/mpeg-compliance/extra',
                'tests/fixtures/mpeg', 'tests/e2e/data'):
        d = os.path.join(ROOT, sub)
        for name in sorted(os.listdir(d)):
            if name.endswith(('.bit', '.mp3', '.mp2', '.mp1')):
                yield name, open(os.path.join(d, name), 'rb').read()


def chunk(tag, payload):
    pad = b'\0' if len(payload) & 1 else b''
    return tag + struct.pack('<I', len(payload)) + payload + pad


def riff(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def fmt(tag, channels, rate, bits, align=None, extra=b''):
    align = align if align is not None else channels * bits // 8
    return struct.pack('<HHIIHH', tag, channels, rate, rate * align, align, bits) + extra


def extensible(channels, rate, bits, mask, code):
    ext = struct.pack('<HHII', 22, bits, mask, code) + bytes(
        [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    return fmt(0xFFFE, channels, rate, bits, extra=ext)


def waves(mp3):
    pcm = bytes((i * 37 + 11) & 0xFF for i in range(480))
    yield 'u8_mono', riff(chunk(b'fmt ', fmt(1, 1, 8000, 8)), chunk(b'data', pcm))
    yield 's16_stereo', riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)), chunk(b'data', pcm))
    yield 's24_stereo', riff(chunk(b'fmt ', fmt(1, 2, 48000, 24)), chunk(b'data', pcm))
    yield 's32_mono', riff(chunk(b'fmt ', fmt(1, 1, 96000, 32)), chunk(b'data', pcm))
    yield 'float_stereo', riff(chunk(b'fmt ', fmt(3, 2, 44100, 32, extra=b'\0\0')),
                               chunk(b'fact', struct.pack('<I', 60)), chunk(b'data', pcm))
    yield 'ext_pcm24', riff(chunk(b'fmt ', extensible(2, 48000, 24, 3, 1)), chunk(b'data', pcm))
    yield 'ext_float6', riff(chunk(b'fmt ', extensible(6, 48000, 32, 0x3F, 3)), chunk(b'data', pcm))
    yield 'padded_20in24', riff(chunk(b'fmt ', extensible(1, 44100, 20, 4, 1)), chunk(b'data', pcm))
    yield 'list_odd', riff(chunk(b'LIST', b'INFOINAM\x05\0\0\0tone\0'),
                           chunk(b'fmt ', fmt(1, 1, 22050, 16)), chunk(b'junk', b'abc'),
                           chunk(b'data', pcm[:201]))
    yield 'wide_align', riff(chunk(b'fmt ', fmt(1, 1, 8000, 16, align=8194)), chunk(b'data', pcm))
    yield 'no_data', riff(chunk(b'fmt ', fmt(1, 2, 44100, 16)))
    yield 'data_first', riff(chunk(b'data', pcm), chunk(b'fmt ', fmt(1, 2, 44100, 16)))
    # MPEG audio inside WAVE (format tags 0x50 and 0x55).
    yield 'mpeg_in_wave', riff(chunk(b'fmt ', fmt(0x55, 2, 44100, 0, align=1, extra=b'\x0c\0' + bytes(12))),
                               chunk(b'data', mp3[:2048]))
    yield 'mp2_in_wave', riff(chunk(b'fmt ', fmt(0x50, 1, 32000, 0, align=1, extra=b'\x16\0' + bytes(22))),
                              chunk(b'data', mp3[:1024]))


def syncsafe(v):
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def id3v2(major, frames, flags=0):
    body = b''.join(frames)
    tag = b'ID3' + bytes([major, 0, flags]) + syncsafe(len(body)) + body
    if flags & 0x10:
        tag += b'3DI' + tag[3:10]
    return tag


def frame(major, fid, body):
    size = syncsafe(len(body)) if major == 4 else struct.pack('>I', len(body))
    return fid + size + b'\0\0' + body


def id3v1(title, artist, album, comment):
    return (b'TAG' + title.ljust(30, b'\0') + artist.ljust(30, b'\0') + album.ljust(30, b'\0') + b'1999' +
            comment.ljust(28, b'\0') + b'\0\x03\x0c')


def tagged(audio):
    texts = [b'\x00Latin title', b'\x01\xff\xfeT\0i\0t\0', b'\x02\0T\0i\0t', b'\x03\xef\xbb\xbfUTF-8']
    v1 = id3v1(b'Title', b'Artist', b'Album', b'Comment')
    lyrics = b'LYRICSBEGININD00003110'
    for major in (3, 4):
        for i, text in enumerate(texts):
            frames = [frame(major, b'TIT2', text), frame(major, b'TPE1', texts[(i + 1) % 4]),
                      frame(major, b'TALB', texts[(i + 2) % 4])]
            yield 'id3v2%d_text%d' % (major, i), id3v2(major, frames, 0x10 if i == 3 else 0) + audio
    yield 'id3v22', id3v2(2, [b'TT2\0\0\x05\0Title']) + audio
    yield 'id3v1', audio + v1
    yield 'lyrics3_id3v1', audio + lyrics + b'%06dLYRICS200' % len(lyrics) + v1
    yield 'lyrics3_alone', audio + lyrics + b'%06dLYRICS200' % len(lyrics)
    yield 'leading_header', bytes(128) + audio + v1
    yield 'rmp3', riff(chunk(b'data', audio)).replace(b'WAVE', b'RMP3', 1) + v1
    yield 'wave_mp3', riff(chunk(b'fmt ', fmt(0x55, 2, 44100, 0, align=1, extra=b'\x0c\0' + bytes(12))),
                           chunk(b'data', audio), chunk(b'LIST', b'INFO'))


def main():
    first_mp3 = b''
    for name, data in streams():
        write('mpeg', name, data[:HEAD])
        if name.endswith('.mp3') and not first_mp3:
            first_mp3 = data
    for name, data in waves(first_mp3):
        write('riff_chunks', name + '.wav', data)
    for name, data in tagged(first_mp3[:HEAD]):
        write('mpeg_tags', name, b'\0' + data)
        write('mpeg_tags', name + '_short', b'\x51' + data)


main()
