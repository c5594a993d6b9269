#!/usr/bin/python3
"""Pictures per second of vornix.batch beside one vornix-render process per file.

    /usr/bin/python3 bench/batch_bench.py [--build build/dev] [--small 1000] [--large 20]
                                          [--size 512x512] [--work build/batch-bench]
                                          [--table docs/benchmarks/batch.md]

Generates two collections of binary STL tori (cached in --work): --small files of 1k to 50k
triangles (log-spaced) and --large files of 1 million. Each is drawn to one picture a file
(view iso) by vornix-render run once per file, and by `python3 -m vornix.batch` with one and
with two local workers (the cluster's start counted in). Prints the table of wall time, CPU
time of all processes, pictures per second and the ratios, with the machine's load, and
writes it to --table.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
import fixtures  # noqa: E402
import numpy as np  # noqa: E402


def make_collection(folder, counts):
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, ".complete")
    if os.path.exists(stamp) and open(stamp).read() == repr(counts):
        return
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for i, triangles in enumerate(counts):
        fixtures.write_stl(os.path.join(folder, f"mesh{i:04}.stl"), fixtures.torus_of(int(triangles)))
    with open(stamp, "w") as done:
        done.write(repr(counts))


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(run):
    cpu, wall = children_cpu(), time.perf_counter()
    run()
    return time.perf_counter() - wall, children_cpu() - cpu


def process_per_file(render, folder, out, size):
    os.makedirs(out, exist_ok=True)
    files = sorted(f for f in os.listdir(folder) if f.endswith(".stl"))

    def run():
        for name in files:
            subprocess.run([render, os.path.join(folder, name), "-o", os.path.join(out, name + ".png"), "--size",
                            size, "-q"], check=True)

    return len(files), *timed(run)


def batch(python_dir, folder, out, size, workers):
    shutil.rmtree(out, ignore_errors=True)
    environment = dict(os.environ, PYTHONPATH=python_dir)
    command = ["/usr/bin/python3", "-m", "vornix.batch", folder, out, "--workers", str(workers), "--sizes", size,
               "--progress", "off"]

    def run():
        done = subprocess.run(command, env=environment, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"vornix.batch failed:\n{done.stderr}")

    files = len([f for f in os.listdir(folder) if f.endswith(".stl")])
    return files, *timed(run)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=20)
    parser.add_argument("--size", default="512x512")
    parser.add_argument("--work", default="build/batch-bench")
    parser.add_argument("--table", default="docs/benchmarks/batch.md",
                        help="where to write the table ('' to only print it)")
    args = parser.parse_args()
    render = os.path.abspath(os.path.join(args.build, "bin", "vornix-render"))
    python_dir = os.path.abspath(os.path.join(args.build, "python"))
    work = os.path.abspath(args.work)

    collections = []
    if args.small:
        counts = np.round(np.geomspace(1000, 50000, args.small)).astype(int).tolist()
        collections.append((f"{args.small} meshes of 1k-50k triangles", os.path.join(work, "small"), counts))
        if args.small != 1000:  # a subset keeps the full collection's cache
            collections[-1] = (*collections[-1][:1], os.path.join(work, f"small-{args.small}"), counts)
    if args.large:
        collections.append((f"{args.large} meshes of 1M triangles", os.path.join(work, "large"),
                            [1_000_000] * args.large))
    lines = []
    load_before = os.getloadavg()
    for title, folder, counts in collections:
        make_collection(folder, counts)
        results = [("vornix-render, one process per file", *process_per_file(render, folder, folder + "-render",
                                                                               args.size))]
        for workers in (1, 2):
            results.append((f"vornix.batch, {workers} worker{'s' if workers > 1 else ''}",
                            *batch(python_dir, folder, f"{folder}-batch{workers}", args.size, workers)))
        base_rate = results[0][1] / results[0][2]
        lines.append(f"\n### {title}, {args.size} pictures\n")
        base_cpu = results[0][3] / results[0][1]
        lines.append("| way | pictures | wall s | CPU s | pictures/s | over process per file | CPU ms a picture "
                     "| by CPU over process per file |")
        lines.append("|---|---:|---:|---:|---:|---:|---:|---:|")
        for way, pictures, wall, cpu in results:
            rate = pictures / wall
            lines.append(f"| {way} | {pictures} | {wall:.1f} | {cpu:.1f} | {rate:.2f} | {rate / base_rate:.2f}x "
                         f"| {1000 * cpu / pictures:.0f} | {base_cpu / (cpu / pictures):.2f}x |")
        one, two = results[1][1] / results[1][2], results[2][1] / results[2][2]
        lines.append(f"\nFrom one worker to two: {two / one:.2f}x.")
    load_after = os.getloadavg()
    header = [
        "# vornix.batch beside one vornix-render process per file",
        "",
        f"Made by `/usr/bin/python3 bench/batch_bench.py --build {args.build} --small {args.small} "
        f"--large {args.large} --size {args.size}` on {os.cpu_count()} cores. Wall time of the whole "
        "run (the local Dask cluster's start included), CPU time of all its processes "
        "(getrusage of the children). Load average (1 min) before "
        f"{load_before[0]:.2f}, after {load_after[0]:.2f}: the machine is shared, so figures are noisy.",
    ]
    text = "\n".join(header + lines) + "\n"
    print(text)
    if args.table:
        os.makedirs(os.path.dirname(args.table) or ".", exist_ok=True)
        with open(args.table, "w") as table:
            table.write(text)


if __name__ == "__main__":
    main()
