"""Triangle meshes, their vertex streams and pictures of them, as NumPy arrays.

    import vornix
    mesh = vornix.read("part.stl")                 # STL, OBJ, PLY or 3MF
    mesh.triangle_count, mesh.box, mesh.bad_edges
    records = mesh.vertices("PN", normals="smooth") # the library's VertexPN records
    renderer = vornix.Renderer(640, 480)
    picture = renderer.render(mesh, view="iso")     # H x W x 4 uint8, shows in Jupyter
    picture.save("part.png")

`python3 -m vornix.batch SOURCE OUT` renders whole collections (see vornix.batch).

Threads: a Mesh may be read from several threads at once (reading, streaming and rendering
release the Python lock); its edits run one at a time. A Renderer draws on the thread that
made it: make one per thread.
"""

import os
import struct
import warnings
import zlib

import numpy as np

from . import _vornix
from ._vornix import DEFAULT_UNITS, Mesh

__all__ = ["read", "read_png", "Mesh", "Renderer", "Picture", "ReadError", "ReaderWarning", "DEFAULT_UNITS"]


class ReaderWarning(UserWarning):
    """Something a file held that the reader read past; the mesh is complete without it."""


class ReadError(ValueError):
    """A file that cannot be read, is truncated, corrupt or of no known format.

    `file` names the file, `place` where in it ("byte 84", "line 3, column 7", a 3MF part and
    line; None when the whole file is at fault), `reason` what is wrong.
    """

    def __init__(self, message, file, place, reason):
        super().__init__(message)
        self.file = file
        self.place = place
        self.reason = reason


def _split_error(message, path):
    """Splits "<file>: <where>: <what>" into its parts."""
    file = os.fspath(path)
    rest = message
    if message.startswith(file + ": "):
        rest = message[len(file) + 2:]
    place, reason = None, rest
    head, sep, tail = rest.partition(": ")
    if sep and (head.startswith(("byte ", "line ", "offset ")) or "/" in head or head.endswith(".model")
                or "object " in head or "part " in head):
        place, reason = head, tail
    return file, place, reason


def read(path, state="objects", units=None, weld=True):
    """Reads a mesh file: binary or ASCII STL, OBJ, PLY or 3MF (by content, then extension).

    state: "objects" (triangle objects) or "compact" (the compact store).
    units: internal units per millimetre (default DEFAULT_UNITS); coordinates are rounded to
    them. The scale is process-wide: each Mesh remembers its own and sets it again when used.
    weld: points with equal coordinates become one point.

    What the file held that could not be used is issued as a ReaderWarning (and kept in
    mesh.warnings); a bad file raises ReadError with its file and place. The Python lock is
    released while reading.
    """
    try:
        mesh = _vornix._read(os.fspath(path), state, units, weld)
    except _vornix._DataError as error:
        message = str(error)
        file, place, reason = _split_error(message, path)
        raise ReadError(message, file, place, reason) from None
    for line in mesh.warnings:
        warnings.warn(line, ReaderWarning, stacklevel=2)
    return mesh


def _write(mesh, path, format=None):
    """Writes the mesh: binary STL (.stl), 3MF (.3mf) or binary PLY (.ply), by extension unless
    `format` names one. Coordinates in millimetres as float32. STL keeps triangle colours
    (5 bits a channel), 3MF surfaces, colours and beam lattices, PLY triangle colours (when
    any triangle has one, the others are written black: PLY has no "no colour"). A file
    half-written on failure is removed."""
    path = os.fspath(path)
    kind = (format or os.path.splitext(path)[1].lstrip(".")).lower()
    if kind in ("stl", "ply", "3mf"):
        mesh._write(path, kind)
    else:
        raise ValueError(f"{path}: no writer for '{kind}' (stl, ply or 3mf)")


Mesh.write = _write


def _png_bytes(pixels):
    """PNG of an H x W x 4 uint8 array, without filtering (for notebooks)."""
    height, width = pixels.shape[:2]
    rows = np.zeros((height, width * 4 + 1), dtype=np.uint8)
    rows[:, 1:] = np.ascontiguousarray(pixels).reshape(height, width * 4)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)) + chunk(b"IEND", b""))


class Picture(np.ndarray):
    """A rendered picture: an H x W x 4 uint8 array (RGBA, top row first) that Jupyter shows."""

    def save(self, path, fast=False):
        """Writes the picture as a PNG file: the bytes vornix-render writes for it, or with
        fast=True several times faster, a file about half again as large with the same pixels.
        Releases the Python lock while compressing."""
        _vornix._write_png(np.asarray(self), os.fspath(path), bool(fast))

    def _repr_png_(self):
        if self.ndim != 3 or self.shape[2] != 4 or self.dtype != np.uint8:
            return None
        return _png_bytes(np.asarray(self))


def read_png(path):
    """Reads a PNG file (a picture saved before, or any other) as a Picture of RGBA bytes.
    A file that is not a readable PNG raises RuntimeError naming it."""
    return _vornix._read_png(os.fspath(path)).view(Picture)


class Renderer:
    """A headless OpenGL renderer of pictures width x height, reused for every picture.

    samples: multisampling per pixel (0 for none); None (the default) chooses as vornix-render
    does: 4 for meshes of up to 2 million triangles, else none (then a second context is made
    when first needed). Drawing releases the Python lock. A Renderer draws on the thread that
    made it (its OpenGL context is bound to that thread): make one per thread.
    """

    def __init__(self, width=1280, height=960, samples=None):
        self._renderer = _vornix._Renderer(int(width), int(height), None if samples is None else int(samples))

    @property
    def width(self):
        return self._renderer.width

    @property
    def height(self):
        return self._renderer.height

    def render(self, mesh, view="iso", up="z", normals="smooth", crease=15.0, colors=True, color=None,
               background=None, wireframe=False, bad_edges=False, graphs=None, surfaces=False, ortho=False):
        """Draws the mesh and returns the Picture, framed as vornix-render frames it.

        view: iso, front, back, left, right, top, bottom, or (x, y, z) from the model towards
        the eye; up: the model's up axis (x, y, z, -x, -y, -z); normals: flat, smooth or cached;
        crease: degrees smoothed over; colors: the file's colours and textures; color,
        background: (r, g, b) in 0..1 or "#rrggbb"; wireframe, bad_edges: overlays; graphs:
        lines, tubes, beams or none (by default beams when they carry thickness, else lines);
        surfaces: each surface in a colour of its own; ortho: orthographic projection.
        A mesh with nothing to draw raises RuntimeError.
        """
        if not isinstance(view, str):
            view = ",".join(repr(float(v)) for v in view)
        pixels = self._renderer._render(mesh, view, up, normals, float(crease), bool(colors), _colour(color),
                                        _colour(background), bool(wireframe), bool(bad_edges), graphs,
                                        bool(surfaces), bool(ortho))
        return pixels.view(Picture)

    def save(self, mesh, path, **options):
        """Renders the mesh and writes the picture as a PNG file; returns the Picture."""
        picture = self.render(mesh, **options)
        picture.save(path)
        return picture


def _colour(value):
    if value is None:
        return None
    if isinstance(value, str):
        text = value.lstrip("#")
        if len(text) != 6:
            raise ValueError(f"'{value}' is not #rrggbb")
        return tuple(int(text[k:k + 2], 16) / 255.0 for k in (0, 2, 4))
    r, g, b = value
    return (float(r), float(g), float(b))
