/*
 * Entry points that the fuzz harnesses call with raw input: each writes the bytes to a file in a
 * per-process scratch directory and runs one mesh reader on it, or decodes the bytes as an image
 * in memory. The directory is made on first use and removed at exit. Reader options come from the
 * input's size, so inputs that differ only in length try different options. The readers' data and
 * image errors are caught, so only other failures escape to the fuzzer.
 */
#include "fuzz_targets.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vornix/common/image_bitmap.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Fuzz {

namespace {

namespace fs = std::filesystem;

// A directory of this process's own, in memory where the system offers it, removed at exit.
class ScratchDir {
public:
    ScratchDir() {
        fs::path base = "/dev/shm";
        std::error_code error;
        // /dev/shm is used only when it is a directory this process can write to; otherwise the
        // system temp directory is used.
        if (!fs::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path();
        // The pid keeps concurrent fuzz processes apart, and anything left under the same name is
        // removed first.
        m_path = base / ("vornix-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(m_path, error);
        fs::create_directories(m_path);
        // A 2×2 PNG is written once as t.png and sits next to every input.
        Common::ImageBitmap const image(2, 2, 0xff336699u);
        Write("t.png", Common::EncodePng(image));
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    template <class Range>
    fs::path Write(char const* name, Range const& bytes) const {
        fs::path const file = m_path / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Checked after the write, so a failed open or a short write throws instead of leaving a
        // bad file to be read.
        if (!out) throw std::runtime_error("cannot write " + file.string());
        return file;
    }

private:
    fs::path m_path;
};

// A function-local static: it is created on the first input and destroyed at program exit, which
// removes the directory.
ScratchDir const& Scratch() {
    static ScratchDir const dir;
    return dir;
}

// Runs a read; the readers' own refusals are answers, not findings.
template <class Read>
void Expecting(Read&& read) {
    try {
        read();
    } catch (Triangles::KStlDataError const&) {
    } catch (Common::ImageError const&) {
    }
}

Triangles::IO::ReadOptions OptionsFor(std::size_t size) {
    Triangles::IO::ReadOptions options;
    // Low bits of the size pick the options: size 6 welds and uses Compact, while size 5 neither
    // welds nor leaves Triangles.
    options.weld = (size & 1) == 0;
    options.state = (size & 2) == 0 ? Triangles::KStlHybridState::Triangles : Triangles::KStlHybridState::Compact;
    return options;
}

}  // namespace

void ReadStlInput(Bytes bytes) {
    fs::path const file = Scratch().Write("in.stl", bytes);
    Expecting([&] { Triangles::IO::ReadStl(file, OptionsFor(bytes.size())); });
}

void ReadObjInput(Bytes bytes) {
    std::string_view const all(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    // Bytes before the marker become the obj file and bytes after it the mtl file; without a
    // marker the whole input is obj and m.mtl is rewritten empty, so no earlier input's mtl
    // remains.
    std::size_t const marker = all.find(ObjMtlMarker);
    std::string_view const obj = all.substr(0, marker);
    std::string_view const mtl =
        marker == std::string_view::npos ? std::string_view() : all.substr(marker + ObjMtlMarker.size());
    Scratch().Write("m.mtl", mtl);
    fs::path const file = Scratch().Write("in.obj", obj);
    Expecting([&] { Triangles::IO::ReadObj(file, OptionsFor(bytes.size())); });
}

void ReadPlyInput(Bytes bytes) {
    fs::path const file = Scratch().Write("in.ply", bytes);
    Expecting([&] { Triangles::IO::ReadPly(file, OptionsFor(bytes.size())); });
}

void Read3mfInput(Bytes bytes) {
    fs::path const file = Scratch().Write("in.3mf", bytes);
    Expecting([&] { Triangles::IO::Read3mf(file, OptionsFor(bytes.size())); });
}

void DecodeImageInput(Bytes bytes) {
    Expecting([&] { Common::ImageBitmap::Decode(bytes, "input"); });
}

}  // namespace Vornix::Fuzz
