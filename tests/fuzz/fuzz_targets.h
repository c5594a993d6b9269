#pragma once

// One entry point per file reader, shared by the libFuzzer harnesses and by the test that
// replays the inputs they found. Each takes arbitrary bytes, hands them to the reader as a
// file, and returns normally when the reader reads them or refuses them with its own error
// (KStlDataError, ImageError). Any other exception leaves the entry point: a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Vornix::Fuzz {

using Bytes = std::span<std::uint8_t const>;

// Binary and ASCII STL through ReadStl; the size picks welding and the mesh's state, so that
// every road is taken by some input.
void ReadStlInput(Bytes bytes);
// OBJ: the bytes up to ObjMtlMarker are the OBJ file, the rest its material library "m.mtl".
// A 2 x 2 PNG "t.png" lies beside both, for map_Kd to find.
void ReadObjInput(Bytes bytes);
// PLY, ASCII or binary; "comment TextureFile t.png" finds the same image.
void ReadPlyInput(Bytes bytes);
// A 3MF package.
void Read3mfInput(Bytes bytes);
// PNG or JPEG bytes through ImageBitmap::Decode.
void DecodeImageInput(Bytes bytes);

inline constexpr std::string_view ObjMtlMarker = "\n#--- m.mtl ---\n";

struct Harness {
    char const* name;  // also the folder of its seeds and regressions
    void (*entry)(Bytes);
};

inline constexpr Harness Harnesses[] = {
    {"stl_binary", ReadStlInput}, {"stl_ascii", ReadStlInput}, {"obj", ReadObjInput},      {"ply", ReadPlyInput},
    {"threemf", Read3mfInput},    {"png", DecodeImageInput},   {"jpeg", DecodeImageInput},
};

}  // namespace Vornix::Fuzz
