#pragma once

// Symbols of Vornix.Triangles.Data that its callers may use.
#define VORNIX_TRIANGLES_API __attribute__((visibility("default")))
