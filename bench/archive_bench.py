#!/usr/bin/python3
"""Files per second of `python -m tessaro.archive` against the number of Dask
workers (a local cluster of worker processes, one thread each), on a
generated tree of WAVE files. Each count archives the whole tree into a
fresh destination; the table shows files per second and the speed-up over
one worker.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF -DTESSARO_PYTHON=ON
    cmake --build build-bench -j6 && cmake --install build-bench --prefix build-bench/prefix
    PYTHONPATH=build-bench/prefix/lib/python3/dist-packages bench/archive_bench.py --workers 1,2,4

Options: --files N (default 120), --seconds S per file (default 2.0),
--workers LIST, --out DIR (default bench/out/archive), -7 (the optimum
parameter set, slower coding per file).
"""
import argparse
import os
import shutil
import sys
import time

import numpy as np
import soundfile
from distributed import Client, LocalCluster

from tessaro import archive


def make_tree(root, files, seconds):
    marker = os.path.join(root, ".complete-%d-%g" % (files, seconds))
    if os.path.exists(marker):
        return
    shutil.rmtree(root, ignore_errors=True)
    rng = np.random.default_rng(1)
    rate = 44100
    frames = int(seconds * rate)
    t = np.arange(frames)[:, None] / rate
    for i in range(files):
        folder = os.path.join(root, "set%02d" % (i // 20))
        os.makedirs(folder, exist_ok=True)
        tone = 0.5 * np.sin(2 * np.pi * (110 + 7 * i) * t * np.array([1.0, 1.5]))
        data = tone + 0.02 * rng.standard_normal((frames, 2))
        soundfile.write(os.path.join(folder, "take%03d.wav" % i), data, rate, subtype="PCM_16")
    open(marker, "w").close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=120)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "out", "archive"))
    parser.add_argument("-7", dest="preset7", action="store_true")
    args = parser.parse_args()
    source = os.path.join(args.out, "data")
    make_tree(source, args.files, args.seconds)
    options = {"preset7": args.preset7}
    print("%d WAVE files of %.1f s (16-bit stereo 44.1 kHz)%s" % (args.files, args.seconds,
                                                                   ", -7" if args.preset7 else ""))
    print("%8s %10s %10s %9s" % ("workers", "seconds", "files/s", "speed-up"))
    base = None
    for workers in [int(w) for w in args.workers.split(",")]:
        dest = os.path.join(args.out, "dst-%d" % workers)
        shutil.rmtree(dest, ignore_errors=True)
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.wait_for_workers(workers)
            started = time.perf_counter()
            counts = archive.run(source, dest, client, options)
            seconds = time.perf_counter() - started
        if counts["failed"] or counts["verified"] != args.files:
            print("unexpected result: %s" % counts, file=sys.stderr)
            return 1
        rate = args.files / seconds
        base = base or rate
        print("%8d %10.2f %10.1f %8.2fx" % (workers, seconds, rate, rate / base))
        shutil.rmtree(dest, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
