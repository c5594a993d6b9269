/*
 * Reads input files through POSIX descriptors. OpenOrFail opens a regular file and reports its
 * size, InputFile keeps the descriptor, size and read position, and ReadWholeFile pulls a file
 * into a string in one pass. ReadSome accepts short reads and stops at the end, while Read demands
 * a whole record.
 */
#include "detail/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "detail/errors.h"

namespace Vornix::Triangles::IO::detail {

namespace {

int OpenOrFail(std::filesystem::path const& file, std::string const& origin, std::uint64_t& size) {
    int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(origin, std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    // A failing fstat and a non-regular file such as a directory are refused alike; the descriptor
    // is closed first because it is never returned.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        Fail(origin, "not a regular file");
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

}  // namespace

std::string ReadWholeFile(std::filesystem::path const& file, std::string const& origin) {
    InputFile input(file, origin);
    std::string text;
    // The string is sized from fstat and then shrunk to what arrived, so a file that ends early
    // yields shorter text with no unread bytes left in it.
    text.resize(static_cast<std::size_t>(input.GetSize()));
    std::size_t const got = input.ReadSome(text.data(), text.size());
    text.resize(got);
    return text;
}

InputFile::InputFile(std::filesystem::path const& file, std::string const& origin) : m_origin(origin) {
    std::uint64_t size = 0;
    m_fd = OpenOrFail(file, origin, size);
    m_size = size;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t InputFile::ReadSome(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t const got = ::read(m_fd, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // The reported offset is the byte at which the failing read began.
            FailAtByte(m_origin, m_position + done, std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    m_position += done;
    return done;
}

void InputFile::Read(void* buffer, std::size_t count) {
    std::uint64_t const start = m_position;
    if (ReadSome(buffer, count) != count) {
        // E.g. a 50-byte record with 20 bytes left reports "the file ends 20 bytes into a record
        // of 50" at the record's first byte.
        FailAtByte(
            m_origin, start,
            "the file ends " + std::to_string(m_position - start) + " bytes into a record of " + std::to_string(count));
    }
}

}  // namespace Vornix::Triangles::IO::detail
