#pragma once

// The interfaces of the geometry objects the library hands out, and the mixin that gives
// each class its fixed type name. Applications and the renderer hold the objects only through
// these interfaces, always by std::shared_ptr. The order of the virtual operations is part of
// the contract with the renderer.

#include <string>

#include "vornix/common/color.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Rendering {

// Geometry of triangles or edges of a mesh, with a second interface view for streaming.
class IBaseTrianglesGeometry : public IGeometry, public IStreamableResource {
public:
    // The mesh behind the geometry changed: bring the geometry up to date (a triangle
    // geometry may rewrite only what the mesh's edits touched; see triangle_geometry.h).
    virtual void Update() = 0;
};

// Live triangle geometry of a mesh. Every setter compares first: an unchanged value does
// nothing; a changed one is stored and the geometry rebuilds at once, as Update() does.
// Floating-point values compare NaN as different from everything.
class ITriangleGeometry : public IBaseTrianglesGeometry {
public:
    // Records with normals (VertexPN, VertexPNC) or without (VertexP, VertexPC).
    virtual void SetSmoothNormals(bool smoothNormals) = 0;
    virtual bool GetSmoothNormals() const = 0;
    // Radians; a negative angle is stored as 0 (flat normals).
    virtual void SetSmoothingAngle(double radians) = 0;
    virtual double GetSmoothingAngle() const = 0;
    virtual void SetVisibleOnly(bool visibleOnly) = 0;
    virtual bool GetVisibleOnly() const = 0;
    virtual void SetMarkedOnly(bool markedOnly) = 0;
    virtual bool GetMarkedOnly() const = 0;
    virtual void SetUniformColor(bool enabled) = 0;
    // Stores both; rebuilds when the flag changes, or when it stays on and the colour changes.
    virtual void SetUniformColor(bool enabled, Vornix::Common::Color const& color) = 0;
    virtual bool IsUniformColorEnabled() const = 0;
    virtual Vornix::Common::Color GetUniformColor() const = 0;
    // true: positions in internal units; false: millimetres.
    virtual void SetPositionVariant(bool positionVariant) = 0;
    virtual bool GetPositionVariant() const = 0;
    // Compares every field; if any differs, takes the whole record as it is (no clamping).
    virtual void SetConfiguration(TriangleGeometryConfiguration const& configuration) = 0;
    virtual TriangleGeometryConfiguration GetConfiguration() const = 0;
};

// The fixed type names of the library's geometry classes.
inline constexpr char const* PartTriangleGeometryName = "PartTriangleGeometry";
inline constexpr char const* TexturedTriangleGeometryName = "TexturedTriangleGeometry";
inline constexpr char const* EdgeGeometryName = "EdgeGeometry";
inline constexpr char const* ColoredSurfaceGeometryName = "ColoredSurfaceGeometry";

// Gives an interface its name operations: the instance name when one was set, the fixed
// type name otherwise.
template <class Interface, char const* const& Name>
class NamedObjectMixin : public Interface {
public:
    // Valid until the next SetName or the object's destruction.
    char const* GetName() const override { return m_name.empty() ? Name : m_name.c_str(); }
    // An empty (or null) name brings back the type name.
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }

private:
    std::string m_name;
};

}  // namespace Vornix::Rendering
