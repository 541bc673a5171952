// Which of GTK's renderers draws the window.
//
// GTK 4 draws with OpenGL where the display offers it. Where that OpenGL is a
// software rasteriser (Mesa's llvmpipe or softpipe: a virtual machine, a
// remote desktop, Xvfb), the CPU fills every frame at many times the cost of
// GTK's cairo renderer, the one GTK 3 programs draw with; GTK does not take
// cairo there before 4.14. Orvik then takes cairo itself, unless the user
// chose a renderer (GSK_RENDERER).
#pragma once

#include <gtk/gtk.h>

// Whether an OpenGL renderer string (glGetString(GL_RENDERER)) names a
// software rasteriser.
bool orvik_gl_renderer_is_software(const char *renderer);

// Asks the display's OpenGL for its renderer and, where it is a software
// rasteriser and GSK_RENDERER is not set, sets GSK_RENDERER=cairo for the
// windows still to come. Call once GTK is initialised, before the first
// window is realised and while no other thread reads the environment.
// Returns whether it chose cairo; `renderer` (of `size` bytes) receives the
// renderer string found, empty where the user chose or the display has no
// OpenGL (GTK then draws with cairo by itself).
bool orvik_renderer_choose(GdkDisplay *display, char *renderer, size_t size);
