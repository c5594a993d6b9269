/*
 * Starts Xvfb as a child process, learns over a pipe which display number it chose, and points
 * DISPLAY there; the destructor ends the child and puts DISPLAY back. The constructor saves the
 * old DISPLAY first so the destructor can restore or unset it. When no number arrives, it stops
 * and reaps the child before throwing.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Vornix::Tests {

VirtualDisplay::VirtualDisplay(int width, int height) {
    if (char const* old = std::getenv("DISPLAY"); old != nullptr) {
        m_hadDisplay = true;
        m_oldDisplay = old;
    }
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("VirtualDisplay: pipe failed");
    std::string const screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string const fd = std::to_string(channel[1]);
    m_pid = fork();
    if (m_pid < 0) {
        close(channel[0]);
        close(channel[1]);
        throw std::runtime_error("VirtualDisplay: fork failed");
    }
    if (m_pid == 0) {
        close(channel[0]);
        int const null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // -displayfd: Xvfb picks a free display number itself and writes it when it is ready,
        // so that tests running at the same time never race for one.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "+extension", "GLX", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execlp fails; the parent reads the exit code 127 as Xvfb not being
        // installed.
        _exit(127);
    }
    // The parent drops its write end so that read sees end-of-file once Xvfb exits; with it still
    // open, the loop would wait out the whole deadline.
    close(channel[1]);
    std::string number;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    // Reads until a newline ends the number, the pipe closes, poll fails or 30 s pass; a signal
    // that interrupts poll just retries with the time that is left.
    while (!ended && number.find('\n') == std::string::npos) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{channel[0], POLLIN, 0};
        int const ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[32];
        ssize_t const got = read(channel[0], buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
        } else {
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(channel[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        // Any other text, or none, means no usable display: the child is stopped and reaped before
        // throwing so it is not left running.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        bool const missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        throw std::runtime_error(missing ? "VirtualDisplay: Xvfb is not installed (scripts/setup.sh installs it)"
                                         : "VirtualDisplay: Xvfb did not start");
    }
    m_name = ":" + number;
    setenv("DISPLAY", m_name.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
    kill(m_pid, SIGTERM);
    int status = 0;
    // Retries a wait that a signal interrupted, so the child is reaped before DISPLAY changes.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (m_hadDisplay) {
        setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace Vornix::Tests
