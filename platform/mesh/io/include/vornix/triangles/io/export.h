#pragma once

// Symbols of Vornix.Triangles.IO that its callers may use.
#define VORNIX_TRIANGLES_IO_API __attribute__((visibility("default")))
