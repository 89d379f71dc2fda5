"""python -m tessaro.archive SRC DST: archives a directory tree.

Every file under SRC the audio analysis accepts as a sound file (WAVE,
AIFF, Wave64, RF64) is compressed to DST/<path>.als (or .mp4 with --mp4),
decoded again and compared with the source before it counts as verified;
every other file is copied to DST/<path> and compared. The tasks run on Dask:
a local cluster by default (--workers N), an existing scheduler with
--scheduler ADDRESS.

The manifest DST/tessaro-manifest.jsonl gets one JSON line per file as it is
done: path, source_size, sha256 (of the source), output, output_size,
status ("verified", "copied" or "failed") and, for a failure, error. Lines
are only appended (a line cut short by an interruption is ignored), so a run
can be stopped at any time and started again: files whose last line says
verified or copied, whose source still has that size and whose output is
there are skipped. A failure is recorded and the other files go on. Sources
are only opened for reading; outputs are written under temporary names and
renamed when they are verified.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

MANIFEST = "tessaro-manifest.jsonl"
DONE = ("verified", "copied")
_CHUNK = 1 << 20


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(_CHUNK), b""):
            digest.update(block)
    return digest.hexdigest()


def _temporary_beside(final):
    folder, name = os.path.split(final)
    fd, temp = tempfile.mkstemp(prefix="." + name + ".", suffix=".tessaro-archive", dir=folder)
    os.close(fd)
    os.unlink(temp)   # the library and the copy create it themselves
    return temp


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def process_file(src_root, dst_root, rel, options):
    """Archives one file; returns its manifest record. Never raises."""
    import tessaro

    source = os.path.join(src_root, rel)
    record = {"path": rel, "source_size": None, "sha256": None, "output": None, "output_size": None,
              "status": "failed"}
    temps = []
    try:
        record["source_size"] = os.path.getsize(source)
        record["sha256"] = sha256_of(source)
        try:
            tessaro.analyse(source)
            sound = True
        except tessaro.Error:
            sound = False
        suffix = ".mp4" if options.get("mp4") else ".als"
        output_rel = rel + suffix if sound else rel
        final = os.path.join(dst_root, output_rel)
        os.makedirs(os.path.dirname(final) or ".", exist_ok=True)
        packed = _temporary_beside(final)
        temps.append(packed)
        if sound:
            tessaro.compress_file(source, packed, **options)
            decoded = _temporary_beside(final)
            temps.append(decoded)
            tessaro.decompress_file(packed, decoded)
            same = sha256_of(decoded) == record["sha256"]
            _remove(decoded)
            if not same:
                raise RuntimeError("the decoded file differs from the source")
        else:
            with open(source, "rb") as f, open(packed, "xb") as out:
                shutil.copyfileobj(f, out, _CHUNK)
            if sha256_of(packed) != record["sha256"]:
                raise RuntimeError("the copy differs from the source")
        os.replace(packed, final)
        temps.remove(packed)
        record.update(output=output_rel, output_size=os.path.getsize(final),
                      status="verified" if sound else "copied")
    except Exception as e:  # a failure of this file only
        record["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        for temp in temps:
            _remove(temp)
    return record


def read_manifest(path):
    """The last record of every path; lines that do not parse (one cut short
    by an interruption) are ignored."""
    records = {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                    records[record["path"]] = record
                except (ValueError, KeyError, TypeError):
                    continue
    except FileNotFoundError:
        pass
    return records


def walk(src_root, dst_root):
    """Relative paths of the files under src_root (sorted), leaving out
    dst_root when it lies inside."""
    dst_real = os.path.realpath(dst_root)
    found = []
    for folder, dirs, files in os.walk(src_root):
        dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(folder, d)) != dst_real)
        for name in sorted(files):
            full = os.path.join(folder, name)
            if os.path.isfile(full) or os.path.islink(full):
                found.append(os.path.relpath(full, src_root))
    return found


def pending(src_root, dst_root, records):
    out = []
    for rel in walk(src_root, dst_root):
        r = records.get(rel)
        if r and r.get("status") in DONE and r.get("output") and \
                os.path.exists(os.path.join(dst_root, r["output"])):
            try:
                if os.path.getsize(os.path.join(src_root, rel)) == r.get("source_size"):
                    continue
            except OSError:
                pass
        out.append(rel)
    return out


class _Manifest:
    """Appends records, each line written whole and flushed to disk."""

    def __init__(self, path):
        self.path = path
        self._repair()
        self.f = open(path, "a", encoding="utf-8")

    def _repair(self):
        # A line cut short by an interruption gets its line end, so the next
        # record starts on a line of its own.
        try:
            with open(self.path, "rb+") as f:
                f.seek(0, os.SEEK_END)
                if f.tell() > 0:
                    f.seek(-1, os.SEEK_END)
                    if f.read(1) != b"\n":
                        f.write(b"\n")
        except FileNotFoundError:
            pass

    def add(self, record):
        self.f.write(json.dumps(record, sort_keys=True) + "\n")
        self.f.flush()
        os.fsync(self.f.fileno())

    def close(self):
        self.f.close()


def run(src_root, dst_root, client, options=None, max_files=None, log=None):
    """Archives src_root into dst_root on the Dask `client`. Returns the
    counts of the statuses of the files processed in this run."""
    from distributed import as_completed

    options = dict(options or {})
    os.makedirs(dst_root, exist_ok=True)
    manifest_path = os.path.join(dst_root, MANIFEST)
    todo = pending(src_root, dst_root, read_manifest(manifest_path))
    if max_files is not None:
        todo = todo[:max_files]
    counts = {"verified": 0, "copied": 0, "failed": 0}
    manifest = _Manifest(manifest_path)
    futures = client.map(process_file, [src_root] * len(todo), [dst_root] * len(todo), todo,
                         [options] * len(todo), pure=False)
    try:
        for future in as_completed(futures):
            record = future.result()
            manifest.add(record)
            counts[record["status"]] += 1
            if log:
                log("%-8s %s%s" % (record["status"], record["path"],
                                   " (" + record["error"] + ")" if "error" in record else ""))
    finally:
        for future in futures:
            future.cancel()
        manifest.close()
    return counts


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tessaro.archive", description=__doc__.split("\n\n")[0])
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=None, help="workers of the local cluster (default: cores)")
    parser.add_argument("--mp4", action="store_true", help="write MP4 files instead of bare ALS streams")
    parser.add_argument("-7", dest="preset7", action="store_true", help="the optimum compression parameter set")
    parser.add_argument("--random-access", type=int, default=None, help="random access every N tenths of a second")
    parser.add_argument("--max-files", type=int, default=None, help="process at most N files in this run")
    parser.add_argument("-q", "--quiet", action="store_true")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.src):
        parser.error("%s is not a directory" % args.src)

    from distributed import Client, LocalCluster

    options = {"mp4": args.mp4, "preset7": args.preset7}
    if args.random_access is not None:
        options["random_access"] = args.random_access
    started = time.time()
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    log = None if args.quiet else print
    try:
        counts = run(args.src, args.dst, client, options, args.max_files, log)
    except KeyboardInterrupt:
        print("interrupted; the manifest holds what was done, run again to go on", file=sys.stderr)
        return 130
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    seconds = time.time() - started
    print("%d verified, %d copied, %d failed in %.1f s; manifest %s" % (
        counts["verified"], counts["copied"], counts["failed"], seconds, os.path.join(args.dst, MANIFEST)))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
