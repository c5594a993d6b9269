#pragma once

// Symbols of the renderer libraries that their callers may use.
#define VORNIX_RENDERER_API __attribute__((visibility("default")))
