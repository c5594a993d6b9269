"""python3 -m vornix.batch: a collection on a local Dask cluster, killed and resumed; bounds."""

import csv
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures  # noqa: E402
from vornix import batch  # noqa: E402


def batch_command(*args):
    return [sys.executable, "-m", "vornix.batch", *map(str, args)]


def manifest_rows(out, journals=False):
    """The manifest's rows; with journals, also the rows the workers noted that the driver has
    not taken yet (the files done when a run is killed)."""
    paths = [out / "manifest.jsonl"]
    if journals:
        paths += sorted((out / ".vornix-batch").glob("rows-*.jsonl"))
    rows = []
    for path in paths:
        if not path.exists():
            continue
        for line in path.read_text().splitlines():
            try:
                rows.append(json.loads(line))
            except json.JSONDecodeError:
                pass  # a line cut short by the kill
    return rows


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    """50 files in nested folders: 48 tori, one corrupt and one empty."""
    source = tmp_path_factory.mktemp("collection")
    rng = np.random.default_rng(7)
    for i in range(48):
        folder = source / f"group{i % 3}" / ("deep" if i % 2 else "")
        folder.mkdir(parents=True, exist_ok=True)
        fixtures.write_stl(folder / f"torus{i:02}.stl", fixtures.torus_of(int(rng.integers(2000, 8000))))
    (source / "corrupt.stl").write_bytes(b"\0" * 80 + b"\x09\0\0\0" + b"\0" * 50)
    (source / "empty.stl").write_bytes(b"")
    (source / "notes.txt").write_text("not a mesh")
    return source


def test_killed_run_resumes_without_redoing_any(collection, tmp_path):
    out = tmp_path / "out"
    common = ["--workers", 2, "--views", "iso,top", "--sizes", "96x96,48x32", "--progress", "off"]
    first = subprocess.Popen(batch_command(collection, out, *common), start_new_session=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 120
        while len(manifest_rows(out, journals=True)) < 6 and first.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
    finally:
        os.killpg(first.pid, signal.SIGKILL)  # the driver, its cluster and the renderer processes
        first.wait()
    done_first = {row["file"] for row in manifest_rows(out, journals=True)}
    assert 6 <= len(done_first) < 50, "the first run was to be killed midway"

    second = subprocess.run(batch_command(collection, out, *common), capture_output=True, text=True, timeout=240)
    assert second.returncode == 1, second.stderr  # two files hold errors
    assert f"{len(done_first)} done already" in second.stderr

    rows = manifest_rows(out)
    names = [row["file"] for row in rows]
    assert len(names) == len(set(names)) == 50, "a file was drawn twice or not at all"
    by_name = {row["file"]: row for row in rows}
    assert "byte 84" in by_name["corrupt.stl"]["error"]
    assert "byte 0" in by_name["empty.stl"]["error"]
    assert "notes.txt" not in by_name
    tori = [row for name, row in by_name.items() if name.startswith("group")]
    assert len(tori) == 48
    for row in tori:
        assert row["error"] is None and row["bad_edges"] == 0 and row["triangles"] > 1000
        assert len(row["pictures"]) == 4 and all(os.path.getsize(p) > 0 for p in row["pictures"])
        assert row["seconds"] > 0 and row["peak_memory_mib"] > 0
    # The second run's files were shared by its two workers.
    assert len({row["worker"] for row in tori if row["file"] not in done_first}) == 2
    assert not list(out.rglob("*.part.png"))
    assert not (out / ".vornix-batch").exists(), "the journals' rows are in the manifest"
    with open(out / "manifest.csv", newline="") as table:
        csv_rows = list(csv.DictReader(table))
    assert len(csv_rows) == 50 and set(csv_rows[0]) >= {"file", "size", "triangles", "box", "bad_edges", "warnings",
                                                        "error", "seconds", "peak_memory_mib"}

    # A third run finds everything done and starts no cluster.
    third = subprocess.run(batch_command(collection, out, *common), capture_output=True, text=True, timeout=60)
    assert "50 done already, 0 to draw" in third.stderr and third.returncode == 1


def test_rows_left_in_a_journal_are_taken_in(tmp_path):
    """A driver killed after its worker noted a file but before it took the row: the next run
    takes the row from the journal and does not draw the file again."""
    source, out = tmp_path / "source", tmp_path / "out"
    source.mkdir()
    for name in ("a.stl", "b.stl"):
        fixtures.write_stl(source / name, fixtures.torus_of(500))
    common = ["--workers", 1, "--sizes", "32x32", "--progress", "off"]
    first = subprocess.run(batch_command(source, out, *common), capture_output=True, text=True, timeout=120)
    assert first.returncode == 0, first.stderr
    rows = manifest_rows(out)
    # As the kill leaves it: b's row only in a worker's journal.
    (out / "manifest.jsonl").write_text(json.dumps(rows[0]) + "\n")
    (out / ".vornix-batch").mkdir()
    (out / ".vornix-batch" / "rows-host-1.jsonl").write_text(json.dumps(rows[1]) + "\n" + '{"file": "cut sh')
    second = subprocess.run(batch_command(source, out, *common), capture_output=True, text=True, timeout=60)
    assert second.returncode == 0 and "2 done already, 0 to draw" in second.stderr, second.stderr
    assert sorted(row["file"] for row in manifest_rows(out)) == ["a.stl", "b.stl"]
    assert not (out / ".vornix-batch").exists()


@pytest.mark.parametrize("sizes, workers, chunk, expected", [
    pytest.param([1] * 100, 1, None, [16] * 6 + [4], id="small files: 16 a chunk"),
    pytest.param([1] * 20, 2, None, [2] * 10, id="few files: several chunks a worker"),
    pytest.param([1] * 3, 4, None, [1] * 3, id="fewer files than workers"),
    pytest.param([20 << 20] * 3 + [1] * 40, 1, None, [1, 1, 10, 10, 10, 10, 1],
                 id="32 MiB at most, a file at least"),
    pytest.param([1] * 7, 1, 3, [3, 3, 1], id="--chunk"),
    pytest.param([50 << 20] * 2, 1, 5, [2], id="--chunk keeps to its count"),
])
def test_chunks(tmp_path, sizes, workers, chunk, expected):
    todo = []
    for i, size in enumerate(sizes):
        path = tmp_path / f"{i}.stl"
        with open(path, "wb") as f:
            f.truncate(size)
        todo.append((str(path), path.name, []))
    made = list(batch.chunks(todo, workers, chunk))
    assert [len(c) for c in made] == expected
    assert [item for c in made for item in c] == todo


FAKE_RENDERER = """
import json, os, sys, time
for line in sys.stdin:
    job = json.loads(line)
    if "crash" in job["path"]:
        os._exit(3)
    time.sleep(0.01)
    print(json.dumps({"error": None, "pictures": [], "seen": job["path"]}), flush=True)
"""


def test_a_file_that_ends_the_renderer_is_its_own_row(tmp_path):
    """Two files are in the renderer process at once; when it ends, the file that ended it is
    found by trying each again alone, and the others are drawn."""
    script = tmp_path / "fake_renderer.py"
    script.write_text(FAKE_RENDERER)
    process = batch.RendererProcess([sys.executable, str(script)])
    names = ["a", "crash1", "b", "c", "crash2", "crash3", "d"]
    results = {}
    try:
        for bounds in ((0, 0), (0, 30)):  # pipelined, and one file at a time
            results.clear()
            process.run([{"path": name} for name in names], *bounds,
                        lambda index, result: results.setdefault(names[index], result))
            assert list(results) == names
            for name, row in results.items():
                if name.startswith("crash"):
                    assert row["error"] == "the renderer process ended (exit code 3) on this file", name
                else:
                    assert row["error"] is None and row["seen"] == name, name
    finally:
        process.close()


def test_list_file_names_files_and_missing_ones(collection, tmp_path):
    listing = tmp_path / "list.txt"
    listing.write_text(f"# two meshes and one that is not there\n{collection}/group0/torus00.stl\n\n"
                       f"{collection}/group0/torus00.stl\nmissing.stl\n")
    found = batch.collect(listing)
    assert [name for _, name in found] == [str(collection / "group0/torus00.stl").lstrip("/"), "missing.stl"]
    row = batch.render_file(found[1][0], found[1][1], [], {})
    assert "cannot open" in row["error"]
    assert subprocess.run(batch_command(tmp_path / "nothing", tmp_path / "o"), capture_output=True).returncode != 0


def test_bounds_stop_a_file_and_the_worker_goes_on(tmp_path):
    big, small = tmp_path / "big.stl", tmp_path / "small.stl"
    fixtures.write_stl(big, fixtures.torus_of(400_000))
    fixtures.write_stl(small, fixtures.torus_of(2_000))
    settings = {"state": "objects", "units": None, "samples": 0, "options": {}, "max_memory_mib": 0, "timeout": 0}

    def draw(path, **bounds):
        target = str(tmp_path / f"{path.name}.png")
        return batch.render_file(str(path), path.name, [("iso", (64, 64), target)], {**settings, **bounds})

    assert draw(small)["error"] is None
    over_memory = draw(big, max_memory_mib=10)
    assert "memory bound of 10 MiB" in over_memory["error"]
    assert draw(small)["error"] is None
    over_time = draw(big, timeout=0.05)
    assert "time bound of 0.05 s" in over_time["error"]
    row = draw(small)
    assert row["error"] is None and row["triangles"] > 1000 and os.path.exists(row["pictures"][0])
