#pragma once

// Symbols of the OpenGL renderer library that its callers may use.
#define VORNIX_OPENGL_API __attribute__((visibility("default")))
