#pragma once

// A virtual X display (Xvfb) for tests of windows: started on a free display number by the
// test itself, named in DISPLAY while it lives, stopped with it.

#include <sys/types.h>
#include <string>

namespace Vornix::Tests {

class VirtualDisplay {
public:
    // Starts Xvfb with one screen of the given size (24-bit colour, GLX on), waits until it takes
    // connections (at most 30 s) and sets DISPLAY to it. Throws std::runtime_error when Xvfb is
    // not installed, does not start or names no display in time.
    explicit VirtualDisplay(int width = 1280, int height = 1024);
    // Stops the server (SIGTERM, then waits for it) and restores DISPLAY.
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    // ":N"
    std::string const& Name() const noexcept { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::string m_oldDisplay;
    bool m_hadDisplay = false;
};

}  // namespace Vornix::Tests
