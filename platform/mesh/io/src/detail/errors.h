/*
 * Throws KStlDataError with messages that begin with the origin and, for FailAtByte and
 * FailAtLine, a byte or line position; none of the functions returns.
 */
#pragma once

#include <cstddef>
#include <string>

#include "vornix/triangles/stl_builder.h"

namespace Vornix::Triangles::IO::detail {

// "<file>: byte N: what"
[[noreturn]] inline void FailAtByte(std::string const& origin, std::size_t byte, std::string const& what) {
    // The position prints as plain decimal, so origin "a.stl", byte 84 and what "short" give
    // "a.stl: byte 84: short".
    throw KStlDataError(origin + ": byte " + std::to_string(byte) + ": " + what);
}

// "<file>: line N: what"
[[noreturn]] inline void FailAtLine(std::string const& origin, std::size_t line, std::string const& what) {
    throw KStlDataError(origin + ": line " + std::to_string(line) + ": " + what);
}

// The same message without a position, "<origin>: what", for errors tied to no single byte or
// line.
[[noreturn]] inline void Fail(std::string const& origin, std::string const& what) {
    throw KStlDataError(origin + ": " + what);
}

}  // namespace Vornix::Triangles::IO::detail
