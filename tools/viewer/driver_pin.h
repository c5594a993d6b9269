#pragma once

// For builds with the address sanitizer: keeps the OpenGL drivers that GLX loaded for a window
// in memory until the process ends. When GLFW terminates, the GLX library unloads Mesa's DRI
// driver, and the driver's few hundred small allocations that it never frees (kept in its
// globals while it is loaded) then show as leaks of an unknown module, which no suppression can
// name. Pinned, they stay reachable. Does nothing without the sanitizer.

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace Vornix::Tools::Viewer {

// Call while a window's context exists (the drivers are loaded then).
inline void PinOpenGlDriversForLeakChecks() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            char const* name = info->dlpi_name;
            if (name == nullptr) return 0;
            std::size_t const length = std::strlen(name);
            bool const driver = length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0;
            if (driver || std::strstr(name, "libGLX_mesa") != nullptr || std::strstr(name, "libgallium") != nullptr)
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

}  // namespace Vornix::Tools::Viewer
