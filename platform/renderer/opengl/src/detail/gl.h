#pragma once

// The OpenGL 4.5 core declarations. libOpenGL (GLVND) exports every core entry point, so the
// prototypes of glcorearb.h are linked directly; no loader is needed.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
