#!/usr/bin/env python3
"""Independent reference decoder for bare ALS streams.

Usage: als_reference_decoder.py [options] in.als out.wav

Decodes the stream with plain integer arithmetic and writes the audio file it
came from: the stored header bytes, the samples in the stored width and byte
order (32-bit floats least significant byte first), the stored trailer bytes.
Prints a CRC verdict on stdout.

Covered: Rice and BGMC residuals, fixed and adaptive prediction order,
coefficient tables 0..3, block switching (bs_info of one, two or four bytes),
joint stereo (difference in either channel, independent pairs), long-term
prediction (any lag the field holds, also at or beyond the block length),
multi-channel correlation (up to five stages per channel, both modes, master
chains, the two-methods frame byte), the RLS-LMS cascade (single channels,
joint-stereo and stereo-cascade pairs, parameter updates), floating-point
frames (common factors, shifts, raw and masked-LZ parts A and B, masked-LZ
resets, growth and frozen dictionaries), random access with the unit sizes in
the frames, in the header or nowhere, channel sorting, chan_config, aux data,
the stream CRC, 8/16/24/32-bit samples in either byte order.

BGMC uses the cumulative-frequency tables of codec/tools/bgmc_tables.cpp,
read from that file at run time (exit code 2 when it cannot be read).

Besides decoding, the strict checks (on by default, --lenient turns them off)
look at things a decoder may ignore but a correct encoder gets right: the
random-access unit sizes, zero padding bits after each block and each float
channel section, zero bits for unsplit nodes of bs_info, the reserved header
bits, a two-methods byte of 0x00 or 0x80, float difference data that fill
num_bytes_diff_float, and no bytes after the last frame.

Readings where the format leaves room:
  - the coded order of an adaptive-order block has min(ceil(log2(max order
    + 1)), b2) bits, b2 = max(ceil(log2(N_b >> 3)), 1) for N_b >= 8, else 1;
  - ec_sub is present only when sb_part is set;
  - a pair may start at an odd channel when block switching is on;
  - a float channel without a factor read in this frame keeps the factor it
    last read (frames without useAcf do not change it);
  - masked-LZ code 257 freezes the dictionary until the next reset (256 or
    32767); a code above the next free one ends the block (too few bytes);
  - RLS-LMS shift counts that come out negative shift the other way;
  - invalid: a bs_info that does not cover the frame or gives an empty block,
    an order above the max order, a first or second quantised coefficient
    outside -64..63 (the reconstruction table's range) or a further one whose
    PARCOR value leaves 32 bits, a negative Rice or BGMC parameter, sub-blocks that do not divide the block,
    a PARCOR conversion that overflows 32 bits (no conforming encoder writes
    one; decoders may differ there), an LTP centre gain index above 15 or a
    side tap outside 16 bits, a multi-channel weight code outside 0..31, a
    master that does not exist, more than five entries, a stage without a
    channel that is its own master or with masters in a cycle, an RLS-LMS
    block before its parameter set or with a zero forgetting divisor, and a
    float exponent outside the format.

Options:
  --lenient   report strict-check findings as warnings only
  --trace     print the header and every frame's block layout to stderr
  --stats     print a line "tools: name=count ..." of the tools the stream used:
              bgmc, bgmc-escape, ltp, ltp-long-lag (L + 2 > N_b), mcc-mode1, mcc-mode2,
              mcc-stages (entries past the first), two-methods-joint/-mcc,
              rls-channel, rls-joint, rls-stereo, rls-new-params (a set sent
              after the first frame outside random access), float-factor, float-a-raw/-mlz, float-b-raw/-mlz,
              mlz-grow, mlz-reset, mlz-freeze

Exit codes: 0 decoded (CRC matches or the stream has none), 1 CRC mismatch,
2 invalid stream or a strict-check finding, 3 usage or file errors.

Only the Python standard library is used.  Python is slow: meant for short
test streams (a second of audio or less; RLS-LMS and BGMC a few thousand
samples).
"""

import bisect
import collections
import operator
import os
import re
import sys

ALS_ID = 0x414C5300
UNSET32 = 0xFFFFFFFF


class StreamError(Exception):
    """The stream breaks the format; decoding cannot go on."""


class Unsupported(Exception):
    """The stream needs something this decoder cannot have (the BGMC tables)."""


# ---------------------------------------------------------------------------
# Integer helpers: the decoder works in 32-bit samples and 64-bit sums that wrap.

def wrap32(v):
    return ((v + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def wrap64(v):
    return ((v + 0x8000000000000000) & 0xFFFFFFFFFFFFFFFF) - 0x8000000000000000


def ceil_log2(x):
    """Smallest i >= 0 with 2**i >= x (0 for x <= 1)."""
    i = 0
    while (1 << i) < x:
        i += 1
    return i


# ---------------------------------------------------------------------------
# CRC-32, reflected polynomial 0xEDB88320, table driven.

def build_crc_table():
    table = []
    for i in range(256):
        a = i
        for _ in range(8):
            a = (a >> 1) ^ 0xEDB88320 if a & 1 else a >> 1
        table.append(a)
    return table


CRC_TABLE = build_crc_table()


def crc_update(reg, data):
    t = CRC_TABLE
    for d in data:
        reg = (reg >> 8) ^ t[(reg ^ d) & 0xFF]
    return reg


def crc_self_test():
    assert crc_update(0xFFFFFFFF, b"123456789") ^ 0xFFFFFFFF == 0xCBF43926
    assert crc_update(0xFFFFFFFF, b"abc") ^ 0xFFFFFFFF == 0x352441C2


# ---------------------------------------------------------------------------
# Bit reader over the whole stream, most significant bit first.  The stream is
# held as a string of '0'/'1' characters so that unary prefixes are found with
# str.find; every read is bounded by the end of the data.

class BitReader:
    def __init__(self, data):
        self.data = data
        n = len(data)
        if n:
            self.bits = bin(int.from_bytes(data, "big") | (1 << (8 * n)))[3:]
        else:
            self.bits = ""
        self.nbits = 8 * n
        self.pos = 0

    def byte_pos(self):
        return self.pos >> 3

    def seek_byte(self, b):
        self.pos = 8 * b

    def bits_left(self):
        return self.nbits - self.pos

    def read(self, n):
        if n == 0:
            return 0
        p = self.pos
        if p + n > self.nbits:
            raise StreamError("stream ends inside a field")
        self.pos = p + n
        return int(self.bits[p:p + n], 2)

    def read_signed(self, n):
        v = self.read(n)
        if v >> (n - 1):
            v -= 1 << n
        return v

    def peek_byte(self):
        """The byte at the (byte-aligned) position, without consuming it."""
        b = self.pos >> 3
        if b >= len(self.data):
            raise StreamError("stream ends before a block")
        return self.data[b]

    def align(self):
        """Moves to the next byte boundary; returns the padding bits skipped."""
        r = self.pos & 7
        if r == 0:
            return 0
        p = self.pos
        self.pos = p + 8 - r
        return int(self.bits[p:self.pos], 2)

    def ones(self):
        """Reads a run of one bits ended by a zero bit; returns the run length."""
        p = self.pos
        z = self.bits.find("0", p)
        if z < 0:
            raise StreamError("unary code runs past the end of the stream")
        self.pos = z + 1
        return z - p

    def bit_at(self, p):
        """The bit at position p, 0 past the end (the arithmetic decoder's look-ahead)."""
        return 1 if p < self.nbits and self.bits[p] == "1" else 0

    def rice(self, s):
        bits = self.bits
        p = self.pos
        z = bits.find("0", p)
        if z < 0:
            raise StreamError("Rice code runs past the end of the stream")
        q = z - p
        p = z + 1
        if s == 0:
            self.pos = p
            return q >> 1 if not q & 1 else -((q + 1) >> 1)
        if p + s > self.nbits:
            raise StreamError("Rice code runs past the end of the stream")
        c = int(bits[p:p + s], 2)
        self.pos = p + s
        if c >> (s - 1):
            v = (q << (s - 1)) + (c & ((1 << (s - 1)) - 1))
        else:
            v = ~(c | (q << (s - 1)))
        if v > 0x7FFFFFFF or v < -0x80000000:
            v = wrap32(v)
        return v

    def rice_run(self, out, start, count, s):
        """Reads count code words with parameter s into out[start:start+count]."""
        bits = self.bits
        nbits = self.nbits
        p = self.pos
        find = bits.find
        if s == 0:
            for i in range(start, start + count):
                z = find("0", p)
                if z < 0:
                    raise StreamError("Rice code runs past the end of the stream")
                q = z - p
                p = z + 1
                out[i] = q >> 1 if not q & 1 else -((q + 1) >> 1)
            self.pos = p
            return
        s1 = s - 1
        half = 1 << s1
        low = half - 1
        for i in range(start, start + count):
            z = find("0", p)
            if z < 0:
                raise StreamError("Rice code runs past the end of the stream")
            q = z - p
            p = z + 1 + s
            if p > nbits:
                raise StreamError("Rice code runs past the end of the stream")
            c = int(bits[z + 1:p], 2)
            if c & half:
                v = (q << s1) + (c & low)
            else:
                v = ~(c | (q << s1))
            if v > 0x7FFFFFFF or v < -0x80000000:
                v = wrap32(v)
            out[i] = v
        self.pos = p


# ---------------------------------------------------------------------------
# Coefficient tables.

# (offset, Rice parameter) for coefficients 1..20 of tables 0, 1, 2.
COEF_TABLES = [
    [(-52, 4), (-29, 5), (-31, 4), (19, 4), (-16, 4), (12, 3), (-7, 3), (9, 3),
     (-5, 3), (6, 3), (-4, 3), (3, 3), (-3, 2), (3, 2), (-2, 2), (3, 2),
     (-1, 2), (2, 2), (-1, 2), (2, 2)],
    [(-58, 3), (-42, 4), (-46, 4), (37, 5), (-36, 4), (29, 4), (-29, 4), (25, 4),
     (-23, 4), (20, 4), (-17, 4), (16, 4), (-12, 4), (12, 3), (-10, 4), (7, 3),
     (-4, 4), (3, 3), (-1, 3), (1, 3)],
    [(-59, 3), (-45, 5), (-50, 4), (38, 4), (-39, 4), (32, 4), (-30, 4), (25, 3),
     (-23, 3), (20, 3), (-20, 3), (16, 3), (-13, 3), (10, 3), (-7, 3), (3, 3),
     (0, 3), (-1, 3), (2, 3), (-1, 2)],
]


def gamma(q):
    """PARCOR reconstruction value (Q20) of a quantised index -64..63."""
    return 32 * (2 * (q + 64) + 1) ** 2 - (1 << 20)


assert gamma(-64) == -1048544 and gamma(0) == -516064 and gamma(63) == 1032224


def parcor_step(cof, par_m, m):
    """Extends direct-form coefficients cof[1..m-1] (cof[0] unused) to order m."""
    for i in range(1, m // 2 + 1):
        u = cof[i]
        v = cof[m - i]
        nu = u + (((1 << 19) + par_m * v) >> 20)
        nv = v + (((1 << 19) + par_m * u) >> 20)
        if not (-0x80000000 <= nu <= 0x7FFFFFFF and -0x80000000 <= nv <= 0x7FFFFFFF):
            raise StreamError("prediction coefficients overflow in the PARCOR "
                              "conversion (no conforming encoder writes this)")
        cof[m - i] = nv
        cof[i] = nu  # when i == m - i the value computed from u is kept
    cof.append(par_m)


# ---------------------------------------------------------------------------
# Stream header.

class Config:
    pass


def parse_header(data):
    cfg = Config()
    pos = [0]

    def take(n):
        p = pos[0]
        if p + n > len(data):
            raise StreamError("stream ends inside the header")
        pos[0] = p + n
        return data[p:p + n]

    def u32():
        return int.from_bytes(take(4), "big")

    def u16():
        return int.from_bytes(take(2), "big")

    def u8():
        return take(1)[0]

    if len(data) < 4 or u32() != ALS_ID:
        raise StreamError("not an ALS stream (als_id)")
    cfg.rate = u32()
    cfg.samples = u32()
    if cfg.samples == UNSET32:
        raise StreamError("sample count not given in a bare ALS stream")
    cfg.channels = u16() + 1
    b = u8()
    cfg.file_type = b >> 5
    cfg.resolution = (((b >> 2) & 7) + 1) * 8
    cfg.floating = (b >> 1) & 1
    cfg.msb_first = b & 1
    cfg.frame_length = u16() + 1
    cfg.random_access = u8()
    b18 = u8()
    b19 = u8()
    cfg.ra_flag = b18 >> 6
    cfg.adapt_order = (b18 >> 5) & 1
    cfg.coef_table = (b18 >> 3) & 3
    cfg.ltp = (b18 >> 2) & 1
    cfg.max_order = ((b18 & 3) << 8) | b19
    b20 = u8()
    bs = b20 >> 6
    cfg.bs_field = bs
    cfg.bs_levels = 0 if bs == 0 else bs + 2
    cfg.bgmc = (b20 >> 5) & 1
    cfg.sb_part = (b20 >> 4) & 1
    cfg.joint_stereo = (b20 >> 3) & 1
    cfg.mc_coding = (b20 >> 2) & 1
    cfg.chan_config = (b20 >> 1) & 1
    cfg.chan_sort = b20 & 1
    b21 = u8()
    cfg.crc_enabled = b21 >> 7
    cfg.rlslms = (b21 >> 6) & 1
    cfg.reserved = (b21 >> 1) & 0x1F
    cfg.aux_data = b21 & 1
    cfg.coded_resolution = 24 if cfg.floating else cfg.resolution

    if cfg.ra_flag == 3:
        raise StreamError("ra_flag 3 is not defined")

    if cfg.chan_config:
        cfg.chan_config_info = u16()
    cfg.chan_pos = None
    if cfg.chan_sort:
        width = max(1, (cfg.channels - 1).bit_length())
        nbytes = (cfg.channels * width + 7) // 8
        r = BitReader(take(nbytes))
        cfg.chan_pos = [r.read(width) for _ in range(cfg.channels)]
        if sorted(cfg.chan_pos) != list(range(cfg.channels)):
            raise StreamError("chan_pos is not a permutation of the channels")
    cfg.header_size = u32()
    cfg.trailer_size = u32()
    cfg.orig_header = b"" if cfg.header_size == UNSET32 else take(cfg.header_size)
    cfg.orig_trailer = b"" if cfg.trailer_size == UNSET32 else take(cfg.trailer_size)
    cfg.stored_crc = u32() if cfg.crc_enabled else None

    n = cfg.frame_length
    cfg.frames = (cfg.samples + n - 1) // n
    cfg.last_frame_length = cfg.samples - (cfg.frames - 1) * n if cfg.frames else 0
    cfg.unit_sizes = None
    cfg.units = 0
    if cfg.random_access:
        cfg.units = (cfg.frames + cfg.random_access - 1) // cfg.random_access
        if cfg.ra_flag == 2:
            cfg.unit_sizes = [u32() for _ in range(cfg.units)]
    if cfg.aux_data:
        aux = u32()
        if aux == UNSET32:
            aux = 0
        take(aux)
    if cfg.channels == 1:
        cfg.joint_stereo = 0
    cfg.first_frame = pos[0]
    return cfg


# ---------------------------------------------------------------------------
# Shifts by a computed count: a negative count shifts the other way, and left
# shifts wrap to 64 bits (the RLS-LMS normalisation counts depend on the data).

def shl64(v, c):
    return wrap64(v << c) if c >= 0 else v >> -c


def shr64(v, c):
    return v >> c if c >= 0 else wrap64(v << -c)


def tdiv(a, b):
    """Division truncating towards zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def wrap16(v):
    return ((v + 0x8000) & 0xFFFF) - 0x8000


# ---------------------------------------------------------------------------
# BGMC: block Gilbert-Moore codes over the project's cumulative-frequency
# tables, which are read from codec/tools/bgmc_tables.cpp (the file the codec
# is built from), so that this decoder and the codec use the same data.

BGMC_TABLE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                               "codec", "tools", "bgmc_tables.cpp")

BGMC_ESCAPE = [
    [74, 44, 25, 13, 7, 3], [68, 42, 24, 13, 7, 3], [58, 39, 23, 13, 7, 3],
    [126, 70, 37, 19, 10, 5], [132, 70, 37, 20, 10, 5], [124, 70, 38, 20, 10, 5],
    [120, 69, 37, 20, 11, 5], [116, 67, 37, 20, 11, 5], [108, 66, 36, 20, 10, 5],
    [102, 62, 36, 20, 10, 5], [88, 58, 34, 19, 10, 5], [162, 89, 49, 25, 13, 7],
    [156, 87, 49, 26, 14, 7], [150, 86, 47, 26, 14, 7], [142, 84, 47, 26, 14, 7],
    [131, 79, 46, 26, 14, 7],
]


def bgmc_max_symbol(sx):
    return 127 if sx <= 2 else (191 if sx <= 10 else 255)


_bgmc_tables = None
_bgmc_search = {}


def bgmc_tables():
    """The 16 tables, parsed once from the codec's source file."""
    global _bgmc_tables
    if _bgmc_tables is None:
        try:
            with open(BGMC_TABLE_FILE, encoding="ascii") as fh:
                text = fh.read()
        except OSError as err:
            raise Unsupported("BGMC (its tables cannot be read: %s)" % err)
        found = {}
        for m in re.finditer(r"kCf(\d+)\[(\d+)\]\s*=\s*\{([^}]*)\}", text):
            values = [int(v) for v in m.group(3).replace("\n", " ").split(",") if v.strip()]
            if len(values) != int(m.group(2)):
                raise Unsupported("BGMC (table %s has %d of %s values)"
                                  % (m.group(1), len(values), m.group(2)))
            found[int(m.group(1))] = values
        tables = []
        for sx in range(16):
            cf = found.get(sx)
            top = bgmc_max_symbol(sx) + 1
            if cf is None or len(cf) <= top or cf[0] != 16384 or cf[top] != 0:
                raise Unsupported("BGMC (table %d missing or malformed in %s)" % (sx, BGMC_TABLE_FILE))
            tables.append(cf)
        _bgmc_tables = tables
    return _bgmc_tables


def bgmc_search_list(sx, delta):
    """Negated cumulative frequencies at the stride 2**delta, ascending, for bisect."""
    key = (sx, delta)
    lst = _bgmc_search.get(key)
    if lst is None:
        cf = bgmc_tables()[sx]
        stride = 1 << delta
        m = bgmc_max_symbol(sx) >> delta
        lst = [-cf[j * stride] for j in range(m + 2)]
        _bgmc_search[key] = lst
    return lst


def bgmc_decode(bits, e, start, s, sx, nb, count):
    """Reads the BGMC-coded residuals e[start:nb] of a block with `count` sub-blocks;
    returns the number of escapes."""
    tables = bgmc_tables()
    sub = nb // count
    i = 1
    while (1 << i) < nb:
        i += 1
    big_b = min(5, max(0, (i - 3) // 2)) if i >= 3 else 0
    # Pass 1: the arithmetic code of every symbol.
    low, high = 0, 0x3FFFF
    p = bits.pos
    bit_at = bits.bit_at
    value = 0
    for _ in range(18):
        value = (value << 1) | bit_at(p)
        p += 1
    plan = []
    symbols = []
    for j in range(count):
        lo = j * sub + (start if j == 0 else 0)
        hi = (j + 1) * sub
        sj, sxj = s[j], sx[j]
        k = sj - big_b if sj >= big_b else 0
        delta = 5 - (sj - k)
        m_sym = bgmc_max_symbol(sxj) >> delta
        esc = BGMC_ESCAPE[sxj][delta]
        plan.append((lo, hi, sj, k, esc, (m_sym + 1) // 2))
        cf = tables[sxj]
        stride = 1 << delta
        neg = bgmc_search_list(sxj, delta)
        for _ in range(lo, hi):
            rng = (high - low + 1) & 0xFFFFFFFF
            if rng == 0:
                raise StreamError("BGMC code interval collapsed")
            target = ((((value - low) & 0xFFFFFFFF) << 14) & 0xFFFFFFFF | 0x3FFF) // rng
            jj = bisect.bisect_left(neg, -target, 1)
            symbols.append(jj - 1)
            ei = jj * stride
            high = (low + ((((cf[ei - stride] * rng) - 0x4000) & 0xFFFFFFFF) >> 14)) & 0xFFFFFFFF
            low = (low + (((cf[ei] * rng) & 0xFFFFFFFF) >> 14)) & 0xFFFFFFFF
            while True:
                if high < 0x20000:
                    pass
                elif low >= 0x20000:
                    low -= 0x20000
                    high -= 0x20000
                    value = (value - 0x20000) & 0xFFFFFFFF
                elif low >= 0x10000 and high < 0x30000:
                    low -= 0x10000
                    high -= 0x10000
                    value = (value - 0x10000) & 0xFFFFFFFF
                else:
                    break
                low = (low << 1) & 0xFFFFFFFF
                high = ((high << 1) | 1) & 0xFFFFFFFF
                value = ((value << 1) | bit_at(p)) & 0xFFFFFFFF
                p += 1
    # The decoder looked 16 bits beyond the end of the arithmetic code.
    bits.pos = p - 16
    # Pass 2: low bits and escapes.
    si = 0
    escapes = 0
    for lo, hi, sj, k, esc, t in plan:
        for n in range(lo, hi):
            y = symbols[si]
            si += 1
            if y == esc:
                escapes += 1
                x = bits.rice(sj)
                r = x + (t << k) if x >= 0 else x - ((t - 1) << k)
            else:
                u = y - 1 if y > esc else y
                m = u >> 1 if not u & 1 else -((u + 1) >> 1)
                r = (m << k) + bits.read(k) if k else m
            e[n] = wrap32(r)
    return escapes


# ---------------------------------------------------------------------------
# Long-term prediction.

LTP_CENTRE_GAINS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 70, 76, 82, 88, 92, 96, 100]


def ltp_lag_bits(rate):
    return 8 if rate < 96000 else (9 if rate < 192000 else 10)


def read_ltp(bits, rate, order):
    """The block's LTP fields: None when LTPenable is 0, else (lag, taps)."""
    if not bits.read(1):
        return None
    g0 = bits.rice(1)
    g1 = bits.rice(2)
    g2 = 4 * bits.ones() + bits.read(2)
    g3 = bits.rice(2)
    g4 = bits.rice(1)
    lag = bits.read(ltp_lag_bits(rate)) + max(4, order + 1)
    if g2 > 15:
        raise StreamError("LTP centre gain index %d above 15" % g2)
    taps = [8 * g0, 8 * g1, LTP_CENTRE_GAINS[g2], 8 * g3, 8 * g4]
    for t in taps:
        if not -0x8000 <= t <= 0x7FFF:
            raise StreamError("LTP side gain %d leaves the 16-bit tap range" % (t // 8))
    return lag, taps


def ltp_synthesise(d, nb, lag, taps):
    """Inverse LTP filter in place; residuals before the block count as zero."""
    t0, t1, t2, t3, t4 = taps
    for n in range(max(0, lag - 2), nb):
        b = n - lag - 2
        acc = 64
        if b >= 0:
            acc += t0 * d[b] + t1 * d[b + 1] + t2 * d[b + 2] + t3 * d[b + 3] + t4 * d[b + 4]
        else:
            for k, t in enumerate(taps):
                if b + k >= 0:
                    acc += t * d[b + k]
        d[n] = wrap32(d[n] + (acc >> 7))


# ---------------------------------------------------------------------------
# Multi-channel correlation.

MCC_STAGES = 5
MCC_WEIGHTS = [int(12.8 * (16 - i)) for i in range(32)]
assert MCC_WEIGHTS[:3] == [204, 192, 179] and MCC_WEIGHTS[16] == 0 and MCC_WEIGHTS[31] == -192


def mcc_delay_bits(rate):
    return 5 if rate < 96000 else (6 if rate < 192000 else 7)


def read_mcc_entries(bits, chan, channels, rate):
    """A channel's entry list: [(master, mode, weights, delay)], stage 0 first."""
    width = max(channels - 1, 1).bit_length()
    entries = []
    while not bits.read(1):
        if len(entries) == MCC_STAGES:
            raise StreamError("more than %d multi-channel entries for channel %d"
                              % (MCC_STAGES, chan))
        master = bits.read(width)
        if master >= channels:
            raise StreamError("master channel %d of channel %d does not exist" % (master, chan))
        if master == chan:
            entries.append((master, 0, None, 0))
            continue
        mode = 2 if bits.read(1) else 1
        codes = [bits.rice(1) + 16, bits.rice(2) + 14, bits.rice(1) + 16]
        delay = 0
        if mode == 2:
            codes += [bits.rice(1) + 16 for _ in range(3)]
            negative = bits.read(1)
            delay = bits.read(mcc_delay_bits(rate)) + 3
            if negative:
                delay = -delay
        for c in codes:
            if not 0 <= c <= 31:
                raise StreamError("multi-channel weight code %d outside 0..31" % c)
        entries.append((master, mode, [MCC_WEIGHTS[c] for c in codes], delay))
    return entries


def mcc_apply(slave, master, nb, mode, w, t):
    """Adds the master's weighted samples back to the slave's residual."""
    if mode == 1:
        w0, w1, w2 = w
        for i in range(1, nb - 1):
            slave[i] = wrap32(slave[i] + ((64 + w0 * master[i - 1] + w1 * master[i]
                                           + w2 * master[i + 1]) >> 7))
    elif mode == 2:
        w0, w1, w2, w3, w4, w5 = w
        lo, hi = (1 - t, nb - 2) if t <= 0 else (1, nb - t - 2)
        for i in range(lo, hi + 1):
            j = i + t
            slave[i] = wrap32(slave[i] + ((64 + w0 * master[i - 1] + w1 * master[i]
                                           + w2 * master[i + 1] + w3 * master[j - 1]
                                           + w4 * master[j] + w5 * master[j + 1]) >> 7))


def mcc_reconstruct(blocks, nb):
    """Undoes every stage, the last first, on the residuals of one block of all channels."""
    chans = len(blocks)
    for stage in range(MCC_STAGES - 1, -1, -1):
        for b in blocks:
            if b.kind != 0:
                b.e[:nb] = [b.e[0]] * nb
        entry = [b.mcc[stage] if stage < len(b.mcc) else (c, 0, None, 0)
                 for c, b in enumerate(blocks)]
        done = [entry[c][0] == c for c in range(chans)]
        if not any(done):
            raise StreamError("no channel of multi-channel stage %d is its own master" % stage)
        while not all(done):
            progress = False
            for c in range(chans):
                m = entry[c][0]
                if not done[c] and done[m]:
                    _, mode, w, t = entry[c]
                    mcc_apply(blocks[c].e, blocks[m].e, nb, mode, w, t)
                    done[c] = True
                    progress = True
            if not progress:
                raise StreamError("the masters of multi-channel stage %d form a cycle" % stage)


# ---------------------------------------------------------------------------
# RLS-LMS cascade.

LMS_ORDERS = [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 80, 96,
              128, 256, 384, 448, 512, 640, 768, 896, 1024, 0]
LMS_MUS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 26, 28, 30,
           35, 40, 45, 50, 55, 60, 70, 80, 100]
RLS_DIAGONAL = (1 << 60) // 10000
RLS_STATE_SIZE = 8192


class RlsParams:
    """The parameter set in force; None until the stream sends it."""

    def __init__(self):
        self.stages = None
        self.orders = None     # per stage, stage 0 (DPCM) included
        self.mus = None        # per stage; entries 0 and 1 unused
        self.forget_start = None
        self.forget = None
        self.step = None

    def read(self, bits):
        """Reads the per-block fields; returns (pairJointStereo, paramMask or None)."""
        pjs = bits.read(1)
        if not bits.read(1):
            return pjs, None
        mask = bits.read(3)
        if mask & 1:
            r_order = 2 * bits.read(4)
            self.stages = bits.read(3) + 2
            self.orders = [1, r_order] + [LMS_ORDERS[bits.read(5)]
                                          for _ in range(self.stages - 2)]
        if mask & 2:
            if self.orders is None:
                raise StreamError("RLS divisors sent before the stage orders")
            if self.orders[1]:
                self.forget_start = bits.read(10)
                self.forget = bits.read(10)
        if mask & 4:
            if self.stages is None:
                raise StreamError("LMS step sizes sent before the stage count")
            self.mus = [0, 0] + [LMS_MUS[bits.read(5)] for _ in range(self.stages - 2)]
            self.step = bits.read(3) * 16777
        return pjs, mask

    def check(self):
        if None in (self.stages, self.orders, self.mus, self.step):
            raise StreamError("RLS-LMS block before a complete parameter set")
        if self.orders[1] and (not self.forget_start or not self.forget):
            raise StreamError("RLS forgetting divisor missing or 0")
        if len(self.mus) != self.stages:
            raise StreamError("LMS step sizes sent for another stage count")


class RlsChannel:
    """One channel's cascade state, laid out stage after stage as the format describes."""

    def __init__(self):
        self.hist = [0] * RLS_STATE_SIZE
        self.w = [0] * RLS_STATE_SIZE
        self.matrix = [0] * 3600


class RlsCascade:
    def __init__(self, channels, stats):
        self.stats = stats
        self.params = RlsParams()
        self.ch = [RlsChannel() for _ in range(channels)]
        self.js_memory = 0
        self.started = [False] * channels

    # -- state ---------------------------------------------------------------

    def offsets(self):
        p = self.params
        off = [0]
        for o in p.orders:
            off.append(off[-1] + o)
        return off  # off[s] = first entry of stage s; off[S] = the combiner weights

    def reset_matrix(self, c):
        r = self.params.orders[1]
        m = self.ch[c].matrix
        m[:r * r] = [0] * (r * r)
        for j in range(r):
            m[r * j + j] = RLS_DIAGONAL

    def reset(self, c):
        p = self.params
        off = self.offsets()
        st = self.ch[c]
        st.w[:off[-1]] = [0] * off[-1]
        st.w[off[-1]:off[-1] + p.stages] = [1 << 24] * p.stages
        st.hist = [0] * RLS_STATE_SIZE
        self.reset_matrix(c)

    def ensure_started(self, c):
        # States start as after one reset, with the set first sent.
        if not self.started[c]:
            self.reset(c)
            self.started[c] = True

    # -- the cascade -------------------------------------------------------------

    def begin(self, c, reset, n):
        p = self.params
        off = self.offsets()
        h = self.ch[c].hist
        energy = [0] * p.stages
        for s in range(2, p.stages):
            energy[s] = wrap64(sum(v * v for v in h[off[s]:off[s] + p.orders[s]]))
        return {"lam": p.forget_start if reset else p.forget, "energy": energy,
                "freeze": n // 32 if reset else -1, "reset": reset}

    def rls_update(self, e, p1, rh, w0, matrix, lam):
        """RLS stage; rh/w0 are (list, offset) of its history and weights."""
        r = self.params.orders[1]
        a = wrap32(e - p1)
        if r == 0:
            return e
        hl, ho = rh
        wl, wo = w0
        h = hl[ho:ho + r]
        mag = 0
        for j in range(r):
            for i in range(j + 1):
                mag |= abs(matrix[r * j + i])
        sh = 63 - mag.bit_length()
        v = []
        for j in range(r):
            row = matrix[r * j:r * j + r]
            acc = 0
            for i in range(r):
                acc += (wrap64(shl64(row[i], sh) + (1 << 31)) >> 32) * h[i]
            v.append(wrap64(acc))
        lv = 0
        for x in v:
            lv |= abs(x)
        lv = lv.bit_length()
        if lv > 28:
            k = [wrap32(x >> (lv - 28)) for x in v]
            s1 = (lv - 28) - sh
        else:
            k = [wrap32(x) for x in v]
            s1 = -sh
        q = wrap64(sum(h[i] * k[i] for i in range(r)))
        c = abs(q).bit_length()
        if c > 28:
            s2 = c - 28
            d = shr64(wrap64(shl64(q, 33 - s2) + 1), 1)
        else:
            s2 = c
            d = shl64(q, 32)
        z = 0
        while d > (1 << 29) - 1 and d != 0:
            d >>= 1
            z += 1
        t = wrap16(s1 + s2 + z)
        if t <= 60:
            d = wrap64(d + shl64(1, 60 - t))
        else:
            self.reset_matrix_list(matrix)
        if d == 0:
            f = 1 << 30
        elif t <= 28:
            f = 1 << 30 if 28 - t > 32 else wrap32(shl64(tdiv(1 << 62, d), 28 - t))
        else:
            f = wrap32(tdiv(shl64(1, 90 - t), d))
        g = []
        for i in range(r):
            y = wrap64(k[i] * f)
            y = shl64(y, s1 - 12) if s1 >= 12 else shr64(y, 11 - s1)
            g.append(wrap64(y + 1) >> 1)
        bmag = 0
        for x in g:
            bmag |= abs(x)
        bl = bmag.bit_length()
        b = 0
        if bl > 30:
            b = bl - 30
            g = [x >> b for x in g]
        a3 = a >> 3
        for i in range(r):
            # Shifted by 30 - b, then halved with rounding: the full step that
            # the matrix update below assumes.
            wl[wo + i] = wrap32(wl[wo + i] + (wrap64(shr64(wrap64(g[i] * a3), 30 - b) + 1) >> 1))
        sc = 14 - b - s1
        lo, hi = -(1 << 62), (1 << 62) - 1
        j = 0
        while j < r:
            gj = g[j]
            base = r * j
            for i in range(j + 1):
                tp = wrap64(matrix[base + i] - shr64(wrap64(k[i] * gj), sc))
                if tp >= hi or tp <= lo:
                    self.reset_matrix_list(matrix)
                    break
                matrix[base + i] = tp + tdiv(tp, lam)
            j += 1
        for j in range(r):
            for i in range(j):
                matrix[r * i + j] = matrix[r * j + i]
        push(hl, ho, r, e >> 4)
        return a

    def reset_matrix_list(self, matrix):
        r = self.params.orders[1]
        matrix[:r * r] = [0] * (r * r)
        for j in range(r):
            matrix[r * j + j] = RLS_DIAGONAL

    def sample(self, c, ctx, r_in, n, rls_hist, matrix):
        p = self.params
        st = self.ch[c]
        h = st.hist
        w = st.w
        off = self.offsets()
        stages = p.stages
        orders = p.orders
        cw = off[-1]
        if ctx["reset"] and n > 300:
            ctx["lam"] = p.forget
        preds = [0] * stages
        preds[0] = wrap32(16 * h[0])
        ro = orders[1]
        if ro:
            hl, ho = rls_hist
            acc = wrap64(sum(map(operator.mul, hl[ho:ho + ro], w[1:1 + ro]))) >> 12
            preds[1] = max(-(1 << 30), min((1 << 30) - 1, acc))
        lim = (1 << 27) - 1
        for s in range(2, stages):
            o = off[s]
            acc = wrap64(sum(map(operator.mul, h[o:o + orders[s]], w[o:o + orders[s]]))) >> 20
            preds[s] = max(-lim, min(lim, acc))
        mix = 0
        for s in range(stages):
            mix += preds[s] * w[cw + s]
        d = wrap32(wrap64(mix) >> 24)
        x = wrap32(r_in + (wrap32(d + 8) >> 4))
        h[0] = x
        x16 = wrap32(16 * x)
        g = wrap32(x16 - d)
        if g:
            step = p.step
            for s in range(2, stages):
                up = preds[s] >= 0 if g > 0 else preds[s] <= 0
                cv = w[cw + s]
                if up:
                    if cv != 0x7FFFFFFF:
                        w[cw + s] = wrap32(cv + step)
                elif cv != -0x80000000:
                    w[cw + s] = wrap32(cv - step)
        e = wrap32(x16 - preds[0])
        e = self.rls_update(e, preds[1], rls_hist, (w, 1), matrix, ctx["lam"])
        if not (ctx["reset"] and n <= ctx["freeze"]):
            energy = ctx["energy"]
            for s in range(2, stages):
                o = off[s]
                order = orders[s]
                f = wrap32(e - preds[s])
                eh = e >> 4
                tt = p.mus[s] * (energy[s] >> 7)
                m = 0
                while tt >> m > 0x7FFFFFFF:
                    m += 1
                u = tdiv(shl64(f, 29 - m), (tt + 1) >> m)
                if order:
                    hs = h[o:o + order]
                    ws = w[o:o + order]
                    if -(1 << 31) < u < (1 << 31):
                        nw = [wv + ((u * hv + 32768) >> 16) for wv, hv in zip(ws, hs)]
                    else:
                        nw = [wv + (wrap64(wrap64(u * hv) + 32768) >> 16) for wv, hv in zip(ws, hs)]
                    if max(nw) > 0x7FFFFFFF or min(nw) < -0x80000000:
                        nw = [wrap32(v) for v in nw]
                    w[o:o + order] = nw
                    oldest = hs[0]
                else:
                    oldest = h[o]
                energy[s] = wrap64(energy[s] + eh * eh - oldest * oldest)
                push(h, o, order, eh)
                e = f
        return x

    def decode_channel(self, c, x, n, reset, normal):
        self.params.check()
        self.ensure_started(c)
        if reset:
            self.reset(c)
        if not normal:
            return
        self.stats["rls-channel"] += 1
        st = self.ch[c]
        ctx = self.begin(c, reset, n)
        for i in range(n):
            x[i] = self.sample(c, ctx, x[i], i, (st.hist, 1), st.matrix)

    def decode_pair(self, c, xa, xb, n, reset, normal_a, normal_b, pjs):
        self.params.check()
        self.ensure_started(c)
        self.ensure_started(c + 1)
        if reset:
            self.reset(c)
            self.reset(c + 1)
        if not normal_a and not normal_b:
            self.reset_matrix(c)
            self.reset_matrix(c + 1)
            return
        if pjs:
            if self.js_memory == 0:
                self.reset_matrix(c)
                self.reset_matrix(c + 1)
            self.stats["rls-joint"] += 1
            st = self.ch[c]
            ctx = self.begin(c, reset, n)
            for i in range(n):
                xa[i] = self.sample(c, ctx, xa[i], i, (st.hist, 1), st.matrix)
            for i in range(n):
                xb[i] = wrap32(xb[i] + xa[i])
            self.js_memory = 1
            return
        if self.js_memory == 1:
            self.reset_matrix(c)
            self.reset_matrix(c + 1)
        self.js_memory = 0
        self.stats["rls-stereo"] += 1
        shared = (self.ch[c].hist, 1)
        ma, mb = self.ch[0].matrix, self.ch[1].matrix
        ca = self.begin(c, reset, n)
        cb = self.begin(c + 1, reset, n)
        for i in range(n):
            xa[i] = self.sample(c, ca, xa[i], i, shared, ma)
            xb[i] = self.sample(c + 1, cb, xb[i], i, shared, mb)


def push(h, o, k, v):
    """Pushes v as the newest entry of the history h[o:o+k]."""
    if k >= 2:
        h[o:o + k - 1] = h[o + 1:o + k]
        h[o + k - 1] = v
    elif k == 1:
        h[o] = v


# ---------------------------------------------------------------------------
# Masked-LZ decoding: an LZW dictionary of growing code width (9 to 15 bits);
# 256 (and 32767) resets it, 257 freezes it.

class MlzDecoder:
    def __init__(self, stats):
        self.stats = stats
        self.reset()

    def reset(self):
        self.width = 9
        self.limit = 512
        self.grow = 511
        self.next = 258
        self.frozen = False
        self.strings = {}

    def string(self, code):
        return bytes((code,)) if code < 256 else self.strings[code]

    def decode(self, bits, count):
        """Decodes codes until `count` bytes are out; returns the bytes (maybe fewer)."""
        out = bytearray()
        prev = None
        while len(out) < count:
            code = bits.read(self.width)
            if code == 256 or code == 32767:
                self.stats["mlz-reset"] += 1
                self.reset()
                prev = None
                continue
            if code == 257:
                self.stats["mlz-freeze"] += 1
                self.frozen = True
                continue
            if code > self.limit:
                break
            if code == self.grow:
                self.stats["mlz-grow"] += 1
                self.width += 1
                self.limit *= 2
                self.grow = self.limit - 1
                continue
            if code < self.next:
                if code >= 256 and code not in self.strings:
                    break
                s = self.string(code)
                out += s[:count - len(out)]
                if not self.frozen and prev is not None:
                    self.strings[self.next] = self.string(prev) + s[:1]
                    self.next += 1
                prev = code
            else:
                if prev is None or code != self.next:
                    break  # refers to an entry that does not exist yet
                ps = self.string(prev)
                s = ps + ps[:1]
                out += s[:count - len(out)]
                self.strings[self.next] = s
                self.next += 1
                prev = code
        return bytes(out)


# ---------------------------------------------------------------------------
# Floating-point frames: each sample is the integer part y (24 bits) times a
# common factor and a power of two, corrected by a mantissa difference.

def float_parts(bits32):
    """(sign, unbiased exponent, 24-bit mantissa with the hidden bit) of a float."""
    sign = bits32 >> 31
    ex = (bits32 >> 23) & 0xFF
    man = bits32 & 0x7FFFFF
    if ex == 0:
        return sign, -127, man
    if ex == 255:
        return sign, 128, man | 0x800000
    return sign, ex - 127, man | 0x800000


def int_float_parts(y, res):
    """Parts of y / 2**(res - 1) for y != 0 (always a normal float)."""
    a = abs(y)
    bl = a.bit_length()
    return (1 if y < 0 else 0), bl - res, a << (24 - bl)


def multiply_float_parts(a, b):
    """The product of two decomposed floats, rounded to 24 bits, ties to even."""
    sa, ea, ma = a
    sb, eb, mb = b
    p = ma * mb
    n = p.bit_length()
    ex = ea + eb + n - 47
    if n > 24:
        cut = n - 24
        if (p >> (cut - 1)) & 1 and ((p >> cut) & 1 or p & ((1 << (cut - 1)) - 1)):
            p += 1 << cut
        m = p >> cut
        if m == 1 << 24:
            m >>= 1
            ex += 1
    else:
        m = p << (24 - n)  # P >> (n - 24) with a negative count: normalised to 24 bits
    if m == 0:
        ex = -127
    return sa ^ sb, ex, m


class FloatState:
    def __init__(self, channels, res, stats):
        self.channels = channels
        self.res = res
        self.stats = stats
        self.prev_acf = [0] * channels     # factor mantissa + 1; 0 = none read yet
        self.prev_shift = [127] * channels
        self.mlz = MlzDecoder(stats)

    def random_access(self):
        self.prev_acf = [0] * self.channels
        self.prev_shift = [127] * self.channels
        self.mlz.reset()

    def read_frame(self, dec, ints, flen):
        """Reads the frame's difference data and gives the 32-bit float patterns."""
        bits = dec.bits
        size = bits.read(32)
        start = bits.byte_pos()
        if start + size > len(bits.data):
            raise StreamError("float difference data runs past the end of the stream")
        use_acf = bits.read(1)
        out = []
        for c in range(self.channels):
            out.append(self.read_channel(dec, c, ints[c], flen, use_acf))
            dec.align_block()
        used = bits.byte_pos() - start
        if used > size:
            raise StreamError("float difference data longer than num_bytes_diff_float")
        if used < size:
            dec.finding("float difference data: %d of %d bytes used" % (used, size))
            bits.seek_byte(start + size)
        return out

    def read_channel(self, dec, c, y, flen, use_acf):
        bits = dec.bits
        res = self.res
        acf = 0  # mantissa of the factor; 0 means 1.0 (no factor)
        if use_acf:
            if bits.read(1):
                acf = bits.read(23) + 1
                self.prev_acf[c] = acf
            else:
                acf = self.prev_acf[c]
        factor = acf - 1 if acf else 0  # 23-bit mantissa, 0 = factor 1
        hb = bits.read(2)
        shift_changed = bits.read(1)
        part_a = bits.read(1)
        if shift_changed:
            self.prev_shift[c] = bits.read(8)
        shift = self.prev_shift[c] - 127
        comp_a = None
        zeros = [n for n in range(flen) if y[n] == 0]
        others = [n for n in range(flen) if y[n] != 0]
        words = [0] * flen
        if part_a:
            comp_a = bits.read(1)
            if comp_a:
                raw = self.mlz.decode(bits, 4 * len(zeros))
                if len(raw) != 4 * len(zeros):
                    raise StreamError("masked-LZ part A gave %d of %d bytes"
                                      % (len(raw), 4 * len(zeros)))
                for i, n in enumerate(zeros):
                    words[n] = int.from_bytes(raw[4 * i:4 * i + 4], "big")
            else:
                for n in zeros:
                    words[n] = bits.read(32)
        diffs = [0] * flen
        comp_b = None
        if hb:
            widths = []
            for n in others:
                if factor:
                    widths.append(min(8 * hb, 23))
                else:
                    widths.append(max(0, min(8 * hb, 24 - res - int_float_parts(y[n], res)[1])))
            comp_b = bits.read(1)
            if comp_b:
                nbytes = [(w + 7) // 8 for w in widths]
                raw = self.mlz.decode(bits, sum(nbytes))
                if len(raw) != sum(nbytes):
                    raise StreamError("masked-LZ part B gave %d of %d bytes" % (len(raw), sum(nbytes)))
                p = 0
                for n, w, nb in zip(others, widths, nbytes):
                    diffs[n] = int.from_bytes(raw[p:p + nb], "big") >> (8 * nb - w)
                    p += nb
            else:
                for n, w in zip(others, widths):
                    diffs[n] = bits.read(w)
        dec.log("  float ch %d: factor %s highestByte %d shift %d part A %s part B %s"
                % (c, "1+0x%06X/2^23" % factor if factor else "1", hb, shift,
                   "none" if not part_a else ("masked-LZ" if comp_a else "raw"),
                   "none" if comp_b is None else ("masked-LZ" if comp_b else "raw")))
        st = self.stats
        if factor:
            st["float-factor"] += 1
        if part_a:
            st["float-a-mlz" if comp_a else "float-a-raw"] += 1
        if comp_b is not None:
            st["float-b-mlz" if comp_b else "float-b-raw"] += 1
        a_parts = (0, 0, 0x800000 | factor) if factor else None
        for n in others:
            g_sign, g, m = int_float_parts(y[n], res)
            if a_parts:
                g_sign, g, m = multiply_float_parts((g_sign, g, m), a_parts)
            o = m + diffs[n]
            while o > 0xFFFFFF:
                o >>= 1
                g += 1
            if o:
                g += shift
            if not -127 <= g <= 128:
                raise StreamError("float sample exponent %d out of range" % g)
            words[n] = (g_sign << 31) | ((g + 127) << 23) | (o & 0x7FFFFF)
        return words


# ---------------------------------------------------------------------------
# Decoder.

class Block:
    """One channel block as read: kind 0 normal, 1 zero, 2 constant."""
    __slots__ = ("kind", "k", "shift", "par", "e", "ltp", "mcc", "pjs", "mask")

    def __init__(self):
        self.kind = 0
        self.k = 0
        self.shift = 0
        self.par = None
        self.e = None
        self.ltp = None
        self.mcc = []
        self.pjs = 0
        self.mask = None


class Decoder:
    def __init__(self, data, strict=True, trace=False):
        self.data = data
        self.strict = strict
        self.trace = trace
        self.findings = []
        self.cfg = parse_header(data)
        self.bits = BitReader(data)
        self.bits.seek_byte(self.cfg.first_frame)
        self.mul = operator.mul
        cfg = self.cfg
        self.stats = collections.Counter()
        self.rls = RlsCascade(cfg.channels, self.stats) if cfg.rlslms else None
        self.flt = FloatState(cfg.channels, cfg.coded_resolution, self.stats) if cfg.floating else None
        if cfg.bgmc:
            bgmc_tables()

    # -- diagnostics --------------------------------------------------------

    def finding(self, text):
        self.findings.append(text)
        if self.strict:
            raise StreamError("strict check: " + text)
        sys.stderr.write("warning: " + text + "\n")

    def log(self, text):
        if self.trace:
            sys.stderr.write(text + "\n")

    # -- frame level --------------------------------------------------------

    def read_bs_info(self):
        lv = self.cfg.bs_levels
        nbytes = 1 if lv <= 3 else (2 if lv == 4 else 4)
        self.align_block()
        word = self.bits.read(8 * nbytes)
        return word << (32 - 8 * nbytes)

    def block_lengths(self, bs_info, flen, frame_no):
        n = self.cfg.frame_length
        out = []

        def walk(depth, j):
            bit = 31 - (1 << depth) - j
            if depth < 5 and (bs_info >> bit) & 1:
                walk(depth + 1, 2 * j)
                walk(depth + 1, 2 * j + 1)
            else:
                out.append(n >> depth)

        if self.cfg.bs_levels:
            walk(0, 0)
            # Split bits of every visited node, plus bit 31, may be set.
            visited = 0
            stack = [(0, 0)]
            while stack:
                d, j = stack.pop()
                if d >= 5:
                    continue
                bit = 31 - (1 << d) - j
                visited |= 1 << bit
                if (bs_info >> bit) & 1:
                    stack.append((d + 1, 2 * j))
                    stack.append((d + 1, 2 * j + 1))
            stray = bs_info & ~(visited | 0x80000000) & 0xFFFFFFFF
            if stray:
                self.finding("frame %d: bs_info 0x%08X has bits set under unsplit "
                             "nodes (0x%08X)" % (frame_no, bs_info, stray))
        else:
            out.append(n)
        if any(x == 0 for x in out):
            raise StreamError("frame %d: bs_info gives a block of length 0" % frame_no)
        if flen == n:
            if sum(out) != n:
                raise StreamError("frame %d: bs_info blocks cover %d samples, frame has %d"
                                  % (frame_no, sum(out), n))
            return out
        taken = []
        total = 0
        for x in out:
            taken.append(x)
            total += x
            if total >= flen:
                taken[-1] -= total - flen
                # Nodes that start at or after the end of the frame carry no bits.
                return taken
        raise StreamError("frame %d: bs_info blocks cover %d samples, last frame has %d"
                          % (frame_no, total, flen))

    def decode_frame(self, f, bufs):
        cfg = self.cfg
        bits = self.bits
        flen = cfg.last_frame_length if f == cfg.frames - 1 else cfg.frame_length
        ra = cfg.random_access != 0 and f % cfg.random_access == 0
        if ra and cfg.ra_flag == 1:
            self.align_block()
            self.unit_field = bits.read(32)
        start_byte = bits.byte_pos()
        js_switch = None
        if cfg.mc_coding and cfg.joint_stereo:
            self.align_block()
            js_switch = bits.read(8)
            self.stats["two-methods-" + ("joint" if js_switch else "mcc")] += 1
            if js_switch not in (0, 0x80):
                self.finding("frame %d: two-methods byte 0x%02X" % (f, js_switch))
        if cfg.rlslms:
            self.rls_frame(f, bufs, flen, ra)
        elif cfg.mc_coding and not js_switch:
            self.mcc_frame(f, bufs, flen, ra)
        else:
            self.channel_frame(f, bufs, flen, ra)
        self.align_block()
        return flen, start_byte

    def channel_frame(self, f, bufs, flen, ra):
        cfg = self.cfg
        mo = cfg.max_order
        chans = cfg.channels
        c = 0
        while c < chans:
            pair = cfg.joint_stereo and c < chans - 1 and (cfg.bs_levels or c % 2 == 0)
            if cfg.bs_levels:
                bs_info = self.read_bs_info()
                if bs_info >> 31:
                    pair = False
            else:
                bs_info = 0
            lengths = self.block_lengths(bs_info, flen, f)
            self.log("frame %d ch %d%s bs_info 0x%08X blocks %s"
                     % (f, c, " (pair)" if pair else "", bs_info, lengths))
            pos = mo
            if pair:
                left = bufs[c]
                right = bufs[c + 1]
                for bi, nb in enumerate(lengths):
                    self.decode_pair_block(left, right, pos, nb, ra and bi == 0)
                    pos += nb
                c += 2
            else:
                buf = bufs[c]
                for bi, nb in enumerate(lengths):
                    self.decode_block(buf, pos, nb, ra and bi == 0)
                    pos += nb
                c += 1

    def mcc_frame(self, f, bufs, flen, ra):
        """All channels share the block partition; each block is read for every
        channel, the inter-channel stages are undone, then each channel is
        reconstructed."""
        cfg = self.cfg
        bs_info = self.read_bs_info() if cfg.bs_levels else 0
        lengths = self.block_lengths(bs_info, flen, f)
        self.log("frame %d multi-channel bs_info 0x%08X blocks %s" % (f, bs_info, lengths))
        pos = cfg.max_order
        for bi, nb in enumerate(lengths):
            rf = ra and bi == 0
            blocks = []
            for c in range(cfg.channels):
                blk = self.read_block(nb, rf, "mcc", c)
                blocks.append(blk)
                self.log("  ch %d entries %s" % (c, blk.mcc))
            if sum(1 for b in blocks if len(b.mcc) > 1):
                self.log("  more than one stage in block %d" % bi)
            mcc_reconstruct(blocks, nb)
            for c, blk in enumerate(blocks):
                self.reconstruct(blk, bufs[c], pos, nb, rf)
            pos += nb

    def rls_frame(self, f, bufs, flen, ra):
        """One block of the whole frame per channel, then the cascade."""
        cfg = self.cfg
        mo = cfg.max_order
        rls = self.rls
        seen7 = [False]

        def read(c):
            blk = self.read_block(flen, ra, "rls", c)
            if blk.mask == 7:
                seen7[0] = True
                if not ra and f > 0:
                    self.stats["rls-new-params"] += 1
            x = self.rls_values(blk, flen)
            return blk, x

        c = 0
        while c < cfg.channels:
            if cfg.joint_stereo and c < cfg.channels - 1:
                ba, xa = read(c)
                bb, xb = read(c + 1)
                rls.decode_pair(c, xa, xb, flen, ra or seen7[0], ba.kind == 0, bb.kind == 0, bb.pjs)
                bufs[c][mo:mo + flen] = xa
                bufs[c + 1][mo:mo + flen] = xb
                c += 2
            else:
                ba, xa = read(c)
                rls.decode_channel(c, xa, flen, ra or seen7[0], ba.kind == 0)
                bufs[c][mo:mo + flen] = xa
                c += 1

    def rls_values(self, blk, nb):
        """Zero and constant blocks give their samples; a normal block its residual
        after long-term synthesis and the low-bit shift, as the cascade's input."""
        if blk.kind:
            return list(blk.e)
        e = blk.e
        if blk.ltp:
            ltp_synthesise(e, nb, blk.ltp[0], blk.ltp[1])
        if blk.shift:
            e = [wrap32(v << blk.shift) for v in e]
        return e

    @staticmethod
    def js_flag(first):
        return bool(first & 0x40) if first >= 0x80 else bool(first & 0x20)

    def difference_history(self, left, right, pos):
        mo = self.cfg.max_order
        return [wrap32(right[i] - left[i]) for i in range(pos - mo, pos)]

    def decode_pair_block(self, left, right, pos, nb, rf):
        mo = self.cfg.max_order
        self.align_block()
        if self.js_flag(self.bits.peek_byte()):
            self.log("  difference in the left channel")
            d = ([0] * mo if rf else self.difference_history(left, right, pos)) + [0] * nb
            self.decode_block(d, mo, nb, rf)
            self.decode_block(right, pos, nb, rf)
            for n in range(nb):
                left[pos + n] = wrap32(right[pos + n] - d[mo + n])
            return
        self.decode_block(left, pos, nb, rf)
        self.align_block()
        if self.js_flag(self.bits.peek_byte()):
            self.log("  difference in the right channel")
            d = ([0] * mo if rf else self.difference_history(left, right, pos)) + [0] * nb
            self.decode_block(d, mo, nb, rf)
            for n in range(nb):
                right[pos + n] = wrap32(d[mo + n] + left[pos + n])
        else:
            self.decode_block(right, pos, nb, rf)

    def align_block(self):
        pad = self.bits.align()
        if pad:
            self.finding("non-zero padding bits before byte offset %d" % self.bits.byte_pos())

    # -- block level --------------------------------------------------------

    def decode_block(self, x, p, nb, rf):
        """Reads one block and reconstructs x[p:p+nb]; x[p-max_order:p] is history."""
        self.reconstruct(self.read_block(nb, rf, "plain", 0), x, p, nb, rf)

    def read_block(self, nb, rf, path, chan):
        """Reads one block; on the "rls" and "mcc" paths also the fields that
        follow it, up to the byte boundary."""
        cfg = self.cfg
        bits = self.bits
        res = cfg.coded_resolution
        blk = Block()
        self.align_block()
        first = bits.peek_byte()
        if first < 0x80:
            bits.read(8)
            if first & 0x1F:
                self.finding("%s block byte 0x%02X has low bits set"
                             % ("zero" if first < 0x40 else "constant", first))
            val = 0
            blk.kind = 1
            if first >= 0x40:
                blk.kind = 2
                nbytes = (res + 7) // 8
                raw = bits.read(8 * nbytes)
                if res <= 8:
                    val = raw - 128
                elif nbytes < 4:
                    val = raw - (1 << (8 * nbytes)) if raw >> (8 * nbytes - 1) else raw
                else:
                    val = wrap32(raw)
            blk.e = [val] * nb
            self.log("  %s block %d%s" % ("zero" if blk.kind == 1 else "constant", nb,
                                           "" if blk.kind == 1 else " value %d" % val))
            self.read_tail(blk, path, chan)
            return blk

        bits.read(2)  # block_type, js_block
        if cfg.bgmc:
            count = 1 << bits.read(2) if cfg.sb_part else (4 if bits.read(1) else 1)
            c0 = [bits.read(9 if res > 16 else 8)]
            for _ in range(count - 1):
                c0.append(c0[-1] + bits.rice(2))
            if min(c0) < 0:
                raise StreamError("negative BGMC parameter")
            s = [v >> 4 for v in c0]
            sx = [v & 15 for v in c0]
        else:
            count = 4 if cfg.sb_part and bits.read(1) else 1
            s = [bits.read(5 if res > 16 else 4)]
            for _ in range(count - 1):
                s.append(s[-1] + bits.rice(0))
            if min(s) < 0:
                raise StreamError("negative Rice parameter")
            sx = None
        shift = bits.read(4) + 1 if bits.read(1) else 0
        mo = cfg.max_order
        if cfg.rlslms:
            k = 0
            korder = 10
        else:
            if cfg.adapt_order:
                b1 = ceil_log2(mo + 1)
                b2 = max(ceil_log2(nb >> 3), 1) if nb >= 8 else 1
                k = bits.read(min(b1, b2))
            else:
                k = mo
            if k > mo:
                raise StreamError("block order %d above the max order %d" % (k, mo))
            korder = k
        q = [0] * (k + 1)
        t = cfg.coef_table
        if t == 3:
            for i in range(1, k + 1):
                q[i] = bits.read(7) - 64
        else:
            tab = COEF_TABLES[t]
            for i in range(1, min(k, 20) + 1):
                off, par = tab[i - 1]
                q[i] = bits.rice(par) + off
            for i in range(21, min(k, 127) + 1):
                q[i] = bits.rice(2) + ((i - 1) & 1)
            for i in range(128, k + 1):
                q[i] = bits.rice(1)
        # q[1] and q[2] index the 128-entry reconstruction table; the others
        # only need a PARCOR value within 32 bits.
        for i in range(1, min(k, 2) + 1):
            if not -64 <= q[i] <= 63:
                raise StreamError("quantised coefficient %d = %d out of -64..63" % (i, q[i]))
        for i in range(3, k + 1):
            if not -0x80000000 <= q[i] * (1 << 14) + (1 << 13) <= 0x7FFFFFFF:
                raise StreamError("quantised coefficient %d = %d: PARCOR value beyond 32 bits"
                                  % (i, q[i]))
        par = [0] * (k + 1)
        if k >= 1:
            par[1] = gamma(q[1])
        if k >= 2:
            par[2] = -gamma(q[2])
        for m in range(3, k + 1):
            par[m] = q[m] * (1 << 14) + (1 << 13)
        if cfg.ltp:
            blk.ltp = read_ltp(bits, cfg.rate, korder)
            if blk.ltp:
                self.stats["ltp"] += 1
                if blk.ltp[0] + 2 > nb:
                    self.stats["ltp-long-lag"] += 1

        e = [0] * nb
        c = min(korder, nb, 3) if rf else 0
        if c:
            emax = 31 if res > 16 else 15
            e[0] = bits.rice(res - 4)
            if c > 1:
                e[1] = bits.rice(min(s[0] + 3, emax))
            if c > 2:
                e[2] = bits.rice(min(s[0] + 1, emax))
        if nb % count:
            raise StreamError("block of %d samples cannot hold %d sub-blocks" % (nb, count))
        sub = nb // count
        if c > sub:
            raise StreamError("first sub-block shorter than the first residuals")
        if cfg.bgmc:
            self.stats["bgmc"] += 1
            self.stats["bgmc-escape"] += bgmc_decode(bits, e, c, s, sx, nb, count)
        else:
            for i in range(count):
                lo = i * sub + (c if i == 0 else 0)
                bits.rice_run(e, lo, (i + 1) * sub - lo, s[i])
        self.log("  normal block %d: sub-blocks %d s %s%s shift %d order %d q %s ltp %s"
                 % (nb, count, s, " sx %s" % sx if sx else "", shift, k, q[1:], blk.ltp))
        blk.k = k
        blk.shift = shift
        blk.par = par
        blk.e = e
        self.read_tail(blk, path, chan)
        return blk

    def read_tail(self, blk, path, chan):
        if path == "rls":
            if blk.kind:
                self.align_block()
            blk.pjs, blk.mask = self.rls.params.read(self.bits)
            self.log("  RLS-LMS pairJointStereo %d mask %s" % (blk.pjs, blk.mask))
        elif path == "mcc":
            if blk.kind:
                self.align_block()
            blk.mcc = read_mcc_entries(self.bits, chan, self.cfg.channels, self.cfg.rate)
            for stage, entry in enumerate(blk.mcc):
                if entry[1]:
                    self.stats["mcc-mode%d" % entry[1]] += 1
                if stage:
                    self.stats["mcc-stages"] += 1

    def reconstruct(self, blk, x, p, nb, rf):
        if blk.kind:
            val = blk.e[0] if blk.kind == 2 else 0
            x[p:p + nb] = [val] * nb
            return
        k = blk.k
        shift = blk.shift
        e = blk.e
        if blk.ltp:
            ltp_synthesise(e, nb, blk.ltp[0], blk.ltp[1])
        saved = None
        if shift:
            saved = x[p - k:p]
            for i in range(p - k, p):
                x[i] >>= shift
        self.synthesise(x, p, nb, k, blk.par, e, rf)
        if shift:
            x[p - k:p] = saved
            for i in range(p, p + nb):
                x[i] = wrap32(x[i] << shift)

    def synthesise(self, x, p, nb, k, par, e, rf):
        mul = self.mul
        rnd = 1 << 19
        lim = 0x7FFFFFFFFFFFFFFF
        cof = [0]  # cof[1..m]
        start = 0
        if rf:
            start = min(nb, k)
            for n in range(start):
                acc = rnd
                for i in range(1, n + 1):
                    acc += cof[i] * x[p + n - i]
                if acc > lim or acc < -lim - 1:
                    acc = wrap64(acc)
                x[p + n] = wrap32(e[n] - (acc >> 20))
                parcor_step(cof, par[n + 1], n + 1)
        else:
            for m in range(1, k + 1):
                parcor_step(cof, par[m], m)
        if k == 0:
            x[p + start:p + nb] = e[start:nb]
            return
        crev = cof[k:0:-1]  # cof[k], ..., cof[1], aligned with x[n-k .. n-1]
        for n in range(start, nb):
            q = p + n
            acc = sum(map(mul, crev, x[q - k:q])) + rnd
            if acc > lim or acc < -lim - 1:
                acc = wrap64(acc)
            v = e[n] - (acc >> 20)
            if v > 0x7FFFFFFF or v < -0x80000000:
                v = wrap32(v)
            x[q] = v

    # -- whole stream -------------------------------------------------------

    def run(self, out):
        cfg = self.cfg
        bits = self.bits
        mo = cfg.max_order
        chans = cfg.channels
        self.log("header: rate %d samples %d channels %d resolution %d msb_first %d "
                 "file_type %d N %d random_access %d ra_flag %d adapt %d coef_table %d "
                 "max_order %d bs_levels %d sb_part %d joint_stereo %d chan_config %d "
                 "chan_sort %d %s crc %d aux %d header %d trailer %d frames %d"
                 % (cfg.rate, cfg.samples, chans, cfg.resolution, cfg.msb_first,
                    cfg.file_type, cfg.frame_length, cfg.random_access, cfg.ra_flag,
                    cfg.adapt_order, cfg.coef_table, mo, cfg.bs_levels, cfg.sb_part,
                    cfg.joint_stereo, cfg.chan_config, cfg.chan_sort, cfg.chan_pos,
                    cfg.crc_enabled, cfg.aux_data, cfg.header_size, cfg.trailer_size,
                    cfg.frames))
        if cfg.reserved:
            self.finding("reserved header bits are 0x%02X, not 0" % cfg.reserved)
        if cfg.header_size == UNSET32 or cfg.trailer_size == UNSET32:
            sys.stderr.write("warning: the audio file's header or trailer is not in "
                             "this stream; it is left out of the output\n")
        out.write(cfg.orig_header)
        width = cfg.resolution // 8
        order = "big" if cfg.msb_first else "little"
        crc = 0xFFFFFFFF
        hist = [[0] * mo for _ in range(chans)]
        unit_bytes = 0
        unit_index = 0
        self.unit_field = None
        for f in range(cfg.frames):
            ra = cfg.random_access != 0 and f % cfg.random_access == 0
            if ra and f > 0:
                self.check_unit(unit_index, unit_bytes, f)
                unit_index += 1
                unit_bytes = 0
            flen_nominal = cfg.last_frame_length if f == cfg.frames - 1 else cfg.frame_length
            bufs = [hist[c] + [0] * flen_nominal for c in range(chans)]
            flen, start_byte = self.decode_frame(f, bufs)
            if self.flt:
                if ra:
                    self.flt.random_access()
                words = self.flt.read_frame(self, [bufs[c][mo:mo + flen] for c in range(chans)],
                                            flen)
            unit_bytes += bits.byte_pos() - start_byte
            if ra:
                self.unit_frame_field = self.unit_field
            for c in range(chans):
                hist[c] = bufs[c][len(bufs[c]) - mo:] if mo else []
            dec = words if self.flt else [bufs[c][mo:mo + flen] for c in range(chans)]
            if cfg.chan_pos is not None:
                outch = [None] * chans
                for i, dst in enumerate(cfg.chan_pos):
                    outch[dst] = dec[i]
            else:
                outch = dec
            if self.flt:
                pcm = self.pack(outch, flen, 4, "little")
            else:
                pcm = self.pack(outch, flen, width, order)
            if cfg.crc_enabled:
                crc = crc_update(crc, pcm)
            out.write(pcm)
        if cfg.frames and cfg.random_access:
            self.check_unit(unit_index, unit_bytes, cfg.frames)
        if bits.byte_pos() != len(self.data):
            self.finding("%d bytes after the last frame" % (len(self.data) - bits.byte_pos()))
        out.write(cfg.orig_trailer)
        if not cfg.crc_enabled:
            return None
        return (crc ^ 0xFFFFFFFF) == cfg.stored_crc, crc ^ 0xFFFFFFFF, cfg.stored_crc

    def check_unit(self, index, size, next_frame):
        cfg = self.cfg
        if cfg.ra_flag == 1:
            stored = self.unit_frame_field
        elif cfg.ra_flag == 2:
            stored = cfg.unit_sizes[index]
        else:
            return
        if stored != size:
            self.finding("random-access unit %d (frames before %d): stored size %d, "
                         "actual %d bytes" % (index, next_frame, stored, size))

    @staticmethod
    def pack(chs, flen, width, order):
        nch = len(chs)
        if width == 1:
            return bytes((chs[c][n] + 128) & 0xFF for n in range(flen) for c in range(nch))
        mask = (1 << (8 * width)) - 1
        return b"".join((chs[c][n] & mask).to_bytes(width, order)
                        for n in range(flen) for c in range(nch))


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    opts = [a for a in argv[1:] if a.startswith("--")]
    unknown = [o for o in opts if o not in ("--lenient", "--trace", "--stats")]
    if len(args) != 2 or unknown:
        sys.stderr.write("usage: als_reference_decoder.py [--lenient] [--trace] [--stats] "
                         "in.als out.wav\n")
        return 3
    crc_self_test()
    try:
        with open(args[0], "rb") as fh:
            data = fh.read()
    except OSError as err:
        sys.stderr.write("cannot read %s: %s\n" % (args[0], err))
        return 3
    try:
        dec = Decoder(data, strict="--lenient" not in opts, trace="--trace" in opts)
        with open(args[1], "wb") as out:
            verdict = dec.run(out)
    except Unsupported as err:
        sys.stderr.write("cannot decode: %s\n" % err)
        return 2
    except StreamError as err:
        sys.stderr.write("invalid stream: %s\n" % err)
        return 2
    except OSError as err:
        sys.stderr.write("cannot write %s: %s\n" % (args[1], err))
        return 3
    if "--stats" in opts:
        print("tools:" + "".join(" %s=%d" % kv for kv in sorted(dec.stats.items())))
    if verdict is None:
        print("CRC: none in stream")
        return 0
    ok, got, stored = verdict
    if ok:
        print("CRC: ok (0x%08X)" % got)
        return 0
    print("CRC: MISMATCH (decoded 0x%08X, stored 0x%08X)" % (got, stored))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
