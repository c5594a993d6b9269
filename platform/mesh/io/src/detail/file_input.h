#pragma once

// Plain file access for the readers: whole-file reads for text formats, a sequential chunk
// reader for binary STL (so that the file's bytes never all sit in memory at once).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Vornix::Triangles::IO::detail {

// The whole file; KStlDataError naming the file when it cannot be read.
std::string ReadWholeFile(std::filesystem::path const& file, std::string const& origin);

// A file opened for sequential reading with its size known up front.
class InputFile {
public:
    InputFile(std::filesystem::path const& file, std::string const& origin);
    ~InputFile();
    InputFile(InputFile const&) = delete;
    InputFile& operator=(InputFile const&) = delete;

    std::uint64_t GetSize() const noexcept { return m_size; }
    // Reads exactly `count` bytes at the current position; KStlDataError when the file ends
    // before (`position` is where the read started).
    void Read(void* buffer, std::size_t count);
    // Reads up to `count` bytes; returns how many.
    std::size_t ReadSome(void* buffer, std::size_t count);
    std::uint64_t GetPosition() const noexcept { return m_position; }

private:
    std::string m_origin;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
};

}  // namespace Vornix::Triangles::IO::detail
