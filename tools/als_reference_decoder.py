#!/usr/bin/env python3
"""Independent reference decoder for bare ALS streams (core syntax only).

Usage: als_reference_decoder.py [options] in.als out.wav

Decodes the stream with plain integer arithmetic and writes the audio file it
came from: the stored header bytes, the samples in the stored width and byte
order, the stored trailer bytes.  Prints a CRC verdict on stdout.

Covered: Rice residuals, fixed and adaptive prediction order, coefficient
tables 0..3, block switching (bs_info of one, two or four bytes), joint stereo
(difference in either channel, independent pairs), random access with the unit
sizes in the frames, in the header or nowhere, channel sorting, chan_config,
aux data, the stream CRC, 8/16/24/32-bit samples in either byte order.
Refused (exit code 2): BGMC, long-term prediction, multi-channel correlation,
RLS-LMS and floating-point streams.

Besides decoding, the strict checks (on by default, --lenient turns them off)
look at things a decoder may ignore but a correct encoder gets right: the
random-access unit sizes, zero padding bits after each block, zero bits for
unsplit nodes of bs_info, the reserved header bits, and no bytes after the last
frame.

Readings where the format leaves room:
  - the coded order of an adaptive-order block has min(ceil(log2(max order
    + 1)), b2) bits, b2 = max(ceil(log2(N_b >> 3)), 1) for N_b >= 8, else 1;
  - ec_sub is present only when sb_part is set;
  - a pair may start at an odd channel when block switching is on;
  - invalid: a bs_info that does not cover the frame or gives an empty block,
    an order above the max order, a quantised coefficient outside -64..63, a
    Rice parameter above 15 (up to 16 bits) or 31, sub-blocks that do not
    divide the block, and a PARCOR conversion that overflows 32 bits (no
    conforming encoder writes one; decoders may differ there).

Options:
  --lenient   report strict-check findings as warnings only
  --trace     print the header and every frame's block layout to stderr

Exit codes: 0 decoded (CRC matches or the stream has none), 1 CRC mismatch,
2 invalid stream, unsupported tool or a strict-check finding, 3 usage or file
errors.

Only the Python standard library is used.  Python is slow: meant for short
test streams (a second of audio or less).
"""

import operator
import sys

ALS_ID = 0x414C5300
UNSET32 = 0xFFFFFFFF


class StreamError(Exception):
    """The stream breaks the format; decoding cannot go on."""


class Unsupported(Exception):
    """The stream uses a coding tool this decoder leaves out."""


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

    tools = []
    if cfg.floating:
        tools.append("floating-point samples")
    if cfg.bgmc:
        tools.append("BGMC")
    if cfg.ltp:
        tools.append("long-term prediction")
    if cfg.mc_coding:
        tools.append("multi-channel correlation")
    if cfg.rlslms:
        tools.append("RLS-LMS")
    if tools:
        raise Unsupported(", ".join(tools))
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
# Decoder.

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
        used = [0]  # bit positions of split nodes, to check that unsplit ones are 0

        def walk(depth, j):
            bit = 31 - (1 << depth) - j
            if depth < 5 and (bs_info >> bit) & 1:
                used[0] |= 1 << bit
                walk(depth + 1, 2 * j)
                walk(depth + 1, 2 * j + 1)
            else:
                out.append(n >> depth)

        if self.cfg.bs_levels:
            walk(0, 0)
        else:
            out.append(n)
        if self.cfg.bs_levels:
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
                    rf = ra and bi == 0
                    self.decode_pair_block(left, right, pos, nb, rf)
                    pos += nb
                c += 2
            else:
                buf = bufs[c]
                for bi, nb in enumerate(lengths):
                    self.decode_block(buf, pos, nb, ra and bi == 0)
                    pos += nb
                c += 1
        self.align_block()
        return flen, bits.byte_pos() - start_byte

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
        cfg = self.cfg
        bits = self.bits
        res = cfg.coded_resolution
        self.align_block()
        first = bits.peek_byte()
        if first < 0x40:
            bits.read(8)
            if first & 0x1F:
                self.finding("zero block byte 0x%02X has low bits set" % first)
            x[p:p + nb] = [0] * nb
            self.log("  zero block %d" % nb)
            return
        if first < 0x80:
            bits.read(8)
            if first & 0x1F:
                self.finding("constant block byte 0x%02X has low bits set" % first)
            nbytes = (res + 7) // 8
            raw = bits.read(8 * nbytes)
            if res <= 8:
                val = raw - 128
            elif nbytes < 4:
                val = raw - (1 << (8 * nbytes)) if raw >> (8 * nbytes - 1) else raw
            else:
                val = wrap32(raw)
            x[p:p + nb] = [val] * nb
            self.log("  constant block %d value %d" % (nb, val))
            return

        bits.read(2)  # block_type, js_block
        count = 1
        if cfg.sb_part and bits.read(1):
            count = 4
        s = [bits.read(5 if res > 16 else 4)]
        for _ in range(count - 1):
            s.append(s[-1] + bits.rice(0))
        # The encoder caps parameters at 15 up to 16 bits and at 31 above; a
        # parameter beyond that is out of range.
        smax = 31 if res > 16 else 15
        for v in s:
            if v < 0 or v > smax:
                raise StreamError("Rice parameter %d out of range 0..%d" % (v, smax))
        shift = bits.read(4) + 1 if bits.read(1) else 0
        mo = cfg.max_order
        if cfg.adapt_order:
            b1 = ceil_log2(mo + 1)
            b2 = max(ceil_log2(nb >> 3), 1) if nb >= 8 else 1
            k = bits.read(min(b1, b2))
        else:
            k = mo
        if k > mo:
            raise StreamError("block order %d above the max order %d" % (k, mo))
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
        for i in range(1, k + 1):
            if not -64 <= q[i] <= 63:
                raise StreamError("quantised coefficient %d = %d out of -64..63" % (i, q[i]))
        par = [0] * (k + 1)
        if k >= 1:
            par[1] = gamma(q[1])
        if k >= 2:
            par[2] = -gamma(q[2])
        for m in range(3, k + 1):
            par[m] = q[m] * (1 << 14) + (1 << 13)

        e = [0] * nb
        c = min(k, nb, 3) if rf else 0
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
        for i in range(count):
            lo = i * sub + (c if i == 0 else 0)
            bits.rice_run(e, lo, (i + 1) * sub - lo, s[i])
        self.log("  normal block %d: sub-blocks %d s %s shift %d order %d q %s"
                 % (nb, count, s, shift, k, q[1:]))

        # Reconstruction.
        saved = None
        if shift:
            saved = x[p - k:p]
            for i in range(p - k, p):
                x[i] >>= shift
        self.synthesise(x, p, nb, k, par, e, rf)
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
            flen, nbytes = self.decode_frame(f, bufs)
            unit_bytes += nbytes
            if ra:
                self.unit_frame_field = self.unit_field
            for c in range(chans):
                hist[c] = bufs[c][len(bufs[c]) - mo:] if mo else []
            dec = [bufs[c][mo:mo + flen] for c in range(chans)]
            if cfg.chan_pos is not None:
                outch = [None] * chans
                for i, dst in enumerate(cfg.chan_pos):
                    outch[dst] = dec[i]
            else:
                outch = dec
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
    unknown = [o for o in opts if o not in ("--lenient", "--trace")]
    if len(args) != 2 or unknown:
        sys.stderr.write("usage: als_reference_decoder.py [--lenient] [--trace] in.als out.wav\n")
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
        sys.stderr.write("refused: the stream uses %s, which this decoder does not "
                         "support\n" % err)
        return 2
    except StreamError as err:
        sys.stderr.write("invalid stream: %s\n" % err)
        return 2
    except OSError as err:
        sys.stderr.write("cannot write %s: %s\n" % (args[1], err))
        return 3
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
