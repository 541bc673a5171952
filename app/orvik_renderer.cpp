// The renderer chosen for a display whose only OpenGL is drawn by the CPU.
#include "orvik_renderer.h"

#include <epoxy/gl.h>

#include <string_view>

bool orvik_gl_renderer_is_software(const char *renderer)
{
    if (!renderer)
        return false;
    const std::string_view name(renderer);
    // Mesa names its rasterisers so: "llvmpipe (LLVM 15.0.6, 256 bits)",
    // "softpipe", and the older "Software Rasterizer".
    for (std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
        if (name.find(software) != std::string_view::npos)
            return true;
    return false;
}

bool orvik_renderer_choose(GdkDisplay *display, char *renderer, size_t size)
{
    if (size > 0)
        renderer[0] = '\0';
#if GTK_CHECK_VERSION(4, 14, 0)
    // GTK leaves its GPU renderers for a software rasteriser itself.
    (void)display;
    return false;
#else
    const char *chosen = g_getenv("GSK_RENDERER");
    if (!display || (chosen && *chosen) || size == 0)
        return false;
    // The display's OpenGL is prepared as the GL renderer would prepare it
    // for the first window, and kept for it.
    if (!gdk_display_prepare_gl(display, nullptr))
        return false;
    GdkGLContext *context = gdk_display_create_gl_context(display, nullptr);
    if (!context)
        return false;
    if (gdk_gl_context_realize(context, nullptr)) {
        gdk_gl_context_make_current(context);
        const auto *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        g_strlcpy(renderer, name ? name : "", size);
        gdk_gl_context_clear_current();
    }
    g_object_unref(context);
    if (!orvik_gl_renderer_is_software(renderer))
        return false;
    g_setenv("GSK_RENDERER", "cairo", TRUE);
    return true;
#endif
}
