"""tessaro's Python functions against python-soundfile on the same WAVE files,
byte-exact file round trips, and the errors."""
import os
import subprocess

import numpy as np
import pytest
import soundfile

import tessaro
from conftest import PROGRAM

RATE = 22050


def signal(frames, channels, seed=1):
    rng = np.random.default_rng(seed)
    t = np.arange(frames)[:, None] / RATE
    tone = 0.7 * np.sin(2 * np.pi * 330 * t * (1 + np.arange(channels)))
    return np.clip(tone + 0.05 * rng.standard_normal((frames, channels)), -1, 1)


FORMATS = [("PCM_U8", 1), ("PCM_16", 2), ("PCM_24", 3), ("PCM_32", 2), ("FLOAT", 2)]


@pytest.fixture(params=FORMATS, ids=["%s-%dch" % f for f in FORMATS])
def wave(request, tmp_path):
    subtype, channels = request.param
    path = tmp_path / "x.wav"
    soundfile.write(path, signal(3000, channels), RATE, subtype=subtype)
    return path, subtype


@pytest.mark.parametrize("mp4", [False, True])
def test_read_equals_soundfile(wave, mp4):
    path, subtype = wave
    packed = path.with_suffix(".mp4" if mp4 else ".als")
    tessaro.compress_file(path, packed, random_access=1, frame_length=512)
    dtypes = ["float64", "float32"] if subtype == "FLOAT" else ["float64", "float32", "int32", "int16"]
    for dtype in dtypes:
        expected, rate = soundfile.read(path, dtype=dtype, always_2d=True)
        got, got_rate = tessaro.read(packed, dtype=dtype)
        assert got_rate == rate
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected, err_msg=dtype)
        # Seeking: a window in the middle, and one counted from the end.
        part, _ = tessaro.read(packed, dtype=dtype, start=1234, stop=2345)
        np.testing.assert_array_equal(part, expected[1234:2345])
        tail, _ = tessaro.read(packed, dtype=dtype, start=-100)
        np.testing.assert_array_equal(tail, expected[-100:])
    back = path.with_name("back.wav")
    tessaro.decompress_file(packed, back)
    assert back.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("fmt,subtype", [("AIFF", "PCM_16"), ("W64", "PCM_24"), ("RF64", "PCM_16"), ("WAV", "PCM_24")])
def test_files_come_back_byte_for_byte(tmp_path, fmt, subtype):
    source = tmp_path / ("in." + fmt.lower())
    soundfile.write(source, signal(2000, 2), RATE, format=fmt, subtype=subtype)
    for name in ("out.als", "out.mp4"):
        tessaro.compress_file(source, tmp_path / name, preset7=True)
        tessaro.decompress_file(tmp_path / name, tmp_path / ("back-" + name))
        assert (tmp_path / ("back-" + name)).read_bytes() == source.read_bytes(), name
    # The same stream as the program writes.
    subprocess.run([PROGRAM, "-7", str(source), str(tmp_path / "program.als")], check=True, capture_output=True)
    assert (tmp_path / "program.als").read_bytes() == (tmp_path / "out.als").read_bytes()


@pytest.mark.parametrize("dtype,bits", [("int16", None), ("int32", 24), ("float32", None), ("float64", 16),
                                         ("int32", None), ("uint8", None)])
def test_write_reads_back(tmp_path, dtype, bits):
    data = signal(2500, 2)
    if dtype.startswith("int"):
        info = np.iinfo(dtype)
        data = np.round(data * info.max).astype(dtype)
    elif dtype == "uint8":
        data = np.round(data * 127 + 128).astype(np.uint8)
    else:
        data = data.astype(dtype)
    out = tmp_path / "w.als"
    tessaro.write(out, data, RATE, bits=bits, order=15, adaptive=True, bgmc=True, block_switching=2, ltp=True,
                  random_access=2)
    props = tessaro.info(out)
    assert props["frames"] == 2500 and props["channels"] == 2 and props["samplerate"] == RATE
    # The original is a WAVE file that soundfile reads as the data written.
    tessaro.decompress_file(out, tmp_path / "w.wav")
    kind = np.dtype(dtype).kind
    read_as = "float32" if kind == "f" and props["float"] else "float64"
    wav, _ = soundfile.read(tmp_path / "w.wav", dtype=read_as, always_2d=True)
    als, _ = tessaro.read(out, dtype=read_as)
    np.testing.assert_array_equal(als, wav)
    if kind == "f" and props["float"]:
        np.testing.assert_array_equal(als, data)
    if dtype == "int16" or (dtype == "int32" and bits is None):
        same, _ = tessaro.read(out, dtype=dtype)
        np.testing.assert_array_equal(same, data)
    # And the program decodes it to the same file.
    subprocess.run([PROGRAM, "-x", str(out), str(tmp_path / "p.wav")], check=True, capture_output=True)
    assert (tmp_path / "p.wav").read_bytes() == (tmp_path / "w.wav").read_bytes()


def test_write_mp4_by_name_and_mono(tmp_path):
    data = (signal(1000, 1)[:, 0] * 30000).astype(np.int16)
    tessaro.write(tmp_path / "m.mp4", data, 8000)
    assert tessaro.info(tmp_path / "m.mp4")["mp4"]
    got, rate = tessaro.read(tmp_path / "m.mp4", dtype="int16", always_2d=False)
    assert rate == 8000
    np.testing.assert_array_equal(got, data)


def test_errors(tmp_path):
    data = np.zeros((10, 2), dtype=np.int16)
    with pytest.raises(TypeError, match="unknown option 'orderr'"):
        tessaro.write(tmp_path / "x.als", data, RATE, orderr=3)
    with pytest.raises(tessaro.Error, match="order"):
        tessaro.write(tmp_path / "x.als", data, RATE, order=5000)
    with pytest.raises(tessaro.Error, match="RLS-LMS"):
        tessaro.write(tmp_path / "x.als", data, RATE, rls_lms=1, block_switching=2)
    with pytest.raises(ValueError):
        tessaro.read(tmp_path / "x.als", dtype="int8")
    (tmp_path / "text.als").write_bytes(b"not a stream at all")
    with pytest.raises(tessaro.Error, match="neither an ALS stream nor an MP4 file"):
        tessaro.read(tmp_path / "text.als")
    with pytest.raises(tessaro.Error, match="not supported"):
        tessaro.compress_file(tmp_path / "text.als", tmp_path / "y.als")
    with pytest.raises(tessaro.Error):
        tessaro.info(tmp_path / "missing.als")
    assert not (tmp_path / "x.als").exists() and not (tmp_path / "y.als").exists()
    # A damaged stream: an error with the library's message, and no output.
    soundfile.write(tmp_path / "d.wav", signal(4000, 2), RATE, subtype="PCM_16")
    tessaro.compress_file(tmp_path / "d.wav", tmp_path / "d.als")
    stream = (tmp_path / "d.als").read_bytes()
    (tmp_path / "d.als").write_bytes(stream[: len(stream) // 2])
    with pytest.raises(tessaro.Error, match="damaged") as caught:
        tessaro.decompress_file(tmp_path / "d.als", tmp_path / "d2.wav")
    assert caught.value.status == "damaged stream"
    assert not (tmp_path / "d2.wav").exists()
    assert sorted(os.listdir(tmp_path)) == ["d.als", "d.wav", "text.als"]
