#pragma once

// The file a writer writes: opened for writing at once, removed again unless it was closed
// without an error.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace Vornix::Triangles::IO::detail {

// Closes the file; on an exception removes what was written.
class OutputFile {
public:
    OutputFile(std::filesystem::path path, std::string origin) : m_path(std::move(path)), m_origin(std::move(origin)) {
        m_file = std::fopen(m_path.c_str(), "wb");
        if (m_file == nullptr) throw std::runtime_error(m_origin + ": cannot open for writing");
    }
    ~OutputFile() {
        if (m_file != nullptr) {
            std::fclose(m_file);
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    OutputFile(OutputFile const&) = delete;
    OutputFile& operator=(OutputFile const&) = delete;

    void Write(void const* data, std::size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, m_file) != size)
            throw std::runtime_error(m_origin + ": cannot write");
    }
    void Close() {
        std::FILE* file = m_file;
        m_file = nullptr;
        if (std::fclose(file) != 0) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
            throw std::runtime_error(m_origin + ": cannot write");
        }
    }

private:
    std::filesystem::path m_path;
    std::string m_origin;
    std::FILE* m_file = nullptr;
};

}  // namespace Vornix::Triangles::IO::detail
