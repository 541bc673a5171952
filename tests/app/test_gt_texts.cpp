// The user's words for GTs and throttle reasons (in the untranslated
// source language: the tests run under C.UTF-8).
#include "orvik_gt_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(GtTexts, TitlesByRole)
{
    orvik_gt gt{};
    char text[32];
    const struct {
        orvik_gt_role role;
        uint32_t id;
        const char *title;
    } cases[] = {
        {ORVIK_GT_ROLE_RENDER, 0, "Render GT"},
        {ORVIK_GT_ROLE_MEDIA, 1, "Media GT"},
        {ORVIK_GT_ROLE_UNKNOWN, 2, "GT 2"},
        {17, 3, "GT 3"},
    };
    for (const auto &c : cases) {
        gt.role = c.role;
        gt.id = c.id;
        orvik_gt_title(&gt, text, sizeof text);
        EXPECT_STREQ(text, c.title);
    }
}

// Two tiles of a render and a media GT each, one tile alone, and an index
// beyond the list.
TEST(GtTexts, TitlesUniqueAcrossTiles)
{
    const orvik_gt two_tiles[] = {{"gt0", 0, 0, ORVIK_GT_ROLE_RENDER, {}, {}, {}, {}, {}, {}},
                                  {"gt1", 0, 1, ORVIK_GT_ROLE_MEDIA, {}, {}, {}, {}, {}, {}},
                                  {"gt2", 1, 2, ORVIK_GT_ROLE_RENDER, {}, {}, {}, {}, {}, {}},
                                  {"gt3", 1, 3, ORVIK_GT_ROLE_MEDIA, {}, {}, {}, {}, {}, {}}};
    const struct {
        size_t count;
        size_t index;
        const char *title;
    } cases[] = {
        {4, 0, "Render GT (tile 0)"}, {4, 1, "Media GT (tile 0)"}, {4, 2, "Render GT (tile 1)"},
        {4, 3, "Media GT (tile 1)"},  {2, 0, "Render GT"},         {2, 1, "Media GT"},
        {2, 2, "GT 0"},
    };
    for (const auto &c : cases) {
        char text[64];
        orvik_gt_title_among(two_tiles, c.count, c.index, text, sizeof text);
        EXPECT_STREQ(text, c.title) << c.count << " " << c.index;
    }
}

TEST(GtTexts, ActiveReasonsInOrderThenByFileName)
{
    orvik_throttle_reasons reasons{};
    reasons.state = ORVIK_STATE_VALID;
    reasons.published = 0xFF;
    reasons.active = 1u << ORVIK_THROTTLE_VR_TDC | 1u << ORVIK_THROTTLE_PL1 | 1u << ORVIK_THROTTLE_THERMAL;
    reasons.other_count = 2;
    strcpy(reasons.others[0].name, "reason_soc_thermal");
    strcpy(reasons.others[1].name, "reason_psys_pl1");
    reasons.others[1].active = 1;

    char text[128];
    EXPECT_EQ(orvik_throttle_reasons_text(&reasons, text, sizeof text), 4u);
    EXPECT_STREQ(text, "Power limit 1, Thermal, VR current limit, reason_psys_pl1");
    // Cut to fit, never past the buffer.
    char small[16];
    EXPECT_EQ(orvik_throttle_reasons_text(&reasons, small, sizeof small), 4u);
    EXPECT_EQ(std::string(small), "Power limit 1, ");

    reasons.active = 0;
    reasons.others[1].active = 0;
    EXPECT_EQ(orvik_throttle_reasons_text(&reasons, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // Reasons that could not be read name nothing.
    reasons.active = 1;
    reasons.state = ORVIK_STATE_PERMISSION_DENIED;
    EXPECT_EQ(orvik_throttle_reasons_text(&reasons, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");

    for (orvik_throttle_reason reason = 0; reason < ORVIK_THROTTLE_KNOWN_REASONS; ++reason)
        EXPECT_NE(orvik_throttle_reason_text(reason), nullptr) << reason;
    EXPECT_EQ(orvik_throttle_reason_text(ORVIK_THROTTLE_KNOWN_REASONS), nullptr);
    EXPECT_STREQ(orvik_throttle_reason_text(ORVIK_THROTTLE_RATL), "Ratio limit");
    EXPECT_STREQ(orvik_throttle_reason_text(ORVIK_THROTTLE_VR_THERMALERT), "VR thermal alert");
}

}  // namespace
