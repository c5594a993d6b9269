#pragma once

// Marks the functions and classes that Vornix.Rendering.KStlBase exports; everything else
// in the library is hidden.
#define VORNIX_RENDERING_API __attribute__((visibility("default")))
