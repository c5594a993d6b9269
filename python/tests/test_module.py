"""The module vornix: reading, arrays, streams, edits, writing and pictures."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))
import fixtures  # noqa: E402
import vornix  # noqa: E402

STATES = ["objects", "compact"]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("meshes")
    made = {}
    torus = fixtures.torus_triangles(12, 8)
    colours = np.zeros((len(torus), 3), dtype=np.uint8)
    colours[::5] = (255, 66, 0)  # exact in STL's 5 bits a channel  # some triangles coloured, the rest take the uniform colour
    made["torus"] = folder / "torus.stl"
    fixtures.write_stl(made["torus"], torus, colours)
    made["box"] = folder / "open_box.stl"
    fixtures.write_stl(made["box"], fixtures.open_box())
    made["cube"] = folder / "cube.stl"
    cube = fixtures.open_box()
    top = np.array([[[0, 0, 10], [10, 10, 10], [10, 0, 10]], [[0, 0, 10], [0, 10, 10], [10, 10, 10]]], np.float32)
    fixtures.write_stl(made["cube"], np.concatenate([cube, top]))
    return made


def dump(path, state, *how, tmp_path):
    """The bytes the C++ library streams for the same file and configuration."""
    out = tmp_path / "dump.bin"
    subprocess.run([os.environ["VORNIX_STREAM_DUMP"], str(path), state, str(out), *how], check=True)
    return out.read_bytes()


# --- The same bytes as C++ ------------------------------------------------------------------

@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("layout,normals,angle", [
    ("P", "flat", 0), ("PC", "flat", 0), ("PN", "flat", 0), ("PN", "smooth", 15), ("PN", "smooth", 60),
    ("PNC", "smooth", 30), ("PN", "cached", 15), ("PNC", "cached", 45)])
def test_vertices_are_the_library_records(files, state, layout, normals, angle, tmp_path):
    mesh = vornix.read(files["torus"], state=state)
    records = mesh.vertices(layout, smoothing_angle=angle, normals=normals)
    assert records.dtype.itemsize == {"P": 12, "PC": 16, "PN": 24, "PNC": 28}[layout]
    assert len(records) == 3 * mesh.triangle_count
    assert records.tobytes() == dump(files["torus"], state, "triangles", layout, normals, str(angle),
                                     tmp_path=tmp_path)


@pytest.mark.parametrize("state", STATES)
@pytest.mark.parametrize("kind,count", [("bad", 4), ("wireframe", 17)])
def test_edges_are_the_library_records(files, state, kind, count, tmp_path):
    mesh = vornix.read(files["box"], state=state)
    edges = mesh.edges(kind)
    assert len(edges) == 2 * count
    assert edges.tobytes() == dump(files["box"], state, "edges", kind, tmp_path=tmp_path)


def test_vertex_fields_and_selection(files):
    mesh = vornix.read(files["torus"])
    records = mesh.vertices("PNC", normals="flat", color=(0.0, 0.0, 1.0, 1.0))
    assert records.dtype.names == ("position", "normal", "color")
    assert np.allclose(np.linalg.norm(records["normal"], axis=1), 1.0, atol=1e-5)
    # Triangle 0 has its own colour, triangle 1 takes the uniform one.
    assert records["color"][0].tolist() == [255, 66, 0, 255]
    assert records["color"][3].tolist() == [0, 0, 255, 255]
    mesh.mark([1, 2])
    assert len(mesh.vertices("P", marked_only=True)) == 6
    mesh.hide(1)
    assert len(mesh.vertices("P", marked_only=True)) == 3
    assert len(mesh.vertices("P", visible_only=False, marked_only=True)) == 6
    internal = mesh.vertices("P", internal_units=True)["position"]
    assert np.allclose(internal / mesh.units, mesh.vertices("P")["position"], atol=1e-4)


@pytest.mark.parametrize("call,message", [
    (lambda m: m.vertices("PT"), "layout"),
    (lambda m: m.vertices(normals="soft"), "normals"),
    (lambda m: m.edges("holes"), "kind"),
])
def test_bad_arguments_name_what_is_wrong(files, call, message):
    with pytest.raises(ValueError, match=message):
        call(vornix.read(files["box"]))


# --- Reading ------------------------------------------------------------------------------

def test_counts_box_and_bad_edges(files):
    for state in STATES:
        box = vornix.read(files["box"], state=state)
        assert (box.triangle_count, box.point_count, box.bad_edges, box.state) == (10, 8, 4, state)
        assert box.box.tolist() == [[0, 0, 0], [10, 10, 10]]
        assert box.format == "stl-binary"
        assert vornix.read(files["cube"], state=state).bad_edges == 0
    assert vornix.read(files["box"], units=1000).points.max() == 10000


def test_both_states_hold_the_same_mesh(files):
    objects, compact = (vornix.read(files["torus"], state=s) for s in STATES)
    for name in ("points", "triangles", "colors", "visible", "marked"):
        assert np.array_equal(getattr(objects, name), getattr(compact, name)), name
    assert np.allclose(objects.points_mm, objects.points / objects.units)


@pytest.mark.parametrize("name,content,place,reason", [
    ("short.stl", b"\0" * 80 + b"\x05\0\0\0" + b"\0" * 60, "byte 84", "promises 5 triangles"),
    ("empty.stl", b"", "byte 0", "ends inside the 84-byte header"),
    ("bad.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", "line 4, column 7", "expected vertex"),
    ("far.obj", b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "line 4", "9"),
    ("missing.stl", None, None, "cannot open"),
])
def test_errors_carry_file_and_place(tmp_path, name, content, place, reason):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(vornix.ReadError) as error:
        vornix.read(path)
    assert error.value.file == str(path)
    assert error.value.place is None if place is None else error.value.place.startswith(place)
    assert reason in error.value.reason
    assert str(error.value).startswith(str(path) + ": ")


def test_reader_warnings_become_python_warnings(tmp_path):
    path = tmp_path / "material.obj"
    path.write_text("mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    with pytest.warns(vornix.ReaderWarning, match="material library not read"):
        mesh = vornix.read(path)
    assert mesh.triangle_count == 1 and len(mesh.warnings) == 1


# --- Arrays and edits ------------------------------------------------------------------------

@pytest.mark.parametrize("state", STATES)
def test_points_view_the_store(files, state):
    mesh = vornix.read(files["box"], state=state)
    points = mesh.points
    assert points.dtype == np.int32 and points.shape == (8, 3)
    assert not points.flags.writeable and not points.flags.owndata
    assert points.strides[0] == (32 if state == "objects" else 12)
    kept = np.array(points)
    # The view keeps the mesh alive, and edits that could move the points wait for it to go.
    with pytest.raises(BufferError):
        mesh.add_points([1, 2, 3])
    with pytest.raises(BufferError):
        mesh.set_state("compact")
    del mesh
    assert np.array_equal(points, kept)


@pytest.mark.parametrize("state", STATES)
def test_edits_in_either_state(files, state):
    mesh = vornix.read(files["box"], state=state)
    new = mesh.add_points([[0, 0, 20], [10, 0, 20]])
    assert new.tolist() == [8, 9]
    added = mesh.add_triangles([[0, 1, 8], [1, 9, 8]], surface=0)
    assert added.tolist() == [10, 11]
    assert mesh.triangles[11].tolist() == [1, 9, 8]
    assert mesh.box.tolist() == [[0, 0, 0], [10, 10, 20]]
    before = mesh.triangles
    mesh.swap_triangles(0, 11)
    assert mesh.triangles[0].tolist() == before[11].tolist()
    mesh.remove_triangles([0, 1])
    assert mesh.triangle_count == 10
    mesh.set_color([2, 3], (10, 20, 30))
    mesh.mark(4)
    mesh.hide([5])
    assert mesh.colors[2].tolist() == [10, 20, 30, 255] and mesh.colors[4, 3] == 0
    assert mesh.marked.nonzero()[0].tolist() == [4] and mesh.marked_count == 1
    assert not mesh.visible[5] and mesh.visible.sum() == 9
    with pytest.raises(IndexError, match="out of range"):
        mesh.remove_triangles([10])
    with pytest.raises(IndexError):
        mesh.add_triangles([0, 1, 99])
    with pytest.raises(ValueError):
        mesh.add_points([np.nan, 0, 0])
    assert mesh.triangle_count == 10


def test_edits_give_the_same_mesh_in_both_states(files):
    meshes = [vornix.read(files["torus"], state=s) for s in STATES]
    for mesh in meshes:
        p = mesh.add_points([[0, 0, 30]])[0]
        mesh.add_triangles([[0, 1, p], [2, 3, p]])
        mesh.remove_triangles([5, 7, 100])
        mesh.swap_triangles(3, 50)
        mesh.set_color(range(0, 40, 3), (1, 2, 3))
        mesh.mark([9, 10])
    for name in ("points", "triangles", "colors", "marked"):
        assert np.array_equal(getattr(meshes[0], name), getattr(meshes[1], name)), name
    # Flat normals agree to the bit; smooth ones are found on different roads in the two states
    # (the compact store does not smooth across the holes the removals opened).
    assert meshes[0].vertices("PNC", normals="flat").tobytes() == meshes[1].vertices("PNC", normals="flat").tobytes()


@pytest.mark.parametrize("suffix", ["stl", "ply", "3mf"])
def test_written_files_read_back(files, tmp_path, suffix):
    mesh = vornix.read(files["torus"])
    path = tmp_path / f"copy.{suffix}"
    mesh.write(path)
    again = vornix.read(path)
    assert again.triangle_count == mesh.triangle_count
    assert np.allclose(again.box, mesh.box, atol=1e-3)
    assert np.array_equal(again.points[again.triangles], mesh.points[mesh.triangles]) or suffix == "3mf"
    # Coloured triangles keep their colours (PLY and 3MF have no "no colour" for the others).
    coloured = mesh.colors[:, 3] != 0
    assert np.array_equal(again.colors[coloured], mesh.colors[coloured])
    with pytest.raises(ValueError, match="no writer"):
        mesh.write(tmp_path / "copy.obj")


# --- Pictures ----------------------------------------------------------------------------------

def test_picture_matches_vornix_render(files, tmp_path):
    mesh = vornix.read(files["cube"])
    renderer = vornix.Renderer(96, 72)
    picture = renderer.render(mesh, view="front", color="#4a90d9", background=(0, 0, 0))
    assert isinstance(picture, vornix.Picture)
    assert picture.shape == (72, 96, 4) and picture.dtype == np.uint8
    # The cube fills the middle; the corners are the background.
    assert picture[36, 48, 2] > picture[36, 48, 0] > 0
    assert picture[0, 0].tolist() == [0, 0, 0, 255]
    ours = tmp_path / "ours.png"
    picture.save(ours)
    theirs = tmp_path / "theirs.png"
    subprocess.run([os.environ["VORNIX_RENDER"], str(files["cube"]), "-o", str(theirs), "--size", "96x72", "--view",
                    "front", "--color", "#4a90d9", "--background", "0,0,0", "-q"], check=True)
    assert ours.read_bytes() == theirs.read_bytes()
    png = picture._repr_png_()
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and b"IHDR" in png[:16]


def test_fast_png_keeps_the_pixels(files, tmp_path):
    picture = vornix.Renderer(80, 60).render(vornix.read(files["cube"]), view="iso")
    small, fast = tmp_path / "small.png", tmp_path / "fast.png"
    picture.save(small)
    picture.save(fast, fast=True)
    assert small.read_bytes() != fast.read_bytes()
    for path in (small, fast):
        again = vornix.read_png(path)
        assert isinstance(again, vornix.Picture) and np.array_equal(again, picture), path.name
    with pytest.raises(RuntimeError, match="nothing.png"):
        vornix.read_png(tmp_path / "nothing.png")


def test_edits_then_a_new_picture(files):
    mesh = vornix.read(files["cube"], state="compact")
    renderer = vornix.Renderer(64, 64, samples=0)
    first = renderer.render(mesh, view="top", background=(1, 1, 1))
    centre = first[32, 32]
    assert abs(int(centre[0]) - int(centre[2])) < 30  # grey
    mesh.set_color(range(mesh.triangle_count), (255, 0, 0))
    red = renderer.render(mesh, view="top", background=(1, 1, 1))
    assert red[32, 32, 0] > 2 * red[32, 32, 2]
    # Without the top the picture looks into the box: the view from above changes.
    mesh.remove_triangles([10, 11])
    assert mesh.bad_edges == 4
    opened = renderer.render(mesh, view="top", background=(1, 1, 1))
    assert not np.array_equal(opened, red)
    # A far point added widens the frame: the box shrinks in the picture.
    mesh.add_points([[200, 200, 0]])
    mesh.add_triangles([[0, 1, 8]])
    wide = renderer.render(mesh, view="top", background=(1, 1, 1))
    assert (wide[..., :3] != 255).any(axis=2).sum() < (opened[..., :3] != 255).any(axis=2).sum()


def test_renderer_errors(files, tmp_path):
    empty = tmp_path / "none.stl"
    empty.write_text("solid a\nendsolid a\n")
    renderer = vornix.Renderer(32, 32)
    with pytest.raises(RuntimeError, match="nothing to draw"):
        renderer.render(vornix.read(empty))
    with pytest.raises(ValueError, match="view"):
        renderer.render(vornix.read(files["cube"]), view="sideways")
    with pytest.raises(ValueError):
        vornix.Renderer(0, 10)
    # A renderer draws on its own thread.
    failures = []
    thread = threading.Thread(target=lambda: failures.append(pytest.raises(RuntimeError, renderer.render,
                                                                            vornix.read(files["cube"]))))
    thread.start()
    thread.join()
    assert "thread" in str(failures[0].value)


def test_reading_and_streaming_from_threads(files):
    mesh = vornix.read(files["torus"], state="compact")
    expected = mesh.vertices("PNC", normals="cached").tobytes()
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(mesh.vertices("PNC", normals="cached").tobytes())
                results.append(vornix.read(files["torus"], state="compact").vertices("PNC", normals="cached").tobytes())
                mesh.mark([1])
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 40 and all(r == expected for r in results)

