#!/usr/bin/python3
"""From Python: a mesh file read, streamed into NumPy, edited in place and drawn.

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/from_python.py [OUT.png]

Writes a torus as binary STL (with NumPy), then works on it through the module `vornix`;
the picture it makes is docs/python-example.png.
"""

import os
import struct
import sys
import tempfile

import numpy as np

import vornix


def write_torus(path, rings=96, sides=48, major=30.0, minor=10.0):
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, rings, endpoint=False),
                       np.linspace(0, 2 * np.pi, sides, endpoint=False), indexing="ij")
    points = np.stack([(major + minor * np.cos(v)) * np.cos(u), (major + minor * np.cos(v)) * np.sin(u),
                       minor * np.sin(v)], -1).reshape(-1, 3)
    i, j = np.meshgrid(np.arange(rings), np.arange(sides), indexing="ij")
    a, b = i * sides + j, (i + 1) % rings * sides + j
    c, d = (i + 1) % rings * sides + (j + 1) % sides, i * sides + (j + 1) % sides
    faces = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    records = np.zeros(len(faces), [("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])
    records["corners"] = points[faces]
    with open(path, "wb") as out:
        out.write(b"torus".ljust(80) + struct.pack("<I", len(faces)) + records.tobytes())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "python-example.png"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "torus.stl")
        write_torus(path)

        # Reading: counts, the box in millimetres, bad edges.
        mesh = vornix.read(path)
        print(mesh.triangle_count, "triangles,", mesh.point_count, "points, box", mesh.box.tolist(),
              "bad edges", mesh.bad_edges)

        # Streaming into NumPy: the library's VertexPN records, three per triangle.
        records = mesh.vertices("PN", normals="smooth", smoothing_angle=30)
        print(records.dtype, records["normal"][:3])

        # Edits in place: the triangles on top in orange, a band cut out (its rim is bad edges).
        corners = mesh.points_mm[mesh.triangles]  # (m, 3, 3) millimetres
        centres = corners.mean(axis=1)
        mesh.set_color(np.nonzero(centres[:, 2] > 7)[0], (240, 140, 40))
        angle = np.arctan2(centres[:, 1], centres[:, 0])
        mesh.remove_triangles(np.nonzero(np.abs(angle - 0.4) < 0.12)[0])
        print("after the cut:", mesh.triangle_count, "triangles,", mesh.bad_edges, "bad edges")

        # A picture: an H x W x 4 array (in a notebook it shows itself).
        renderer = vornix.Renderer(800, 600)
        picture = renderer.render(mesh, view="iso", bad_edges=True, color="#4a90d9")
        picture.save(out)
        print("wrote", out, picture.shape)


if __name__ == "__main__":
    main()
