"""Pictures of whole collections of mesh files, on a Dask cluster.

    python3 -m vornix.batch SOURCE OUT [--views iso,front] [--sizes 512x512] [--workers N]
                            [--scheduler ADDRESS] [--max-memory MIB] [--timeout SECONDS] ...

SOURCE is a folder, searched recursively for STL, OBJ, PLY and 3MF files, or a list file of
paths, one a line (relative to the list's folder; blank lines and lines starting with # are
left out). Every file becomes one PNG per view and size, OUT/<path>.<view>.<W>x<H>.png, and
a row in OUT/manifest.jsonl and OUT/manifest.csv: file, size, triangles, box, bad edges,
warnings, error, seconds, peak memory.

Without --scheduler a local Dask cluster of --workers processes is started; with it the
files go to that cluster's workers, which need this package importable and the files and
OUT reachable under the same paths. Each worker keeps one renderer process that reads and
draws its files in order (drawing one while it writes the last one's pictures; with a bound,
one file at a time), so that a file past the memory bound or the time bound is stopped (the
process is made anew) and recorded as a row with its error; a bad file is a row with its
error; neither ends the batch. Pictures are written with libpng's fast setting (--png small
for the smaller files vornix-render writes; the pixels are the same).

Files go to the workers in chunks (--chunk), one Dask task each, so that the cluster's own
cost per task is paid once for several small files. A worker notes each file's row in its
journal, OUT/.vornix-batch/rows-*.jsonl, as soon as the file's pictures are in place; the
driver moves the rows into the manifest as chunks finish, and a run started later takes in
whatever rows a killed run left in the journals.

Resumable: a file whose manifest row exists (for the same size and modification time) and
whose pictures exist is skipped; a run killed midway leaves complete rows and pictures only
(pictures are written under a temporary name and renamed). Exit status: 0 when every file
has its pictures, 1 when some file has an error, 2 for bad arguments or no files.
"""

import argparse
import atexit
import csv
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

MESH_SUFFIXES = (".stl", ".obj", ".ply", ".3mf")
MANIFEST_FIELDS = ["file", "size", "triangles", "box", "bad_edges", "warnings", "error", "seconds",
                   "peak_memory_mib", "pictures", "mtime", "worker"]
VIEWS = ("iso", "front", "back", "left", "right", "top", "bottom")


# --- The collection ---------------------------------------------------------------------------

def collect(source):
    """(path, name) of every file to draw: name is the path relative to the folder or list."""
    source = os.path.abspath(source)
    if os.path.isdir(source):
        found = []
        for folder, folders, names in os.walk(source):
            folders.sort()
            for name in sorted(names):
                if name.lower().endswith(MESH_SUFFIXES):
                    path = os.path.join(folder, name)
                    found.append((path, os.path.relpath(path, source)))
        return found
    if not os.path.isfile(source):
        raise SystemExit(f"vornix.batch: {source}: no such folder or list file")
    base = os.path.dirname(source)
    found, seen = [], set()
    with open(source, encoding="utf-8") as listing:
        for line in listing:
            entry = line.strip()
            if not entry or entry.startswith("#"):
                continue
            path = os.path.normpath(os.path.join(base, entry))
            if path in seen:
                continue
            seen.add(path)
            name = os.path.relpath(path, base)
            if name.startswith(".."):
                name = path.lstrip(os.sep)
            found.append((path, name))
    return found


def picture_paths(out, name, views, sizes):
    paths = []
    for view in views:
        label = view.replace(",", "_")
        for width, height in sizes:
            paths.append(os.path.join(out, f"{name}.{label}.{width}x{height}.png"))
    return paths


def file_stamp(path):
    try:
        status = os.stat(path)
        return status.st_size, status.st_mtime_ns
    except OSError:
        return None, None


# --- The manifest ---------------------------------------------------------------------------------

def read_manifest(path):
    """The rows of a manifest, the last one per file; a line cut short by a killed run is left out."""
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            try:
                row = json.loads(line)
            except json.JSONDecodeError:
                continue
            if isinstance(row, dict) and "file" in row:
                rows[row["file"]] = row
    return rows


def csv_cells(row):
    cells = dict(row)
    cells["box"] = "" if row.get("box") is None else " ".join(f"{v:g}" for corner in row["box"] for v in corner)
    cells["warnings"] = " | ".join(row.get("warnings") or [])
    cells["pictures"] = " ".join(row.get("pictures") or [])
    cells["error"] = row.get("error") or ""
    return {key: ("" if cells.get(key) is None else cells[key]) for key in MANIFEST_FIELDS}


def write_csv(path, rows):
    temporary = path + ".tmp"
    with open(temporary, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=MANIFEST_FIELDS)
        writer.writeheader()
        for row in rows:
            writer.writerow(csv_cells(row))
    os.replace(temporary, path)


class Manifest:
    """Rows appended as files finish: JSON lines (flushed and synced, the record a resumed run
    reads) and CSV (rewritten whole at the end of a run)."""

    def __init__(self, out):
        self.jsonl = os.path.join(out, "manifest.jsonl")
        self.csv = os.path.join(out, "manifest.csv")
        self.rows = read_manifest(self.jsonl)
        # A line cut short by a killed run would glue onto the next row: start on a fresh line.
        if os.path.exists(self.jsonl) and os.path.getsize(self.jsonl) > 0:
            with open(self.jsonl, "rb") as tail:
                tail.seek(-1, os.SEEK_END)
                if tail.read(1) != b"\n":
                    with open(self.jsonl, "ab") as fix:
                        fix.write(b"\n")
        self.stream = open(self.jsonl, "a", encoding="utf-8")

    def add(self, row):
        self.add_all([row])

    def add_all(self, rows):
        for row in rows:
            self.rows[row["file"]] = row
            self.stream.write(json.dumps(row) + "\n")
        self.stream.flush()
        os.fsync(self.stream.fileno())

    def close(self, order):
        self.stream.close()
        write_csv(self.csv, [self.rows[name] for name in order if name in self.rows])


JOURNAL_FOLDER = ".vornix-batch"


def journal_files(out):
    folder = os.path.join(out, JOURNAL_FOLDER)
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return []
    return [os.path.join(folder, name) for name in names if name.startswith("rows-") and name.endswith(".jsonl")]


def read_journals(out):
    """The rows the workers noted, the last one per file."""
    rows = {}
    for path in journal_files(out):
        rows.update(read_manifest(path))
    return rows


class Journal:
    """A worker's rows, one line each, written when a file's pictures are in place, so that a
    driver killed before it took the rows of a chunk does not have the finished files drawn
    again. Written through at once (a killed process loses nothing written), not synced: after
    a crash of the machine a lost line only means the file is drawn again."""

    def __init__(self):
        self.path = None
        self.stream = None

    def add(self, out, row):
        path = os.path.join(out, JOURNAL_FOLDER, f"rows-{socket.gethostname()}-{os.getpid()}.jsonl")
        if path != self.path:
            if self.stream is not None:
                self.stream.close()
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.stream = open(path, "a", encoding="utf-8")
            self.path = path
        self.stream.write(json.dumps(row) + "\n")
        self.stream.flush()


_journal = Journal()


def remove_journals(out):
    for path in journal_files(out):
        try:
            os.remove(path)
        except OSError:
            pass
    try:
        os.rmdir(os.path.join(out, JOURNAL_FOLDER))
    except OSError:
        pass


def done_already(row, stamp, pictures):
    if row is None or (row.get("size"), row.get("mtime")) != stamp:
        return False
    if row.get("error"):
        return True  # the file's outcome is recorded; --retry-errors tries it again
    return all(os.path.exists(p) for p in pictures)


# --- The renderer process of a worker ----------------------------------------------------------------

def _status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def serve():
    """The renderer process: jobs as JSON lines on standard input, rows on standard output, in
    the order of the jobs. While one file's pictures are compressed and written, on a thread of
    their own, the next file is read and drawn; its row goes out only when its pictures are in
    place."""
    import queue
    import warnings

    import vornix

    replies = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)  # anything else printed goes to standard error, not into the replies
    # While one file's pictures are written, at most one more file waits with its pictures, and
    # the file being drawn waits for that place: pictures of three files at most are held.
    written = queue.Queue(maxsize=1)

    def write():
        while (item := written.get()) is not None:
            row, pictures, fast, start = item
            try:
                for picture, target in pictures:
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    temporary = target + ".part.png"
                    picture.save(temporary, fast=fast)
                    os.replace(temporary, target)
                    row["pictures"].append(target)
            except Exception as error:  # noqa: BLE001 - every failure is the file's row
                row["error"] = str(error) or type(error).__name__
            row["seconds"] = round(time.perf_counter() - start, 4)
            row["peak_memory_mib"] = round(_status_kib("self", "VmHWM") / 1024.0, 1)
            try:
                replies.write(json.dumps(row) + "\n")
                replies.flush()
            except OSError:
                os._exit(1)  # the worker that reads the replies is gone

    writer = threading.Thread(target=write)
    writer.start()
    renderers = {}
    try:
        for line in sys.stdin:
            job = json.loads(line)
            # Renderers are made once per size and kept; making one is not the file's time.
            for _, (width, height), _ in job["pictures"]:
                if (width, height) not in renderers:
                    try:
                        renderers[(width, height)] = vornix.Renderer(width, height, samples=job.get("samples"))
                    except Exception:  # noqa: BLE001 - reported with the file below
                        pass
            start = time.perf_counter()
            try:
                with open("/proc/self/clear_refs", "w") as clear:
                    clear.write("5")  # the peak restarts from what is in use now
            except OSError:
                pass
            row = {"triangles": None, "box": None, "bad_edges": None, "warnings": [], "error": None, "pictures": []}
            pictures = []
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", vornix.ReaderWarning)
                    mesh = vornix.read(job["path"], state=job["state"], units=job.get("units"))
                row["warnings"] = list(mesh.warnings)
                row["triangles"] = mesh.triangle_count
                box = mesh.box
                row["box"] = None if box is None else box.tolist()
                row["bad_edges"] = mesh.bad_edges
                for view, (width, height), target in job["pictures"]:
                    key = (width, height)
                    if key not in renderers:
                        renderers[key] = vornix.Renderer(width, height, samples=job.get("samples"))
                    pictures.append((renderers[key].render(mesh, view=_view(view), **job["options"]), target))
                del mesh
            except MemoryError:
                row["error"] = "out of memory while reading or drawing"
                pictures = []
            except Exception as error:  # noqa: BLE001 - every failure is the file's row
                row["error"] = str(error) or type(error).__name__
                pictures = []
            written.put((row, pictures, job.get("png") == "fast", start))
            del pictures
    finally:
        written.put(None)
        writer.join()


def _view(view):
    if view in VIEWS:
        return view
    return tuple(float(v) for v in view.split(","))


class RendererProcess:
    """One renderer process, kept by a worker for all its files and made anew after a file
    that passed a bound or ended it."""

    POLL_SECONDS = 0.02

    def __init__(self, command=None):
        self.command = command or [sys.executable, "-m", "vornix.batch", "--serve"]
        self.process = None
        self.lock = threading.Lock()
        atexit.register(self.close)

    def close(self):
        """Ends the process when the worker ends: it reads its end of input and exits."""
        if self.process is not None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.stop()

    def start(self):
        # A Dask worker runs with MALLOC_TRIM_THRESHOLD_ set (its nanny's pre-spawn
        # environment), which makes glibc hand every large block back to the system at once:
        # in the renderer, which takes and frees picture- and mesh-sized buffers for every file,
        # that doubles the time per file in page faults. The renderer keeps glibc's own policy.
        environment = {key: value for key, value in os.environ.items() if key != "MALLOC_TRIM_THRESHOLD_"}
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1, env=environment)
        # Each process has its own list, so that a stopped one's last words land nowhere else.
        self.replies = []
        self.arrived = threading.Event()
        threading.Thread(target=self._read, args=(self.process, self.replies, self.arrived), daemon=True).start()

    @staticmethod
    def _read(process, replies, arrived):
        for line in process.stdout:
            replies.append(line)
            arrived.set()
        replies.append(None)
        arrived.set()

    def stop(self):
        if self.process is not None:
            try:
                self.process.kill()
            except OSError:
                pass
            self.process.wait()
            self.process = None

    def run(self, jobs, max_memory_mib, timeout, done):
        """Runs the jobs in order and calls done(index, result) for each as it finishes.

        Without bounds the next file is sent before the last one's row is back, so that the
        process draws one file while it writes the other's pictures. With a bound one file at a
        time is in the process, so that its time and memory are its own."""
        bounded = bool(max_memory_mib or timeout)
        with self.lock:
            finished = sent = 0
            single = bounded
            while finished < len(jobs):
                if self.process is None or self.process.poll() is not None:
                    self.start()
                    sent = finished
                while sent < len(jobs) and sent - finished < (1 if single else 2):
                    try:
                        self.process.stdin.write(json.dumps(jobs[sent]) + "\n")
                        self.process.stdin.flush()
                    except OSError:
                        pass  # the process ended: its reader reports that next
                    sent += 1
                result, ended = self._await(max_memory_mib, timeout, bounded)
                if ended and sent - finished > 1:
                    # Which of the files in the process ended it: each again, one at a time.
                    single = True
                    continue
                done(finished, result)
                finished += 1
                single = bounded

    def _await(self, max_memory_mib, timeout, bounded):
        """The next reply as (row, ended): ended is true when the process was stopped or
        ended."""
        baseline = _status_kib(self.process.pid, "VmRSS") if max_memory_mib else 0
        start = time.perf_counter()
        peak = 0
        while not self.replies:
            # Wakes as soon as the reply is there (or the process ended); with bounds it
            # also looks at them now and then.
            self.arrived.wait(self.POLL_SECONDS if bounded else None)
            self.arrived.clear()
            if self.replies or not bounded:
                continue
            rss = _status_kib(self.process.pid, "VmRSS")
            peak = max(peak, rss)
            elapsed = time.perf_counter() - start
            if max_memory_mib and rss - baseline > max_memory_mib * 1024:
                self.stop()
                return {"error": f"stopped: needed more than the memory bound of {max_memory_mib:g} MiB "
                                 f"(at {rss / 1024.0:.0f} MiB)", "seconds": round(elapsed, 4),
                        "peak_memory_mib": round(peak / 1024.0, 1)}, True
            if timeout and elapsed > timeout:
                self.stop()
                return {"error": f"stopped: took longer than the time bound of {timeout:g} s",
                        "seconds": round(elapsed, 4), "peak_memory_mib": round(peak / 1024.0, 1)}, True
        reply = self.replies.pop(0)
        if reply is None:
            code = self.process.wait()
            try:
                self.process.stdin.close()
            except OSError:
                pass  # what was sent after the end goes nowhere
            self.process = None
            how = f"signal {-code}" if code < 0 else f"exit code {code}"
            return {"error": f"the renderer process ended ({how}) on this file",
                    "seconds": round(time.perf_counter() - start, 4),
                    "peak_memory_mib": round(peak / 1024.0, 1) if bounded else None}, True
        return json.loads(reply), False


_renderer_process = RendererProcess()


def render_files(chunk, settings):
    """A task on a worker: the rows of a chunk of files (path, name, pictures), each noted in
    the worker's journal under OUT as soon as it is done. Never raises for a bad file."""
    rows, jobs, places = [], [], []
    out = settings.get("out")
    for path, name, pictures in chunk:
        size, mtime = file_stamp(path)
        row = {"file": name, "size": size, "mtime": mtime, "worker": os.getpid()}
        rows.append(row)
        if size is None:
            row.update(error=f"{path}: cannot open: no such file", triangles=None, box=None, bad_edges=None,
                       warnings=[], seconds=0.0, peak_memory_mib=None, pictures=[])
            if out:
                _journal.add(out, row)
            continue
        jobs.append({"path": path, "state": settings["state"], "units": settings["units"],
                     "samples": settings["samples"], "options": settings["options"], "pictures": pictures,
                     "png": settings.get("png", "small")})
        places.append(len(rows) - 1)

    def done(index, result):
        for key in ("triangles", "box", "bad_edges", "warnings", "pictures"):
            result.setdefault(key, [] if key in ("warnings", "pictures") else None)
        row = rows[places[index]]
        row.update(result)
        if out:
            _journal.add(out, row)

    if jobs:
        _renderer_process.run(jobs, settings.get("max_memory_mib"), settings.get("timeout"), done)
    return rows


def render_file(path, name, pictures, settings):
    """The row of one file (render_files of a chunk of one)."""
    return render_files([(path, name, pictures)], settings)[0]


def chunks(todo, workers, size=None):
    """The files in chunks of `size` files, or by default of up to 16 files and 32 MiB, and
    small enough that every worker gets several chunks (a worker that finishes early takes
    the next one)."""
    if size is None:
        size = max(1, min(16, len(todo) // (4 * max(1, workers))))
        limit = 32 << 20
    else:
        limit = None
    chunk, held = [], 0
    for item in todo:
        bytes_ = file_stamp(item[0])[0] or 0
        if chunk and (len(chunk) >= size or (limit is not None and held + bytes_ > limit)):
            yield chunk
            chunk, held = [], 0
        chunk.append(item)
        held += bytes_
    if chunk:
        yield chunk


# --- The driver -----------------------------------------------------------------------------------------

def parse_size(text):
    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not WIDTHxHEIGHT") from None
    if not (1 <= width <= 16384 and 1 <= height <= 16384):
        raise argparse.ArgumentTypeError(f"'{text}': sizes lie between 1 and 16384")
    return width, height


def parse_view(text):
    if text in VIEWS:
        return text
    try:
        x, y, z = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is no view ({', '.join(VIEWS)}) nor a direction X,Y,Z") from None
    if x == y == z == 0:
        raise argparse.ArgumentTypeError("a view direction must not be 0,0,0")
    return text


def arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m vornix.batch",
                                     description="Renders every mesh file of a folder or list to PNG pictures, "
                                                 "with a manifest, on a local or remote Dask cluster.")
    parser.add_argument("source", help="folder (searched recursively) or list file of mesh paths")
    parser.add_argument("out", help="folder for the pictures and the manifest")
    parser.add_argument("--views", default="iso",
                        help="views, comma separated: iso, front, back, left, right, top, bottom; or "
                             "directions X,Y,Z from the model to the eye, separated by ';' (default iso)")
    parser.add_argument("--sizes", default="512x512", help="picture sizes WIDTHxHEIGHT, comma separated")
    parser.add_argument("--workers", type=int, default=max(1, min(4, os.cpu_count() or 1)),
                        help="worker processes of the local cluster (default: cores, at most 4)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (tcp://host:8786); else a local cluster")
    parser.add_argument("--max-memory", type=float, default=0, metavar="MIB",
                        help="stop a file that needs more memory than this beyond the renderer's own (0: no bound)")
    parser.add_argument("--timeout", type=float, default=0, metavar="SECONDS",
                        help="stop a file that takes longer (0: no bound)")
    parser.add_argument("--state", choices=["objects", "compact"], default="objects")
    parser.add_argument("--units", type=float, help="internal units per millimetre")
    parser.add_argument("--samples", type=int, help="multisampling (default: as vornix-render chooses)")
    parser.add_argument("--up", default="z", choices=["x", "y", "z", "-x", "-y", "-z"])
    parser.add_argument("--normals", default="smooth", choices=["flat", "smooth", "cached"])
    parser.add_argument("--crease", type=float, default=15.0)
    parser.add_argument("--no-colors", action="store_true")
    parser.add_argument("--wireframe", action="store_true")
    parser.add_argument("--bad-edges", action="store_true")
    parser.add_argument("--ortho", action="store_true")
    parser.add_argument("--chunk", type=int, metavar="FILES",
                        help="files per Dask task (default: up to 16 and 32 MiB of files, several chunks a worker)")
    parser.add_argument("--png", choices=["fast", "small"], default="fast",
                        help="PNG compression: fast (default; files about half again as large) or small "
                             "(as vornix-render writes them); the pixels are the same")
    parser.add_argument("--retry-errors", action="store_true", help="try files whose row holds an error again")
    parser.add_argument("--progress", choices=["auto", "on", "off"], default="auto",
                        help="progress bar on standard error (auto: when it is a terminal)")
    args = parser.parse_args(argv)
    try:
        parts = args.views.split(",")
        views = (args.views.split(";") if ";" in args.views
                 else parts if all(p.strip() in VIEWS for p in parts) else [args.views])
        args.views = [parse_view(v.strip()) for v in views if v.strip()]
        args.sizes = [parse_size(s.strip()) for s in args.sizes.split(",") if s.strip()]
    except argparse.ArgumentTypeError as error:
        parser.error(str(error))
    if not args.views or not args.sizes:
        parser.error("give at least one view and one size")
    if args.workers < 1:
        parser.error("--workers must be 1 or more")
    if args.chunk is not None and args.chunk < 1:
        parser.error("--chunk must be 1 or more")
    return args


def make_client(args):
    import logging

    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    import dask

    # The local cluster's housekeeping at a slower pace: by default its processes wake 50 times
    # a second to watch their event loops and the worker samples its own stack 100 times a
    # second, a tenth of a core that the renderers would rather have.
    dask.config.set({"distributed.worker.profile.enabled": False, "distributed.admin.tick.interval": "500ms",
                     "distributed.admin.system-monitor.interval": "2s",
                     "distributed.worker.memory.monitor-interval": "500ms"})
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None,
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv == ["--serve"]:
        serve()
        return 0
    args = arguments(argv)
    files = collect(args.source)
    if not files:
        print(f"vornix.batch: {args.source}: no STL, OBJ, PLY or 3MF files", file=sys.stderr)
        return 2
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    manifest = Manifest(out)
    # Rows that a killed run's workers noted but its driver never took.
    for name, row in read_journals(out).items():
        if manifest.rows.get(name) != row:
            manifest.add(row)
    remove_journals(out)
    todo = []
    for path, name in files:
        pictures = picture_paths(out, name, args.views, args.sizes)
        row = manifest.rows.get(name)
        if args.retry_errors and row is not None and row.get("error"):
            row = None
        if not done_already(row, file_stamp(path), pictures):
            jobs = [(view, size, target) for (view, size), target in
                    zip([(v, s) for v in args.views for s in args.sizes], pictures)]
            todo.append((path, name, jobs))
    settings = {"state": args.state, "units": args.units, "samples": args.samples, "png": args.png, "out": out,
                "max_memory_mib": args.max_memory, "timeout": args.timeout,
                "options": {"up": args.up, "normals": args.normals, "crease": args.crease,
                            "colors": not args.no_colors, "wireframe": args.wireframe, "bad_edges": args.bad_edges,
                            "ortho": args.ortho}}
    skipped = len(files) - len(todo)
    failed = 0
    show = args.progress == "on" or (args.progress == "auto" and sys.stderr.isatty())
    print(f"vornix.batch: {len(files)} files, {skipped} done already, {len(todo)} to draw", file=sys.stderr)
    if todo:
        from distributed import as_completed

        client, cluster = make_client(args)
        workers = args.workers if cluster is not None else max(1, len(client.scheduler_info().get("workers", {})))
        bar = None
        if show:
            from tqdm import tqdm
            bar = tqdm(total=len(todo), unit="file", file=sys.stderr)
        try:
            futures = {client.submit(render_files, chunk, settings, pure=False): chunk
                       for chunk in chunks(todo, workers, args.chunk)}
            for future in as_completed(futures):
                try:
                    rows = future.result()
                except Exception as error:  # noqa: BLE001 - a lost worker is the row of each file not done
                    noted = read_journals(out)
                    rows = [noted.get(name) or {"file": name, "error": f"the worker failed: {error}", "pictures": []}
                            for _, name, _ in futures[future]]
                manifest.add_all(rows)
                for row in rows:
                    if row.get("error"):
                        failed += 1
                        if bar is not None:
                            bar.write(f"vornix.batch: {row['error']}")
                        else:
                            print(f"vornix.batch: {row['error']}", file=sys.stderr)
                if bar is not None:
                    bar.update(len(rows))
        finally:
            if bar is not None:
                bar.close()
            client.close()
            if cluster is not None:
                cluster.close()
    manifest.close([name for _, name in files])
    remove_journals(out)  # every row they hold is in the manifest now
    errors = sum(1 for _, name in files if manifest.rows.get(name, {}).get("error"))
    print(f"vornix.batch: {len(todo) - failed} drawn, {failed} failed in this run, {skipped} done already; "
          f"{errors} of {len(files)} files with errors; manifest {manifest.csv}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # Run from the package's module, so that workers find render_files by its name.
    from vornix import batch

    sys.exit(batch.main())
