/*
 * Stands in for the GPU that beam-lattice code hands its vertex and edge lists to. Each
 * CreateBeamLatticeGeometry call bumps calls and then throws if fail is set; otherwise it copies
 * both lists and makes a fresh Geometry, kept in geometry, whose dispatches a test reads
 * afterwards. Each call replaces what the one before it left.
 */
#pragma once

// A GPU for beam-lattice tests: it keeps copies of the two lists it receives and returns a
// geometry that counts its Dispatch calls. It can be told to throw instead.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vornix/beamlattice/beam_lattice_data.h"

namespace Vornix::Tests {

class RecordingGpu final : public Vornix::Rendering::IGpu {
public:
    class Geometry final : public Vornix::Rendering::IGeometry {
    public:
        char const* GetName() const override { return ""; }
        void SetName(char const*) override {}
        Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return {}; }
        Vornix::Rendering::VertexLayout GetAttributes() const override { return {}; }
        void Dispatch(Vornix::Rendering::DispatchArgument, Vornix::Rendering::DispatchArgument,
                      Vornix::Rendering::DispatchArgument) override {
            ++dispatches;
        }
        // The shorter overloads pass null for the missing arguments and go through the
        // three-argument one, so dispatches counts a Dispatch of any arity.
        void Dispatch(Vornix::Rendering::DispatchArgument a, Vornix::Rendering::DispatchArgument b) override {
            Dispatch(a, b, nullptr);
        }
        void Dispatch(Vornix::Rendering::DispatchArgument a) override { Dispatch(a, nullptr, nullptr); }
        int dispatches = 0;
    };

    std::shared_ptr<Vornix::Rendering::IGeometry> CreateBeamLatticeGeometry(
        Vornix::Rendering::array_view<Vornix::Rendering::VertexPRC const> vertexList,
        Vornix::Rendering::array_view<Vornix::Rendering::BeamLatticeEdge const> edgeList) override {
        // Counted before the failure check, so a call that throws still shows in calls, while
        // vertices, edges and geometry keep what the previous call left.
        ++calls;
        if (fail) throw std::runtime_error("recording GPU: out of memory");
        // The lists are copied into vectors so a test can read them after the call has returned.
        vertices.assign(vertexList.begin(), vertexList.end());
        edges.assign(edgeList.begin(), edgeList.end());
        geometry = std::make_shared<Geometry>();
        return geometry;
    }

    bool fail = false;
    int calls = 0;
    std::vector<Vornix::Rendering::VertexPRC> vertices;
    std::vector<Vornix::Rendering::BeamLatticeEdge> edges;
    std::shared_ptr<Geometry> geometry;
};

}  // namespace Vornix::Tests
