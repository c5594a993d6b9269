// Writes the raw records of one vertex stream of a mesh file, for the Python tests to compare
// the module's arrays with byte for byte.
//
//   vornix-python-stream-dump FILE objects|compact OUT triangles P|PC|PN|PNC flat|smooth|cached DEGREES
//   vornix-python-stream-dump FILE objects|compact OUT edges bad|wireframe|graphs

#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/io/mesh_reader.h"

// Reads the mesh, picks one vertex source from the arguments, then streams its records in batches
// of up to 3000 vertices into OUT; it exits with 0 on success, 1 on a write failure or exception,
// and 2 on a usage error.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> const args(argv + 1, argv + argc);
        // Five arguments are enough for the edges form; the triangles form needs seven, which is
        // checked below.
        if (args.size() < 5) {
            std::fprintf(stderr, "usage: see the top of stream_dump.cpp\n");
            return 2;
        }
        Vornix::Triangles::IO::ReadOptions options;
        // Any word other than "compact" reads the mesh in the Triangles state.
        options.state = args[1] == "compact" ? Vornix::Triangles::KStlHybridState::Compact
                                             : Vornix::Triangles::KStlHybridState::Triangles;
        auto mesh = Vornix::Triangles::IO::ReadMesh(args[0], options);
        std::shared_ptr<Vornix::Rendering::IVertexSource> source;
        // Edge records keep this 12-byte size.
        std::size_t recordSize = 12;
        if (args[3] == "triangles" && args.size() == 7) {
            std::string const& layout = args[4];
            Vornix::Rendering::TriangleGeometryConfiguration configuration;
            // Only the letters N and C of the layout matter, so "PNC" gives 12 + 12 + 4 = 28 bytes
            // a record.
            configuration.smoothNormals = layout.find('N') != std::string::npos;
            configuration.useUniformColor = layout.find('C') != std::string::npos;
            // With "flat" the angle is 0; otherwise DEGREES becomes radians, so 15 gives about
            // 0.2618. A non-numeric value makes stod throw, which is caught below.
            configuration.smoothingAngle = args[5] == "flat" ? 0.0 : std::stod(args[6]) * std::numbers::pi / 180.0;
            configuration.streamable = args[5] == "cached";
            recordSize = 12 + (configuration.smoothNormals ? 12 : 0) + (configuration.useUniformColor ? 4 : 0);
            source = Vornix::Rendering::MakeTriangleVertexSource(*mesh, configuration);
        } else if (args[3] == "edges") {
            Vornix::Rendering::EdgeGeometryConfiguration configuration;
            // Any word other than "bad" or "wireframe" picks the graph source.
            source = args[4] == "bad"         ? Vornix::Rendering::MakeBadEdgeVertexSource(*mesh, configuration)
                     : args[4] == "wireframe" ? Vornix::Rendering::MakeWireframeVertexSource(*mesh, configuration)
                                              : Vornix::Rendering::MakeGraphVertexSource(*mesh, configuration);
        } else {
            std::fprintf(stderr, "usage: see the top of stream_dump.cpp\n");
            return 2;
        }
        std::vector<char> buffer(recordSize * 3 * 1000);
        std::ofstream out(args[2], std::ios::binary);
        source->Reset();
        // n counts vertices, not bytes, and a return of 0 ends the stream.
        while (std::size_t n = source->GetVertices(buffer.data(), 3 * 1000))
            out.write(buffer.data(), static_cast<std::streamsize>(n * recordSize));
        source->CleanUp();
        return out.good() ? 0 : 1;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-python-stream-dump: %s\n", e.what());
        return 1;
    }
}
