#!/usr/bin/env python3
"""Writes a random but valid ALS stream (core syntax) for differential decoding.

Usage: als_random_stream.py SEED out.als

The stream is built directly from random syntax elements, with constructs a
typical encoder does not write: any bs_info partition the header's level
allows, pairs that start at an odd channel under block switching, the
joint-stereo difference in either channel, independent pairs, coefficient
table 0..3 at any rate, sb_part 0 or 1, shifts with zero, constant and normal
blocks, random orders and quantised coefficients, chan_config, chan_sort, aux
data, every ra_flag with correct unit sizes, and the CRC of the samples the
stream decodes to (computed with als_reference_decoder.py). Decoding the same
stream with two decoders must give the same bytes.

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


class Maker:
    def __init__(self, seed):
        r = random.Random(seed)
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
            return
        if kind < 0.25:
            w.bits(0x60 if js_flag else 0x40, 8)
            nbytes = (res + 7) // 8
            if res <= 8:
                v = r.randint(-128, 127)
                w.bits((v + 128) & 0xFF, 8)
            else:
                v = r.randint(-(1 << (res - 1)), (1 << (res - 1)) - 1)
                w.bits(v & ((1 << (8 * nbytes)) - 1), 8 * nbytes)
            return
        w.bits(1, 1)
        w.bits(1 if js_flag else 0, 1)
        count = 1
        if self.sb_part:
            four = nb % 4 == 0 and nb >= 16 and r.random() < 0.5
            w.bits(1 if four else 0, 1)
            count = 4 if four else 1
        smax = 15 if res <= 16 else 22
        s = [r.randint(0, min(smax, res - 2))]
        for _ in range(count - 1):
            s.append(max(0, min(smax, s[-1] + r.randint(-2, 2))))
        w.bits(s[0], 5 if res > 16 else 4)
        for i in range(1, count):
            w.rice(s[i] - s[i - 1], 0)
        shift = r.choice([0, 0, 0, 1, 3, 8, 16]) if r.random() < 0.4 else 0
        if shift >= res:
            shift = 0
        if shift:
            w.bits(1, 1)
            w.bits(shift - 1, 4)
        else:
            w.bits(0, 1)
        mo = self.max_order
        if self.adapt:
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
        c = min(k, nb, 3) if rf else 0
        emax = 31 if res > 16 else 15
        if c:
            w.rice(self.residual(min(res - 4, 12)), res - 4)
        if c > 1:
            w.rice(self.residual(min(s[0] + 3, emax)), min(s[0] + 3, emax))
        if c > 2:
            w.rice(self.residual(min(s[0] + 1, emax)), min(s[0] + 1, emax))
        sub = nb // count
        for i in range(count):
            lo = i * sub + (c if i == 0 else 0)
            for _ in range(lo, (i + 1) * sub):
                w.rice(self.residual(s[i]), s[i])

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
                for bi, nb in enumerate(lengths):
                    self.block(w, nb, ra and bi == 0, False)
                c += 1
        return w.bytes()

    # -- whole stream -----------------------------------------------------------

    def header(self, crc_value, unit_sizes):
        r = random.Random(self.r.random())  # header contents do not shift the frame choices
        out = bytearray()
        out += ref.ALS_ID.to_bytes(4, "big")
        out += (44100).to_bytes(4, "big")
        out += self.samples.to_bytes(4, "big")
        out += (self.channels - 1).to_bytes(2, "big")
        out.append((1 << 5) | ((self.res // 8 - 1) << 2) | self.msb_first)
        out += (self.n - 1).to_bytes(2, "big")
        out.append(self.random_access)
        out.append((self.ra_flag << 6) | (int(self.adapt) << 5) | (self.coef_table << 3)
                   | (self.max_order >> 8))
        out.append(self.max_order & 0xFF)
        bs = {0: 0, 3: 1, 4: 2, 5: 3}[self.levels]
        out.append((bs << 6) | (self.sb_part << 4) | (self.js << 3)
                   | (int(self.chan_config) << 1) | int(self.chan_sort))
        out.append((int(self.crc) << 7) | int(self.aux))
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
    if len(argv) != 3:
        sys.stderr.write("usage: als_random_stream.py SEED out.als\n")
        return 3
    stream = Maker(int(argv[1])).make()
    with open(argv[2], "wb") as fh:
        fh.write(stream)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
