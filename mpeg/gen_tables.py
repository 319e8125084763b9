#!/usr/bin/env python3
"""Turns the plain-text MPEG audio tables into static C++ arrays.

Usage: python3 mpeg/gen_tables.py [TABLE_DIR [OUT_DIR]]   (from any folder; TABLE_DIR
defaults to mpeg/table_data in this repository, OUT_DIR to mpeg/). Writes tables_data.h and
tables_data.cpp.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] else os.path.join(ROOT, 'mpeg', 'table_data')
OUT = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.path.join(ROOT, 'mpeg')
COMMAND = 'python3 mpeg/gen_tables.py'


def rows(name):
    out = []
    for line in open(os.path.join(SRC, name)):
        line = line.split('#', 1)[0].strip()
        if line:
            out.append(line.split())
    return out


def sections(name):
    cur, out = None, {}
    for f in rows(name):
        if f[0].startswith('['):
            cur = f[0].strip('[]')
            out[cur] = []
        else:
            out[cur].append(f)
    return out


def fmt_float(v):
    s = repr(float(v))
    if 'e' not in s and '.' not in s:
        s += '.0'
    return s + 'f'


def emit_array(out, ctype, name, values, per_line=8, conv=str):
    out.append('const %s %s[%d] = {' % (ctype, name, len(values)))
    for i in range(0, len(values), per_line):
        out.append('    ' + ', '.join(conv(v) for v in values[i:i + per_line]) + ',')
    out.append('};')
    out.append('')


# ---- synthesis window, folded into the order the windowing loop consumes it ----
D = [float(r[3]) for r in rows('synthesis_window.txt')]
assert len(D) == 512 and D[256] == 1.144989013671875
# Ring slot layout (see synthesis.cpp): s[m] = y[16+m] (m 0..15), s[16] = y[0],
# s[16+j] = y[16-j] (j 1..15). Per slot q: 16 taps for outputs 0..15 (lo), 16 taps
# for outputs 32-j (hi, lane 0 carries output 16), then 8 taps for output 0 from odd slots.
win = []
for q in range(16):
    lo = []
    for j in range(16):
        if q % 2 == 0:
            lo.append(D[32 * q + j])
        else:
            lo.append(0.0 if j == 0 else -D[32 * q + j])
    hi = []
    for j in range(16):
        if j == 0:
            hi.append(-D[32 * q + 16] if q % 2 == 1 else 0.0)
        else:
            hi.append(-D[32 * q + 32 - j])
    win += lo + hi
for q in range(1, 16, 2):
    win.append(-D[32 * q])
assert len(win) == 520

# ---- header tables ----
hdr = sections('header_tables.txt')
bitrates = {}
for r in hdr['bitrate_kbps']:
    bitrates[(r[0], r[1])] = [0] + [int(x) for x in r[2:]] + [0]
rate_rows = {r[0]: [int(x) for x in r[2:5]] for r in hdr['sampling_rate_hz']}

# ---- scale factor bands ----
bands = {}
for r in rows('sfb_bands_l3.txt'):
    bands[(r[0], int(r[1]), r[2])] = [int(x) for x in r[3:]]
band_order = [('MPEG-1', 44100), ('MPEG-1', 48000), ('MPEG-1', 32000),
              ('MPEG-2', 22050), ('MPEG-2', 24000), ('MPEG-2', 16000),
              ('MPEG-2.5', 11025), ('MPEG-2.5', 12000), ('MPEG-2.5', 8000)]

misc = sections('l3_misc.txt')
pretab = [int(x) for x in [r for r in misc['pretab'] if r[0] == 'pretab'][0][1:]]
slen = [(int(r[1]), int(r[2])) for r in misc['slen_mpeg1']]
kinds = {'long': 0, 'short': 1, 'mixed': 2}
nr_sfb = [[[0] * 4 for _ in range(3)] for _ in range(6)]
for r in misc['nr_of_sfb_block']:
    nr_sfb[int(r[0])][kinds[r[1]]] = [int(x) for x in r[2:6]]
alias_c = [float(r[1]) for r in misc['alias_ci']]

# ---- Huffman code lists ----
tables = {}
cur = None
for f in rows('huffman_l3.txt'):
    if f[0] == 'table':
        n = int(f[1])
        cur = {'values': int(f[3]), 'linbits': int(f[5]), 'kind': f[6], 'codes': []}
        if f[6] == 'codes_of':
            cur['of'] = int(f[7])
        tables[n] = cur
    else:
        cur['codes'].append(f)

ROOT_WIDTH = {1: 3, 2: 6, 3: 6, 5: 8, 6: 7, 7: 6, 8: 8, 9: 6, 10: 8, 11: 8, 12: 7, 13: 6,
              15: 8, 16: 8, 24: 9}
SUB_WIDTH_MAX = 6


def build_tree(codes, root_width):
    """codes: list of (bits string, value). Returns the flat int16 node list:
    [width, 2^width entries, further node tables...]. Leaf = (len << 8) | value,
    link = -(index of the sub-table's width entry)."""
    out = []

    def build(code_list, width):
        head = len(out)
        out.append(width)
        out.extend([None] * (1 << width))
        groups = {}
        for bits, val in code_list:
            if len(bits) <= width:
                pad = width - len(bits)
                base = int(bits, 2) << pad if bits else 0
                for k in range(1 << pad):
                    assert out[head + 1 + base + k] is None
                    out[head + 1 + base + k] = (len(bits) << 8) | val
            else:
                groups.setdefault(int(bits[:width], 2), []).append((bits[width:], val))
        for prefix, sub in sorted(groups.items()):
            w = min(SUB_WIDTH_MAX, max(len(b) for b, _ in sub))
            link = build(sub, w)
            out[head + 1 + prefix] = -link
        assert all(v is not None for v in out[head + 1:head + 1 + (1 << width)]), 'incomplete code'
        return head

    build(codes, root_width)
    return out


huff_data = []
huff_offset = {}
for n in sorted(ROOT_WIDTH):
    t = tables[n]
    codes = [(c[3], (int(c[0]) << 4) | int(c[1])) for c in t['codes']]
    assert len(codes) == t['values'] ** 2
    tree = build_tree(codes, ROOT_WIDTH[n])
    huff_offset[n] = len(huff_data)
    # links are relative to the table's own start
    huff_data += tree
assert max(abs(v) for v in huff_data) < 32768

big_tables = []  # per table 0..31: offset into node data (-1 none), linbits, values
for n in range(32):
    t = tables[n]
    if t['kind'] == 'nocodes':
        big_tables.append((-1, 0))
        continue
    src = t['of'] if t['kind'] == 'codes_of' else n
    big_tables.append((huff_offset[src], t['linbits']))

count1a = [None] * 64
for c in tables[32]['codes']:
    v = (int(c[0]) << 3) | (int(c[1]) << 2) | (int(c[2]) << 1) | int(c[3])
    ln, bits = int(c[4]), c[5]
    base = int(bits, 2) << (6 - ln)
    for k in range(1 << (6 - ln)):
        count1a[base + k] = (ln << 4) | v
assert None not in count1a
for c in tables[33]['codes']:
    v = (int(c[0]) << 3) | (int(c[1]) << 2) | (int(c[2]) << 1) | int(c[3])
    assert int(c[4]) == 4 and (int(c[5], 2) ^ 15) == v

# ---- Layer II allocation tables in group form ----
# Four groups whose allocation fields are 4, 4, 3 and 2 bits wide; a table without a
# group of some width leaves it empty.
GROUP_WIDTH = [4, 4, 3, 2]
L2_ORDER = ['B.2a', 'B.2b', 'B.2c', 'B.2d', 'LSF']
l2_tables = {}
cur = None
for f in rows('l2_alloc.txt'):
    if f[0] == '[table':
        cur = {'name': f[1].rstrip(']'), 'sblimit': int(f[3]), 'groups': [], 'rows': []}
        l2_tables[cur['name']] = cur
    elif f[0] == '[selection]':
        cur = None
    elif cur is not None and f[0] == 'group':
        first, last = (int(x) for x in f[3].split('-'))
        cur['groups'].append({'first': first, 'count': int(f[5]), 'nbal': int(f[7]),
                              'classes': [int(x) for x in f[9:]]})
    elif cur is not None:
        cur['rows'].append((int(f[0]), int(f[1]), [int(x) for x in f[3:]]))
l2_group_form = []
for name in L2_ORDER:
    t = l2_tables[name]
    sizes = [0, 0, 0, 0]
    classes = [[0] * 16 for _ in range(4)]
    next_sb = 0
    for g in t['groups']:
        assert g['first'] == next_sb and len(g['classes']) == 1 << g['nbal']
        slot = [k for k in range(4) if GROUP_WIDTH[k] == g['nbal'] and sizes[k] == 0
                and all(sizes[j] == 0 for j in range(k + 1, 4))][0]
        sizes[slot] = g['count']
        classes[slot][:len(g['classes'])] = g['classes']
        next_sb += g['count']
    assert next_sb == t['sblimit'] == len(t['rows'])
    # The group form gives every subband the row it has in the table.
    sb = 0
    for k in range(4):
        for _ in range(sizes[k]):
            row = t['rows'][sb]
            assert row[0] == sb and row[1] == GROUP_WIDTH[k]
            assert row[2] == classes[k][:1 << GROUP_WIDTH[k]]
            sb += 1
    l2_group_form.append((name, t['sblimit'], sizes, classes))

l2_classes = []
for r in rows('l2_classes.txt'):
    levels, grouped, code_bits, bits3 = int(r[1]), r[2] == 'yes', int(r[3]), int(r[4])
    assert bits3 == (code_bits if grouped else 3 * code_bits)
    assert grouped or levels == (1 << code_bits) - 1
    l2_classes.append((levels, 1 if grouped else 0, code_bits, bits3))
assert len(l2_classes) == 17

# ---- write ----
first = '// Generated by mpeg/gen_tables.py; regenerate with: %s' % COMMAND
h = [first,
     '// Standard tables of MPEG audio (synthesis window, header rates, Layer III bands,',
     '// small Layer III tables, Huffman lookup trees, Layer II allocation tables).',
     '#pragma once',
     '#include <cstdint>',
     '',
     'namespace vsa {',
     '',
     '// Synthesis window D folded with its signs: per ring slot 16 taps for outputs 0..15,',
     '// 16 for outputs 32-j (lane 0: output 16), then 8 taps of output 0 from odd slots.',
     'extern const float kSynthesisWindow[520];',
     '// Bit rates in kbit/s by [0 MPEG-1, 1 MPEG-2/2.5][layer - 1][bit rate index].',
     'extern const uint16_t kBitRateKbps[2][3][16];',
     '// Sampling rates by [version - 1][sampling frequency index].',
     'extern const uint32_t kSampleRateHz[3][3];',
     '// Layer III band edges by [(version - 1) * 3 + sampling frequency index].',
     'extern const int16_t kLongBandEdges[9][23];',
     'extern const int16_t kShortBandEdges[9][14];',
     'extern const uint8_t kPretab[22];',
     '// MPEG-1 scalefac_compress -> slen1, slen2.',
     'extern const uint8_t kSlenMpeg1[16][2];',
     '// MPEG-2 partitions [row][0 long, 1 short, 2 mixed][partition].',
     'extern const uint8_t kPartitionCounts[6][3][4];',
     'extern const float kAliasC[8];',
     '// Huffman lookup trees: a node table is [width, 2^width entries]; an entry >= 0 is a',
     '// leaf (bits used << 8 | x << 4 | y), an entry < 0 links to the node table at -entry',
     '// (relative to the tree start).',
     'extern const int16_t kHuffmanNodes[%d];' % len(huff_data),
     '// Per big-value table 0..31: start of its tree in kHuffmanNodes (-1: no codes), linbits.',
     'extern const int16_t kHuffmanTables[32][2];',
     '// Count-1 table A on 6 bits: code length << 4 | vwxy.',
     'extern const uint8_t kCount1A[64];',
     '// Layer II allocation tables B.2a, B.2b, B.2c, B.2d and the low sampling frequency one, in',
     '// four groups of subbands with 4-, 4-, 3- and 2-bit allocation fields (empty groups: 0).',
     'struct Layer2AllocationTable {',
     '  int32_t subbands;',
     '  int32_t groupSubbands[4];',
     '  uint8_t classes[4][16];  // quantisation class by [group][allocation value], 0: none',
     '};',
     'extern const Layer2AllocationTable kLayer2Tables[5];',
     '// Quantisation classes 1..17 (entry 0: no samples): levels, 1 when three samples share',
     '// one code word, bits of a code word (or of one sample), bits of three samples.',
     'struct Layer2Class {',
     '  int32_t levels;',
     '  int32_t grouped;',
     '  int32_t codeBits;',
     '  int32_t tripleBits;',
     '};',
     'extern const Layer2Class kLayer2Classes[18];',
     '',
     '}  // namespace vsa',
     '']
c = [first, '#include "mpeg/tables_data.h"', '', 'namespace vsa {', '']
emit_array(c, 'float', 'kSynthesisWindow', win, 4, fmt_float)
c.append('const uint16_t kBitRateKbps[2][3][16] = {')
for fam in ('MPEG-1', 'MPEG-2'):
    c.append('    {')
    for layer in ('I', 'II', 'III'):
        c.append('        {' + ', '.join(str(x) for x in bitrates[(fam, layer)]) + '},')
    c.append('    },')
c.append('};')
c.append('')
c.append('const uint32_t kSampleRateHz[3][3] = {')
for v in ('MPEG-1', 'MPEG-2', 'MPEG-2.5'):
    c.append('    {' + ', '.join(str(x) for x in rate_rows[v]) + '},')
c.append('};')
c.append('')
for kind, name, n in (('long', 'kLongBandEdges', 23), ('short', 'kShortBandEdges', 14)):
    c.append('const int16_t %s[9][%d] = {' % (name, n))
    for v, r in band_order:
        e = bands[(v, r, kind)]
        assert len(e) == n
        c.append('    {' + ', '.join(str(x) for x in e) + '},  // %s %d Hz' % (v, r))
    c.append('};')
    c.append('')
emit_array(c, 'uint8_t', 'kPretab', pretab, 22)
c.append('const uint8_t kSlenMpeg1[16][2] = {')
c.append('    ' + ', '.join('{%d, %d}' % s for s in slen) + ',')
c.append('};')
c.append('')
c.append('const uint8_t kPartitionCounts[6][3][4] = {')
for row in nr_sfb:
    c.append('    {' + ', '.join('{' + ', '.join(str(x) for x in k) + '}' for k in row) + '},')
c.append('};')
c.append('')
emit_array(c, 'float', 'kAliasC', alias_c, 8, fmt_float)
emit_array(c, 'int16_t', 'kHuffmanNodes', huff_data, 16)
c.append('const int16_t kHuffmanTables[32][2] = {')
c.append('    ' + ', '.join('{%d, %d}' % t for t in big_tables) + ',')
c.append('};')
c.append('')
emit_array(c, 'uint8_t', 'kCount1A', count1a, 16)
c.append('const Layer2AllocationTable kLayer2Tables[5] = {')
for name, sblimit, sizes, classes in l2_group_form:
    c.append('    {%d, {%s},  // %s' % (sblimit, ', '.join(str(x) for x in sizes), name))
    c.append('     {')
    for k in range(4):
        c.append('         {' + ', '.join(str(x) for x in classes[k]) + '},')
    c.append('     }},')
c.append('};')
c.append('')
c.append('const Layer2Class kLayer2Classes[18] = {')
c.append('    {0, 0, 0, 0},')
for levels, grouped, code_bits, bits3 in l2_classes:
    c.append('    {%d, %d, %d, %d},' % (levels, grouped, code_bits, bits3))
c.append('};')
c.append('')
c.append('}  // namespace vsa')
c.append('')

with open(os.path.join(OUT, 'tables_data.h'), 'w') as f:
    f.write('\n'.join(h))
with open(os.path.join(OUT, 'tables_data.cpp'), 'w') as f:
    f.write('\n'.join(c))
print('tables_data: %d Huffman nodes, %d Layer II tables' % (len(huff_data), len(l2_group_form)))
