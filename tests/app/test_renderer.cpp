// Which OpenGL renderer strings name a software rasteriser.
#include "orvik_renderer.h"

#include <gtest/gtest.h>

namespace {

TEST(Renderer, SoftwareRasterisersByName)
{
    // The Radeon string holds "LLVM 15.0.6" just as the llvmpipe one does yet expects false, so a
    // match on "LLVM" alone would fail here. An empty or null name counts as no software
    // rasteriser.
    const struct {
        const char *renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Mesa Intel(R) Arc(tm) A380 Graphics (DG2)", false},
        {"Mesa Intel(R) UHD Graphics 630 (CML GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"virgl (Intel(R) Arc(tm) B580 Graphics (BMG G21))", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_gl_renderer_is_software(c.renderer), c.software) << (c.renderer ? c.renderer : "(null)");
}

TEST(Renderer, TheUsersChoiceStands)
{
    g_setenv("GSK_RENDERER", "gl", TRUE);
    // Filled with "x" beforehand, so the empty string expected below shows that the call itself
    // cleared the buffer even though it returned false.
    char renderer[64] = "x";
    EXPECT_FALSE(orvik_renderer_choose(nullptr, renderer, sizeof renderer));
    EXPECT_STREQ(renderer, "");
    EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
}

}  // namespace
