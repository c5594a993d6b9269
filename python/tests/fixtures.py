"""Mesh files made for the tests and the benchmark: binary STL written with NumPy."""

import struct

import numpy as np


def torus_triangles(rings, sides, major=20.0, minor=6.0, offset=(0.0, 0.0, 0.0)):
    """A closed torus of 2 * rings * sides triangles, as (m, 3, 3) float32 corners in mm."""
    u = np.linspace(0.0, 2.0 * np.pi, rings, endpoint=False)
    v = np.linspace(0.0, 2.0 * np.pi, sides, endpoint=False)
    uu, vv = np.meshgrid(u, v, indexing="ij")
    points = np.stack([(major + minor * np.cos(vv)) * np.cos(uu), (major + minor * np.cos(vv)) * np.sin(uu),
                       minor * np.sin(vv)], axis=-1).reshape(-1, 3) + np.asarray(offset)
    i, j = np.meshgrid(np.arange(rings), np.arange(sides), indexing="ij")
    a = i * sides + j
    b = ((i + 1) % rings) * sides + j
    c = ((i + 1) % rings) * sides + (j + 1) % sides
    d = i * sides + (j + 1) % sides
    faces = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    return points[faces].astype(np.float32)


def torus_of(triangles, **kwargs):
    """A torus of about `triangles` triangles (at least 2 * 3 * 3)."""
    rings = max(3, int(np.sqrt(triangles / 2.0 * 3.0)))
    sides = max(3, int(triangles / 2 / rings))
    return torus_triangles(rings, sides, **kwargs)


def write_stl(path, corners, colors=None):
    """Binary STL of (m, 3, 3) corners; colors: (m, 3) bytes, written in the valid-bit convention
    (rows of zeros: no colour)."""
    records = np.zeros(len(corners), dtype=[("normal", "<f4", (3,)), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
    records["corners"] = corners
    if colors is not None:
        c = np.asarray(colors, dtype=np.uint16) >> 3
        coloured = np.asarray(colors).any(axis=1)
        records["attribute"] = np.where(coloured, 0x8000 | (c[:, 0] << 10) | (c[:, 1] << 5) | c[:, 2], 0)
    with open(path, "wb") as out:
        out.write(b"vornix test mesh".ljust(80, b" "))
        out.write(struct.pack("<I", len(corners)))
        out.write(records.tobytes())


def open_box(size=10.0):
    """A cube without its top: 10 triangles, 4 bad edges around the opening."""
    v = np.array([[x, y, z] for x in (0, size) for y in (0, size) for z in (0, size)], dtype=np.float32)
    faces = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4), (2, 6, 7), (2, 7, 3), (0, 4, 6),
             (0, 6, 2)]
    return v[np.array(faces)]
