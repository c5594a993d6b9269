#pragma once

// Sample meshes made with the project's own code, for the demo and the README's pictures.

#include <memory>
#include <string>
#include <vector>

#include "vornix/common/image_bitmap.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Examples {

struct SampleMesh {
    std::string name;
    std::string description;
    std::unique_ptr<Vornix::Triangles::KStlBase> mesh;
};

// A tessellated block, 60 x 40 x 20 mm, with an opening in its top face: the rim of the
// opening is a border of bad edges.
SampleMesh MakeOpenBlock();
// A smooth, lumpy closed surface about 50 mm across, of about 80 000 triangles.
SampleMesh MakeOrganicShape();
// A torus whose triangles are coloured by their angle around the ring.
SampleMesh MakeColouredTorus();

// A beam lattice of 4 x 3 x 2 cells of 10 mm and no triangles: a graph whose edges carry
// thickness and caps, drawn as solid beams.
SampleMesh MakeBeamLattice();

std::vector<SampleMesh> MakeAllSamples();

// A mesh with one texture (texture 0, all its triangles with coordinates) and the image
// drawn on it.
struct TexturedSample {
    SampleMesh sample;
    Vornix::Common::ImageBitmap image;
};

// A globe, 50 mm across, wrapped in a picture made in code: tiles in two colours over a
// gradient, with a grid of meridians and parallels. Image row r lies at v = (r + 0.5) / height,
// v growing from the south pole to the north pole.
TexturedSample MakeTexturedGlobe();

}  // namespace Vornix::Examples
