"""python -m tessaro.archive on a generated tree, on a LocalCluster of two
workers: every sound file compressed and verified, other files copied, the
failures recorded, the sources untouched, and a restart after an
interrupted run."""
import hashlib
import json
import os
import signal as signals
import subprocess
import sys
import time

import numpy as np
import pytest
import soundfile
from distributed import Client, LocalCluster

import tessaro
from tessaro import archive


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        yield c


def make_tree(root):
    """A few dozen small files; returns {relative path: expected status}."""
    rng = np.random.default_rng(7)
    expected = {}
    for i in range(24):
        folder = root / ("disc%d" % (i % 3)) / ("side%d" % (i % 2))
        folder.mkdir(parents=True, exist_ok=True)
        data = rng.uniform(-0.5, 0.5, (400 + 37 * i, 1 + i % 3))
        if i % 4 == 3:
            name = folder / ("track%02d.aif" % i)
            soundfile.write(name, data, 8000, format="AIFF", subtype="PCM_16")
        else:
            name = folder / ("track%02d.wav" % i)
            soundfile.write(name, data, 8000, subtype=["PCM_16", "PCM_24", "FLOAT"][i % 3])
        expected[str(name.relative_to(root))] = "verified"
    (root / "notes.txt").write_text("liner notes\n")
    expected["notes.txt"] = "copied"
    (root / "disc0" / "cover.jpg").write_bytes(bytes(range(256)) * 4)
    expected["disc0/cover.jpg"] = "copied"
    # A WAVE file whose header is cut off: no sound file for the analysis.
    (root / "disc2" / "damaged.wav").write_bytes(b"RIFF\x24\x10\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00")
    expected["disc2/damaged.wav"] = "copied"
    os.symlink(root / "gone.wav", root / "disc1" / "dangling.wav")
    expected["disc1/dangling.wav"] = "failed"
    return expected


def snapshot(root):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            if os.path.isfile(p):
                st = os.stat(p)
                out[p] = (hashlib.sha256(open(p, "rb").read()).hexdigest(), st.st_mtime_ns, st.st_mode)
    return out


def check_archive(src, dst, expected):
    records = archive.read_manifest(dst / archive.MANIFEST)
    assert {k: r["status"] for k, r in records.items()} == expected
    for rel, r in records.items():
        if r["status"] == "failed":
            assert r["error"]
            continue
        source = src / rel
        assert r["sha256"] == hashlib.sha256(source.read_bytes()).hexdigest()
        assert r["source_size"] == source.stat().st_size
        out = dst / r["output"]
        assert r["output_size"] == out.stat().st_size
        if r["status"] == "verified":
            assert r["output"] == rel + ".als"
            tessaro.decompress_file(out, dst / "check.tmp")
            assert (dst / "check.tmp").read_bytes() == source.read_bytes(), rel
            os.unlink(dst / "check.tmp")
        else:
            assert out.read_bytes() == source.read_bytes()
    leftovers = [n for _, _, files in os.walk(dst) for n in files if "tessaro" in n and n != archive.MANIFEST]
    assert leftovers == []


def test_archive_tree_and_restart(tmp_path, client):
    src, dst = tmp_path / "src", tmp_path / "dst"
    expected = make_tree(src)
    before = snapshot(src)

    # A first run stopped after ten files, its last manifest line cut short.
    counts = archive.run(str(src), str(dst), client, max_files=10)
    assert sum(counts.values()) == 10
    done_first = archive.read_manifest(dst / archive.MANIFEST)
    with open(dst / archive.MANIFEST, "a") as f:
        f.write('{"path": "disc0/side0/tra')
    outputs = {r["output"]: (dst / r["output"]).stat().st_mtime_ns
               for r in done_first.values() if r["status"] in archive.DONE}

    counts = archive.run(str(src), str(dst), client)
    retried = sum(1 for r in done_first.values() if r["status"] == "failed")
    assert sum(counts.values()) == len(expected) - 10 + retried
    assert counts["failed"] == 1
    # What the first run had done was not done again.
    assert {o: (dst / o).stat().st_mtime_ns for o in outputs} == outputs
    check_archive(src, dst, expected)
    assert snapshot(src) == before

    # Everything done: a third run has only the failure to retry.
    assert sum(archive.run(str(src), str(dst), client).values()) == 1


def test_command_interrupted_and_run_again(tmp_path, client):
    src, dst = tmp_path / "src", tmp_path / "dst"
    expected = make_tree(src)
    env = dict(os.environ)
    command = [sys.executable, "-m", "tessaro.archive", "--workers", "2", "-q", str(src), str(dst)]
    run = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    manifest = dst / archive.MANIFEST
    deadline = time.time() + 60
    while time.time() < deadline and run.poll() is None:
        if manifest.exists() and manifest.read_text().count("\n") >= 3:
            run.send_signal(signals.SIGINT)
            break
        time.sleep(0.05)
    run.communicate(timeout=60)
    assert run.returncode in (0, 1, 130), run.returncode
    # The manifest is intact whatever the interruption cut.
    for line in manifest.read_text().splitlines():
        json.loads(line)
    archive.run(str(src), str(dst), client)
    check_archive(src, dst, expected)
    # The command, run again, finds only the failure to retry and says so.
    again = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    assert again.returncode == 1
    assert "0 verified, 0 copied, 1 failed" in again.stdout
