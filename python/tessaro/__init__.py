"""tessaro: lossless audio in ALS streams and MP4 files, in the style of
python-soundfile.

    data, rate = tessaro.read("take.als")              # float64 in -1..1
    data, rate = tessaro.read("take.als", dtype="int32", start=44100)
    tessaro.write("copy.als", data, rate, bits=24, order=20, adaptive=True)
    tessaro.compress_file("take.wav", "take.als", preset7=True)
    tessaro.decompress_file("take.als", "back.wav")    # byte for byte

Values are scaled as soundfile scales them: int32 and int16 fill their
range (a 16-bit file's samples shifted up), float32 and float64 span -1..1
(an integer divided by 2^(bits-1)); a float file gives its floats as they
are. The encoding options carry the command line's names (order, adaptive,
bgmc, block_switching, ltp, random_access, preset7, frame_length,
independent_stereo, empty_lsb, no_crc, ra_location, mcc, two_methods,
rls_lms, float_mode, float_gain, simple_profile, threads, channel_order,
oafi, no_profile_indication); an unknown name raises TypeError. Failures of
the library raise tessaro.Error with its message.
"""

import struct

import numpy as np

from . import _tessaro

Error = _tessaro.Error
__version__ = _tessaro.version

_DTYPES = ("float64", "float32", "int32", "int16")


def info(path):
    """Properties of a compressed file: channels, samplerate, bits, float,
    frames, frame_length, random_access, file_type, mp4, crc, header_bytes,
    trailer_bytes."""
    return _tessaro.info(str(path))


def read(path, dtype="float64", start=0, stop=None, always_2d=True):
    """(data, samplerate): the frames start..stop as an array of frames x
    channels. `start` seeks (through the random-access units where the file
    has them); negative start and stop count from the end."""
    dtype = np.dtype(dtype).name
    if dtype not in _DTYPES:
        raise ValueError("dtype must be one of " + ", ".join(_DTYPES))
    frames = None
    if start < 0 or (stop is not None and stop < 0):
        frames = info(path)["frames"]
        start = max(frames + start, 0) if start < 0 else start
        stop = max(frames + stop, 0) if stop is not None and stop < 0 else stop
    mode = {"float32": "float32", "float64": "native"}.get(dtype, "int32")
    data, props = _tessaro.read(str(path), int(start), -1 if stop is None else int(stop), mode)
    if dtype in ("float64", "int32", "int16") and not props["float"]:
        data = _scale_integers(data, props["bits"], dtype)
    elif dtype == "float64":
        data = data.astype(np.float64)
    elif dtype == "int16":
        data = (data >> 16).astype(np.int16)
    if not always_2d and data.shape[1] == 1:
        data = data[:, 0]
    return data, props["samplerate"]


def _scale_integers(native, bits, dtype):
    if dtype == "float64":
        return native.astype(np.float64) / float(1 << (bits - 1))
    full = native.astype(np.int32) << np.int32(32 - bits) if bits < 32 else native
    return full if dtype == "int32" else (full >> 16).astype(np.int16)


def _wave_header(channels, rate, bits, is_float, frames):
    """A plain 44-byte WAVE header (PCM, or IEEE float)."""
    data = frames * channels * (bits // 8)
    fmt = struct.pack("<HHIIHH", 3 if is_float else 1, channels, rate, rate * channels * (bits // 8),
                      channels * (bits // 8), bits)
    return b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + \
        b"data" + struct.pack("<I", data)


def write(path, data, samplerate, bits=None, mp4=None, **options):
    """Writes `data` (frames x channels, or one dimension for mono) as a
    compressed file of a plain WAVE original: an MP4 file when `mp4` is true
    (None: when the name ends in .mp4), else a bare ALS stream.

    bits: the stored width, 8, 16, 24 or 32. Without it int16 data is stored
    in 16 bits, int32 data in 32, and float data as 32-bit float samples.
    Integer data is taken as soundfile takes it (filling its type's range, so
    int32 data written with bits=16 keeps its upper 16 bits); float data
    written to an integer width is scaled by 2^(bits-1) and clipped."""
    data = np.asarray(data)
    if data.ndim == 1:
        data = data[:, np.newaxis]
    if data.ndim != 2 or data.shape[1] < 1:
        raise ValueError("data must be frames x channels")
    kind = data.dtype.kind
    if kind not in "iuf":
        raise TypeError("data must hold integers or floats")
    if bits is None:
        bits = 32 if kind == "f" or data.dtype.itemsize >= 4 else 8 * data.dtype.itemsize
    if bits not in (8, 16, 24, 32):
        raise ValueError("bits must be 8, 16, 24 or 32")
    is_float = kind == "f" and bits == 32
    if kind == "f":
        samples = np.ascontiguousarray(data, dtype=np.float32)
    else:
        width = 8 * data.dtype.itemsize
        values = data.astype(np.int64)
        if kind == "u":
            values -= 1 << (width - 1)
        shift = width - bits
        values = values >> shift if shift > 0 else values << -shift
        samples = np.ascontiguousarray(values, dtype=np.int32)
    path = str(path)
    if mp4 is None:
        mp4 = path.lower().endswith(".mp4")
    options["mp4"] = bool(mp4)
    header = _wave_header(samples.shape[1], int(samplerate), bits, is_float, samples.shape[0])
    _tessaro.encode(path, samples, int(samplerate), bits, is_float, header, 1, options)


def compress_file(src, dst, **options):
    """Compresses the audio file `src` (WAVE, AIFF, Wave64, RF64) into `dst`
    as the tessaro25 program does: an MP4 file with mp4=True (or a .mp4 name),
    else a bare ALS stream. `dst` appears only when complete."""
    dst = str(dst)
    if "mp4" not in options:
        options["mp4"] = dst.lower().endswith(".mp4")
    _tessaro.compress_file(str(src), dst, options)


def decompress_file(src, dst):
    """Restores the original audio file of the compressed file `src` into
    `dst`, byte for byte; a damaged stream raises Error and leaves no `dst`."""
    _tessaro.decompress_file(str(src), str(dst))


def analyse(path):
    """Properties of an audio file as the compression sees it; Error when it
    is no supported sound file."""
    return _tessaro.analyse(str(path))


__all__ = ["Error", "info", "read", "write", "compress_file", "decompress_file", "analyse"]
