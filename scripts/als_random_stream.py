#!/usr/bin/env python3
"""Writes a random but valid ALS stream for differential decoding.

Usage: als_random_stream.py [--short-lags] [--no-freeze] SEED out.als

--short-lags keeps every LTP lag L within L + 2 <= N_b (the filter reaches
no further back than the block start); --no-freeze never emits code 257.

The stream is built directly from random syntax elements, with constructs a
typical encoder does not write: any bs_info partition the header's level
allows, pairs that start at an odd channel under block switching, the
joint-stereo difference in either channel, independent pairs, coefficient
table 0..3 at any rate, sb_part 0 or 1, shifts with zero, constant and normal
blocks, random orders and quantised coefficients, chan_config, chan_sort, aux
data, every ra_flag with correct unit sizes, and the CRC of the samples the
stream decodes to (computed with als_reference_decoder.py). Decoding the same
stream with two decoders must give the same bytes.

About one in seven streams uses the RLS-LMS cascade: one block per channel
and frame, joint-stereo and stereo-cascade pairs, whole parameter sets with
up to nine stages and updates of the divisors or step sizes alone.
A quarter of the streams code their residuals with BGMC (one to eight
sub-blocks, 8- and 9-bit parameters, escapes), using the tables of
codec/tools/bgmc_tables.cpp. A quarter of the streams of two or more channels
use multi-channel
correlation: up to five stage entries per channel block, masters in chains,
both modes, delays of either sign up to the field's maximum, entries after
zero and constant blocks, and with joint stereo the two-methods frame byte.
About a third of the streams use long-term prediction, with lags anywhere in
the lag field (8, 9 or 10 bits by sampling rate), so also at or beyond the
length of short blocks (block switching down to single samples, short last
frames). About a sixth are floating-point streams: integer parts without
prediction, then per frame random factors, shifts and parts A and B, raw or
masked-LZ coded, with dictionaries that grow, reset and freeze (code 257).

Only the Python standard library is used.
"""

import io
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import als_reference_decoder as ref  # noqa: E402


class BitWriter:
    def __init__(self):
        self.parts = []
        self.n = 0

    def bits(self, value, count):
        if count:
            assert 0 <= value < (1 << count)
            self.parts.append(format(value, "0%db" % count))
            self.n += count

    def rice(self, x, s):
        if s == 0:
            u = 2 * x if x >= 0 else -2 * x - 1
            self.parts.append("1" * u + "0")
            self.n += u + 1
            return
        m = x if x >= 0 else -x - 1
        q = m >> (s - 1)
        self.parts.append("1" * q + "0")
        self.n += q + 1
        self.bits(((1 if x >= 0 else 0) << (s - 1)) | (m & ((1 << (s - 1)) - 1)), s)

    def align(self):
        if self.n % 8:
            self.bits(0, 8 - self.n % 8)

    def bytes(self):
        self.align()
        s = "".join(self.parts)
        return int(s, 2).to_bytes(len(s) // 8, "big") if s else b""


class MlzEncoder:
    """LZW with growing code width over whole bytes, mirroring the decoder's
    dictionary; may freeze the dictionary (code 257) at a random point."""

    def __init__(self, r):
        self.r = r
        self.reset()

    def reset(self):
        self.width = 9
        self.limit = 512
        self.grow = 511
        self.next = 258
        self.frozen = False
        self.codes = {}

    def encode(self, w, data, freeze_chance):
        pos = 0
        n = len(data)
        while pos < n:
            length = 1
            code = data[pos]
            while pos + length < n and bytes(data[pos:pos + length + 1]) in self.codes:
                length += 1
                code = self.codes[bytes(data[pos:pos + length])]
            w.bits(code, self.width)
            pos += length
            if pos >= n or self.frozen:
                continue
            if self.r.random() < freeze_chance:
                w.bits(257, self.width)
                self.frozen = True
                continue
            if self.next + 1 >= self.grow:
                if self.limit > 32767:
                    w.bits(256, self.width)
                    self.reset()
                    continue
                w.bits(self.grow, self.width)
                self.limit *= 2
                self.width += 1
                self.grow = self.limit - 1
            self.codes[bytes(data[pos - length:pos + 1])] = self.next
            self.next += 1


def bgmc_encode(w, e, start, s, sx, nb, count):
    """BGMC code of the residuals e[start:nb]: arithmetic-coded symbols of all
    sub-blocks, then low bits and escapes."""
    tables = ref.bgmc_tables()
    sub = nb // count
    i = 1
    while (1 << i) < nb:
        i += 1
    big_b = min(5, max(0, (i - 3) // 2)) if i >= 3 else 0
    low, high, pending = 0, 0x3FFFF, 0
    out = []

    def emit(b):
        nonlocal pending
        out.append(str(b) + str(1 - b) * pending)
        pending = 0

    tail = []
    for j in range(count):
        sj, sxj = s[j], sx[j]
        k = sj - big_b if sj >= big_b else 0
        delta = 5 - (sj - k)
        m_sym = ref.bgmc_max_symbol(sxj) >> delta
        esc = ref.BGMC_ESCAPE[sxj][delta]
        t = (m_sym + 1) // 2
        cf = tables[sxj]
        for n in range(j * sub + (start if j == 0 else 0), (j + 1) * sub):
            x = e[n]
            m = x >> k
            u = 2 * m if m >= 0 else -2 * m - 1
            sym = (u + (1 if u >= esc else 0)) if u < m_sym else esc
            rng = high - low + 1
            high = (low + ((((cf[sym << delta] * rng) - 0x4000) & 0xFFFFFFFF) >> 14)) & 0xFFFFFFFF
            low = (low + (((cf[(sym + 1) << delta] * rng) & 0xFFFFFFFF) >> 14)) & 0xFFFFFFFF
            while True:
                if high < 0x20000:
                    emit(0)
                    low, high = 2 * low, 2 * high + 1
                elif low >= 0x20000:
                    emit(1)
                    low, high = 2 * (low - 0x20000), 2 * (high - 0x20000) + 1
                elif low >= 0x10000 and high < 0x30000:
                    pending += 1
                    low, high = 2 * (low - 0x10000), 2 * (high - 0x10000) + 1
                else:
                    break
            if m >= t:
                tail.append(("rice", x - (t << k), sj))
            elif m <= -t:
                tail.append(("rice", x + ((t - 1) << k), sj))
            elif k:
                tail.append(("bits", x & ((1 << k) - 1), k))
    pending += 1
    emit(1 if low >= 0x10000 else 0)
    code = "".join(out)
    for b in code:
        w.bits(int(b), 1)
    for kind, v, n in tail:
        if kind == "rice":
            w.rice(v, n)
        else:
            w.bits(v, n)


class Maker:
    def __init__(self, seed, short_lags=False, freeze=True):
        r = random.Random(seed)
        self.short_lags = short_lags
        self.r = r
        self.channels = r.choice([1, 2, 2, 3, 4, 5, 6])
        self.res = r.choice([8, 16, 16, 24, 32])
        self.levels = r.choice([0, 3, 4, 5, 5])
        self.n = r.choice([32, 64, 96, 128, 256, 512, 1024]) if self.levels else r.randint(1, 700)
        self.samples = r.randint(1, 4 * self.n + 3) if r.random() < 0.9 else r.randint(1, 8)
        self.max_order = r.choice([0, 1, 2, 3, 5, 10, 15, 20, 32, 40, 64])
        if r.random() < 0.05:
            self.max_order = r.choice([127, 128, 300, 1023])  # coefficient codes past 20 and 127
        self.adapt = r.random() < 0.5
        self.coef_table = r.randint(0, 3)
        self.sb_part = 1 if r.random() < 0.8 else 0
        self.js = 1 if self.channels > 1 and r.random() < 0.8 else 0
        self.chan_config = r.random() < 0.3
        self.chan_sort = self.channels > 1 and r.random() < 0.4
        self.crc = r.random() < 0.8
        self.aux = r.random() < 0.3
        self.random_access = r.choice([0, 0, 1, 2, 3])
        self.ra_flag = r.randint(0, 2)
        self.msb_first = r.randint(0, 1)
        self.rate = 44100
        self.ltp = r.random() < 0.33
        if self.ltp:
            self.rate = r.choice([44100, 48000, 96000, 192000])
        self.floating = r.random() < 0.17
        if self.floating:
            # Integer parts without prediction, so that the generator knows them.
            self.res = 24
            self.max_order = 0
            self.js = 0
            self.msb_first = 0
            self.freeze_chance = r.choice([0.0, 0.01, 0.05, 0.3]) if freeze else 0.0
            self.mlz = MlzEncoder(r)
            self.prev_acf = [0] * self.channels
            self.prev_shift = [127] * self.channels
        self.bgmc = r.random() < 0.25
        if self.bgmc and r.random() < 0.3:
            # Blocks above 1024 and 4096 samples: the wider strides of the frequency tables.
            self.n = r.choice([2048, 4096 if self.levels else 4100, 8192])
            self.samples = r.randint(1, self.n + self.n // 4)
            self.channels = min(self.channels, 2)
            self.js = min(self.js, self.channels - 1)
            self.chan_sort = self.chan_sort and self.channels > 1
        # Multi-channel correlation (with joint stereo: the two-methods frame byte).
        self.mcc = not self.floating and self.channels > 1 and r.random() < 0.25
        if self.mcc and r.random() < 0.5:
            self.rate = r.choice([44100, 96000, 192000])
        # RLS-LMS: one block per channel and frame, short streams (the reference
        # decoder's cascade is slow), parameter sets with small stage orders.
        self.rls = not self.floating and not self.mcc and r.random() < 0.15
        if self.rls:
            self.levels = 0
            self.n = r.choice([16, 32, 64, 100, 128, 256])
            self.samples = r.randint(1, 3 * self.n)
            self.rls_sent = False
            self.rls_order = 0
            self.rls_stages = 2
        self.frames = (self.samples + self.n - 1) // self.n
        self.last = self.samples - (self.frames - 1) * self.n

    # -- syntax pieces --------------------------------------------------------

    def tree(self, maxdepth):
        """Random bs_info word (bit 31 clear) and its block lengths."""
        r = self.r
        word = 0
        lengths = []

        def walk(d, j):
            nonlocal word
            if d < maxdepth and r.random() < 0.45:
                word |= 1 << (31 - (1 << d) - j)
                walk(d + 1, 2 * j)
                walk(d + 1, 2 * j + 1)
            else:
                lengths.append(self.n >> d)

        walk(0, 0)
        return word, lengths

    def write_bs_info(self, w, word):
        nbytes = 1 if self.levels <= 3 else (2 if self.levels == 4 else 4)
        w.align()
        w.bits(word >> (32 - 8 * nbytes), 8 * nbytes)

    @staticmethod
    def cut(lengths, flen):
        taken, total = [], 0
        for x in lengths:
            taken.append(x)
            total += x
            if total >= flen:
                taken[-1] -= total - flen
                return taken
        raise AssertionError("tree does not cover the frame")

    def coefficients(self, k):
        r = self.r
        for _ in range(20):
            q = [0] * (k + 1)
            for i in range(1, k + 1):
                if i <= 2:
                    q[i] = r.randint(-64, 63)
                elif i <= 6:
                    q[i] = r.randint(-12, 12)
                else:
                    q[i] = r.randint(-2, 2)
                if i >= 3 and self.coef_table != 3 and r.random() < 0.01:
                    q[i] = r.choice([-1, 1]) * r.randint(64, 300)  # beyond the 7-bit range
            par = self.parcor(q, k)
            try:
                cof = [0]
                for m in range(1, k + 1):
                    ref.parcor_step(cof, par[m], m)
                return q
            except ref.StreamError:
                continue
        return [0] * (k + 1)

    @staticmethod
    def parcor(q, k):
        par = [0] * (k + 1)
        if k >= 1:
            par[1] = ref.gamma(q[1])
        if k >= 2:
            par[2] = -ref.gamma(q[2])
        for m in range(3, k + 1):
            par[m] = q[m] * (1 << 14) + (1 << 13)
        return par

    def residual(self, s):
        r = self.r
        span = 1 << min(s + 1, 30)
        return r.randint(-span, span - 1)

    def block(self, w, nb, rf, js_flag):
        r = self.r
        res = self.res
        w.align()
        kind = r.random()
        if kind < 0.12:
            w.bits(0x20 if js_flag else 0x00, 8)
            return [0] * nb
        if kind < 0.25:
            w.bits(0x60 if js_flag else 0x40, 8)
            nbytes = (res + 7) // 8
            if res <= 8:
                v = r.randint(-128, 127)
                w.bits((v + 128) & 0xFF, 8)
            else:
                v = r.randint(-(1 << (res - 1)), (1 << (res - 1)) - 1)
                w.bits(v & ((1 << (8 * nbytes)) - 1), 8 * nbytes)
            return [v] * nb
        w.bits(1, 1)
        w.bits(1 if js_flag else 0, 1)
        if self.bgmc:
            return self.bgmc_block(w, nb, rf)
        count = 1
        if self.sb_part:
            four = nb % 4 == 0 and nb >= 16 and r.random() < 0.5
            w.bits(1 if four else 0, 1)
            count = 4 if four else 1
        smax = 15 if res <= 16 else 22
        if self.floating and self.ltp:
            smax = 18  # integer parts stay within 24 bits through the stable LTP gains
        s = [r.randint(0, min(smax, res - 2))]
        if res == 16 and count == 4 and r.random() < 0.5:
            # Parameters past 15 in a 16-bit stream, reached by the differences.
            s = [r.randint(12, 15)]
            for _ in range(3):
                s.append(min(31, s[-1] + r.randint(1, 6)))
        for _ in range(count - len(s)):
            s.append(max(0, min(smax, s[-1] + r.randint(-2, 2))))
        w.bits(s[0], 5 if res > 16 else 4)
        for i in range(1, count):
            w.rice(s[i] - s[i - 1], 0)
        return self.block_rest(w, nb, rf, count, s, None)

    def block_rest(self, w, nb, rf, count, s, sx):
        """A normal block after its parameters: shift, order, coefficients, LTP
        and residuals (Rice, or BGMC when sx is given); returns the samples of a
        float stream's integer part."""
        r = self.r
        res = self.res
        shift = r.choice([0, 0, 0, 1, 3, 8, 16]) if r.random() < 0.4 else 0
        if shift >= res or self.floating or self.rls:
            shift = 0
        if shift:
            w.bits(1, 1)
            w.bits(shift - 1, 4)
        else:
            w.bits(0, 1)
        mo = self.max_order
        if self.rls:
            k = 0  # no order and no coefficients; 10 counts as the order below
        elif self.adapt:
            b1 = ref.ceil_log2(mo + 1)
            b2 = max(ref.ceil_log2(nb >> 3), 1) if nb >= 8 else 1
            b = min(b1, b2)
            k = r.randint(0, min(mo, (1 << b) - 1))
            w.bits(k, b)
        else:
            k = mo
        q = self.coefficients(k)
        t = self.coef_table
        if t == 3:
            for i in range(1, k + 1):
                w.bits(q[i] + 64, 7)
        else:
            tab = ref.COEF_TABLES[t]
            for i in range(1, min(k, 20) + 1):
                off, par = tab[i - 1]
                w.rice(q[i] - off, par)
            for i in range(21, min(k, 127) + 1):
                w.rice(q[i] - ((i - 1) & 1), 2)
            for i in range(128, k + 1):
                w.rice(q[i], 1)
        korder = 10 if self.rls else k
        ltp = self.ltp_fields(w, nb, korder) if self.ltp else None
        e = [0] * nb
        c = min(korder, nb, 3) if rf else 0
        emax = 31 if res > 16 else 15
        if c:
            e[0] = self.residual(min(res - 4, 12))
            w.rice(e[0], res - 4)
        if c > 1:
            e[1] = self.residual(min(s[0] + 3, emax))
            w.rice(e[1], min(s[0] + 3, emax))
        if c > 2:
            e[2] = self.residual(min(s[0] + 1, emax))
            w.rice(e[2], min(s[0] + 1, emax))
        sub = nb // count
        if sx is not None:
            for i in range(count):
                for n in range(i * sub + (c if i == 0 else 0), (i + 1) * sub):
                    # Magnitudes around 2^s, now and then far beyond (escapes).
                    spread = 6 if not self.floating and r.random() < 0.03 else r.choice([-3, -1, 0, 0, 1, 2])
                    if self.floating:
                        spread = min(spread, 0)
                    e[n] = self.residual(max(0, min(s[i] + spread, 29)))
            bgmc_encode(w, e, c, s, sx, nb, count)
        else:
            for i in range(count):
                lo = i * sub + (c if i == 0 else 0)
                for n in range(lo, (i + 1) * sub):
                    e[n] = self.residual(s[i])
                    w.rice(e[n], s[i])
        if not self.floating:
            return None
        # Without prediction (max order 0) the samples are the residuals after
        # long-term synthesis.
        if ltp:
            ref.ltp_synthesise(e, nb, ltp[0], ltp[1])
        return e

    def bgmc_block(self, w, nb, rf):
        """BGMC sub-blocks and parameters (s * 16 + sx), then the rest of the block."""
        r = self.r
        res = self.res
        c0 = min(10 if self.rls else self.max_order, nb, 3) if rf and not self.adapt else 3
        if self.sb_part:
            v = r.choice([v for v in range(4) if nb % (1 << v) == 0 and nb >> v >= c0] or [0])
            w.bits(v, 2)
            count = 1 << v
        else:
            four = nb % 4 == 0 and nb >= 16 and r.random() < 0.5
            w.bits(1 if four else 0, 1)
            count = 4 if four else 1
        cmax = 255 if res <= 16 else 511
        top = min(cmax, 16 * (res - 2) + 15)
        if self.floating and self.ltp:
            top = 16 * 18 + 15  # integer parts stay within 24 bits through the stable LTP gains
        c = [r.randint(0, top)]
        for _ in range(count - 1):
            c.append(max(0, min(top, c[-1] + r.randint(-20, 20))))
        w.bits(c[0], 9 if res > 16 else 8)
        for i in range(1, count):
            w.rice(c[i] - c[i - 1], 2)
        return self.block_rest(w, nb, rf, count, [v >> 4 for v in c], [v & 15 for v in c])

    def ltp_fields(self, w, nb, k):
        """Writes a block's LTP fields; returns (lag, taps) or None."""
        r = self.r
        start = max(4, k + 1)
        if r.random() < 0.35 or (self.short_lags and start + 2 > nb):
            w.bits(0, 1)
            return None
        w.bits(1, 1)
        if self.floating or nb > 64 or r.random() < 0.8:
            sides = [r.randint(-1, 1) for _ in range(4)]
            centre = r.randint(0, 8)  # taps add up to at most 96/128: a stable filter
        else:
            sides = [r.randint(-8, 8) for _ in range(4)]
            centre = r.randint(0, 15)
        w.rice(sides[0], 1)
        w.rice(sides[1], 2)
        w.bits((1 << (centre >> 2)) - 1, centre >> 2)
        w.bits(0, 1)
        w.bits(centre & 3, 2)
        w.rice(sides[2], 2)
        w.rice(sides[3], 1)
        width = ref.ltp_lag_bits(self.rate)
        top = (1 << width) - 1
        pick = r.random()
        if pick < 0.35:
            index = r.randint(0, top)  # anywhere, mostly beyond short blocks
        elif pick < 0.7:
            index = min(top, max(0, nb + r.randint(-4, 3) - start))  # around the block length
        elif pick < 0.85:
            index = top
        else:
            index = r.randint(0, min(top, 20))
        if self.short_lags:
            index = min(index, nb - 2 - start)
        w.bits(index, width)
        taps = [8 * sides[0], 8 * sides[1], ref.LTP_CENTRE_GAINS[centre], 8 * sides[2], 8 * sides[3]]
        return index + start, taps

    def pair_blocks(self, w, lengths, ra):
        for bi, nb in enumerate(lengths):
            where = self.r.choice(["none", "left", "right"])
            self.block(w, nb, ra and bi == 0, where == "left")
            self.block(w, nb, ra and bi == 0, where == "right")

    def frame(self, f):
        r = self.r
        w = BitWriter()
        flen = self.last if f == self.frames - 1 else self.n
        ra = self.random_access != 0 and f % self.random_access == 0
        maxdepth = {0: 0, 3: 3, 4: 4, 5: 5}[self.levels]
        ys = []
        if self.rls:
            c = 0
            while c < self.channels:
                if self.js and c < self.channels - 1:
                    self.block(w, flen, ra, False)
                    self.rls_fields(w, 0)
                    self.block(w, flen, ra, False)
                    self.rls_fields(w, r.randint(0, 1))
                    c += 2
                else:
                    self.block(w, flen, ra, False)
                    self.rls_fields(w, r.randint(0, 1))
                    c += 1
            return w.bytes()
        if self.mcc:
            if self.js:
                w.bits(r.choice([0x00, 0x80]), 8)
            if not self.js or w.parts[-1] == "00000000":
                self.mcc_frame(w, flen, ra, maxdepth)
                return w.bytes()
        c = 0
        while c < self.channels:
            pair = self.js and c < self.channels - 1 and (self.levels or c % 2 == 0)
            if self.levels:
                word, lengths = self.tree(maxdepth)
                if pair and r.random() < 0.3:
                    pair = False
                    word |= 1 << 31
                self.write_bs_info(w, word)
            else:
                lengths = [self.n]
            lengths = self.cut(lengths, flen)
            if pair:
                self.pair_blocks(w, lengths, ra)
                c += 2
            else:
                values = []
                for bi, nb in enumerate(lengths):
                    values += self.block(w, nb, ra and bi == 0, False) or []
                ys.append(values)
                c += 1
        if self.floating:
            w.align()
            data = self.float_data(ys, flen, ra)
            w.bits(len(data), 32)
            for b in data:
                w.bits(b, 8)
        return w.bytes()

    def rls_fields(self, w, pjs):
        """The RLS-LMS fields after a block: the pair's joint-stereo bit and, in
        the stream's first block and now and then later, a parameter update (a
        whole set, which restarts the cascade, or the divisors or step sizes)."""
        r = self.r
        w.bits(pjs, 1)
        if self.rls_sent and r.random() > 0.1:
            w.bits(0, 1)
            return
        mask = r.choice([7, 7, 2, 4, 6]) if self.rls_sent else 7
        self.rls_sent = True
        w.bits(1, 1)
        w.bits(mask, 3)
        if mask & 1:
            self.rls_order = 2 * r.randint(0, 6)
            self.rls_stages = 2 + r.randint(0, 7)
            w.bits(self.rls_order // 2, 4)
            w.bits(self.rls_stages - 2, 3)
            for _ in range(self.rls_stages - 2):
                w.bits(r.randint(0, 16), 5)  # LMS orders 2 to 32
        if mask & 2 and self.rls_order:
            w.bits(r.randint(1, 1023), 10)
            w.bits(r.randint(1, 1023), 10)
        if mask & 4:
            for _ in range(self.rls_stages - 2):
                w.bits(r.randint(0, 31), 5)
            w.bits(r.randint(0, 7), 3)

    def mcc_frame(self, w, flen, ra, maxdepth):
        """One partition for all channels; each block of each channel carries its
        list of up to five stage entries."""
        if self.levels:
            word, lengths = self.tree(maxdepth)
            self.write_bs_info(w, word)
        else:
            lengths = [self.n]
        for bi, nb in enumerate(self.cut(lengths, flen)):
            entries = self.mcc_entries()
            for c in range(self.channels):
                self.block(w, nb, ra and bi == 0, False)
                for master, mode, codes, delay in entries[c]:
                    w.bits(0, 1)
                    w.bits(master, max(self.channels - 1, 1).bit_length())
                    if master == c:
                        continue
                    w.bits(mode - 1, 1)
                    w.rice(codes[0] - 16, 1)
                    w.rice(codes[1] - 14, 2)
                    w.rice(codes[2] - 16, 1)
                    if mode == 2:
                        for code in codes[3:]:
                            w.rice(code - 16, 1)
                        w.bits(1 if delay < 0 else 0, 1)
                        w.bits(abs(delay) - 3, ref.mcc_delay_bits(self.rate))
                w.bits(1, 1)

    def mcc_entries(self):
        """Entry lists of one block: per stage the masters follow a random order of
        the channels (a master comes earlier in it), so no stage has a cycle and
        the first channel of the order is its own master."""
        r = self.r
        chans = self.channels
        count = [r.choice([0, 0, 1, 1, 1, 2, 3, 5]) for _ in range(chans)]
        entries = [[] for _ in range(chans)]
        top = (1 << ref.mcc_delay_bits(self.rate)) + 2
        for stage in range(max(count)):
            order = list(range(chans))
            r.shuffle(order)
            for pos, c in enumerate(order):
                if stage >= count[c]:
                    continue
                master = order[r.randrange(pos)] if pos and r.random() < 0.85 else c
                mode = r.choice([1, 2])
                codes = [max(0, min(31, 16 + r.randint(-5, 5))) for _ in range(3 if mode == 1 else 6)]
                delay = r.choice([-1, 1]) * r.choice([3, 4, r.randint(3, top), top])
                entries[c].append((master, mode, codes, delay))
        return entries

    def float_data(self, ys, flen, ra):
        """The frame's difference data for integer parts ys (one list per channel)."""
        r = self.r
        if ra:
            self.prev_acf = [0] * self.channels
            self.prev_shift = [127] * self.channels
            self.mlz.reset()
        w = BitWriter()
        use_acf = r.random() < 0.5
        w.bits(int(use_acf), 1)
        for c in range(self.channels):
            y = ys[c]
            factor = 0
            if use_acf:
                if r.random() < 0.6:
                    m = r.choice([0, 0x400000, r.randrange(1 << 23)])
                    w.bits(1, 1)
                    w.bits(m, 23)
                    self.prev_acf[c] = m + 1
                else:
                    w.bits(0, 1)
                acf = self.prev_acf[c]
                factor = acf - 1 if acf else 0
            hb = r.randint(0, 3)
            w.bits(hb, 2)
            zeros = [n for n in range(flen) if y[n] == 0]
            others = [n for n in range(flen) if y[n] != 0]
            shift_changed = r.random() < 0.5
            part_a = bool(zeros) and r.random() < 0.8
            w.bits(int(shift_changed), 1)
            w.bits(int(part_a), 1)
            if shift_changed:
                w.bits(127 + r.randint(-12, 12), 8)
            if part_a:
                pool = [r.getrandbits(32) for _ in range(3)] + [0, 0x7FC00000, 0x80000000]
                words = [r.choice(pool) if r.random() < 0.8 else r.getrandbits(32) for _ in zeros]
                self.part(w, b"".join(v.to_bytes(4, "big") for v in words), words, 32)
            if hb:
                widths = [min(8 * hb, 23) if factor else min(8 * hb, 24 - abs(y[n]).bit_length())
                          for n in others]
                pool = [r.getrandbits(24) for _ in range(2)]
                diffs = [(r.choice(pool) if r.random() < 0.6 else r.getrandbits(24)) & ((1 << wd) - 1)
                         for wd in widths]
                packed = b"".join((d << (8 * ((wd + 7) // 8) - wd)).to_bytes((wd + 7) // 8, "big")
                                  for d, wd in zip(diffs, widths))
                self.part(w, packed, diffs, widths)
            w.align()
        return w.bytes()

    def part(self, w, packed, values, widths):
        """Part A or B: raw values of the given widths, or their masked-LZ code."""
        if self.r.random() < 0.6:
            w.bits(1, 1)
            self.mlz.encode(w, packed, self.freeze_chance)
        else:
            w.bits(0, 1)
            for i, v in enumerate(values):
                w.bits(v, widths if isinstance(widths, int) else widths[i])

    # -- whole stream -----------------------------------------------------------

    def header(self, crc_value, unit_sizes):
        r = random.Random(self.r.random())  # header contents do not shift the frame choices
        out = bytearray()
        out += ref.ALS_ID.to_bytes(4, "big")
        out += self.rate.to_bytes(4, "big")
        out += self.samples.to_bytes(4, "big")
        out += (self.channels - 1).to_bytes(2, "big")
        if self.floating:
            out.append((1 << 5) | (3 << 2) | 2)  # 32-bit floats, integer parts of 24 bits
        else:
            out.append((1 << 5) | ((self.res // 8 - 1) << 2) | self.msb_first)
        out += (self.n - 1).to_bytes(2, "big")
        out.append(self.random_access)
        out.append((self.ra_flag << 6) | (int(self.adapt) << 5) | (self.coef_table << 3)
                   | (int(self.ltp) << 2) | (self.max_order >> 8))
        out.append(self.max_order & 0xFF)
        bs = {0: 0, 3: 1, 4: 2, 5: 3}[self.levels]
        out.append((bs << 6) | (int(self.bgmc) << 5) | (self.sb_part << 4) | (self.js << 3) | (int(self.mcc) << 2)
                   | (int(self.chan_config) << 1) | int(self.chan_sort))
        out.append((int(self.crc) << 7) | (int(self.rls) << 6) | int(self.aux))
        if self.chan_config:
            out += (0x1234).to_bytes(2, "big")
        if self.chan_sort:
            width = max(1, (self.channels - 1).bit_length())
            w = BitWriter()
            for p in self.perm:
                w.bits(p, width)
            out += w.bytes()
        head = bytes(r.randrange(256) for _ in range(r.randint(0, 60)))
        tail = bytes(r.randrange(256) for _ in range(r.randint(0, 9)))
        out += len(head).to_bytes(4, "big") + len(tail).to_bytes(4, "big") + head + tail
        if self.crc:
            out += crc_value.to_bytes(4, "big")
        if self.random_access and self.ra_flag == 2:
            for u in unit_sizes:
                out += u.to_bytes(4, "big")
        if self.aux:
            aux = bytes(r.randrange(256) for _ in range(r.randint(0, 7)))
            out += len(aux).to_bytes(4, "big") + aux
        return bytes(out)

    def make(self):
        self.perm = list(range(self.channels))
        self.r.shuffle(self.perm)
        body = bytearray()
        unit_sizes = []
        for f in range(self.frames):
            data = self.frame(f)
            ra = self.random_access != 0 and f % self.random_access == 0
            if ra:
                unit_sizes.append(0)
                if self.ra_flag == 1:
                    body += b"\0\0\0\0"
                    field_at = len(body) - 4
            if self.random_access:
                unit_sizes[-1] += len(data)
                if self.ra_flag == 1:
                    body[field_at:field_at + 4] = unit_sizes[-1].to_bytes(4, "big")
            body += data
        state = self.r.getstate()
        stream = self.header(0, unit_sizes) + bytes(body)
        if self.crc:
            dec = ref.Decoder(stream, strict=False)
            verdict = dec.run(io.BytesIO())
            self.r.setstate(state)
            stream = self.header(verdict[1], unit_sizes) + bytes(body)
        return stream


def main(argv):
    opts = [a for a in argv[1:] if a.startswith("--")]
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 2 or any(o not in ("--short-lags", "--no-freeze") for o in opts):
        sys.stderr.write("usage: als_random_stream.py [--short-lags] [--no-freeze] SEED out.als\n")
        return 3
    stream = Maker(int(args[0]), short_lags="--short-lags" in opts,
                   freeze="--no-freeze" not in opts).make()
    with open(args[1], "wb") as fh:
        fh.write(stream)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
