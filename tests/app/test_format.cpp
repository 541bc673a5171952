// How the window writes numbers, sizes and states, in English and in
// German (the test runs once under each locale): one formatter per
// quantity with its fixed decimals, binary sizes that switch unit at 1,024,
// and the one word of each state.
#include "orvik_format.h"

#include "orvik_config.h"

#include <gtest/gtest.h>

#include <glib/gi18n.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

bool german()
{
    const char *messages = setlocale(LC_MESSAGES, nullptr);
    return messages && strncmp(messages, "de", 2) == 0;
}

// The English text, or the German one under the German locale.
std::string expected(const char *english, const char *deutsch)
{
    return german() ? deutsch : english;
}

std::string value(orvik_quantity quantity, double number)
{
    char text[ORVIK_FORMAT_SIZE];
    orvik_format_value(quantity, number, text, sizeof text);
    return text;
}

std::string reading(orvik_quantity quantity, orvik_reading r)
{
    char text[ORVIK_FORMAT_SIZE];
    orvik_format_reading(quantity, r, text, sizeof text);
    return text;
}

std::string bytes(uint64_t count)
{
    char text[ORVIK_FORMAT_SIZE];
    orvik_format_bytes(count, text, sizeof text);
    return text;
}

TEST(Format, EachQuantityHasItsDecimals)
{
    struct Case {
        orvik_quantity quantity;
        double number;
        const char *english;
        const char *deutsch;
    };
    const Case cases[] = {
        {orvik_quantity::temperature, 54.5, "55 °C", "55 °C"},
        {orvik_quantity::temperature, -5, "-5 °C", "-5 °C"},
        // Rounds to zero from below: no "-0".
        {orvik_quantity::temperature, -0.3, "0 °C", "0 °C"},
        {orvik_quantity::fan_speed, 1180, "1180 RPM", "1180 U/min"},
        {orvik_quantity::voltage, 0.875, "0.88 V", "0,88 V"},
        {orvik_quantity::power, 21.51, "21.5 W", "21,5 W"},
        {orvik_quantity::power, 120, "120.0 W", "120,0 W"},
        {orvik_quantity::frequency, 949.6, "950 MHz", "950 MHz"},
        {orvik_quantity::percent, 35, "35.0 %", "35,0 %"},
        {orvik_quantity::percent, 99.96, "100.0 %", "100,0 %"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(value(c.quantity, c.number), expected(c.english, c.deutsch)) << c.english;
}

TEST(Format, StatesHaveOneWordEach)
{
    struct Case {
        orvik_state state;
        const char *english;
        const char *deutsch;
    };
    const Case cases[] = {
        {ORVIK_STATE_UNAVAILABLE, "Not available", "Nicht verfügbar"},
        {ORVIK_STATE_PERMISSION_DENIED, "Permission denied", "Berechtigung fehlt"},
        {ORVIK_STATE_UNSUPPORTED, "Not supported", "Nicht unterstützt"},
        {ORVIK_STATE_ERROR, "Read error", "Lesefehler"},
        // A code the program does not know is treated as unavailable.
        {static_cast<orvik_state>(9), "Not available", "Nicht verfügbar"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(orvik_state_text(c.state), expected(c.english, c.deutsch));
        // A reading in that state shows the same word whatever its value,
        // for every quantity and for sizes.
        EXPECT_EQ(reading(orvik_quantity::power, {42.0, c.state}), expected(c.english, c.deutsch));
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_size_reading({1024, c.state}, text, sizeof text);
        EXPECT_EQ(text, expected(c.english, c.deutsch));
        orvik_format_throttle({1.0, c.state}, text, sizeof text);
        EXPECT_EQ(text, expected(c.english, c.deutsch));
    }
    // A valid reading without a number to show is a read error, not a new word.
    EXPECT_EQ(reading(orvik_quantity::temperature, {std::numeric_limits<double>::infinity(), ORVIK_STATE_VALID}),
              expected("Read error", "Lesefehler"));
    EXPECT_EQ(reading(orvik_quantity::percent, {std::nan(""), ORVIK_STATE_VALID}),
              expected("Read error", "Lesefehler"));
}

TEST(Format, SizesSwitchUnitAt1024)
{
    struct Case {
        uint64_t count;
        const char *english;
        const char *deutsch;
    };
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KiB", "1,0 KiB"},
        {180ull << 20, "180.0 MiB", "180,0 MiB"},
        {(1ull << 30) - (1ull << 20), "1023.0 MiB", "1023,0 MiB"},
        // 1023.96 MiB would be written 1024.0 MiB: the next unit instead.
        {(1ull << 30) - 40 * 1024, "1.0 GiB", "1,0 GiB"},
        {1ull << 30, "1.0 GiB", "1,0 GiB"},
        {6144ull << 20, "6.0 GiB", "6,0 GiB"},
        {1536ull << 20, "1.5 GiB", "1,5 GiB"},
        {UINT64_MAX, "16.0 EiB", "16,0 EiB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bytes(c.count), expected(c.english, c.deutsch)) << c.count;
}

// A disabled limit reads as such, never as 0 W; a missing one by its state.
TEST(Format, LimitsByKind)
{
    orvik_power_channel channel{};
    channel.channel = 1;
    channel.limits[ORVIK_LIMIT_SUSTAINED] = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    channel.limits[ORVIK_LIMIT_BURST] = orvik_value(190);
    channel.limits[ORVIK_LIMIT_CRITICAL] = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    channel.limits[ORVIK_LIMIT_CRITICAL_CURRENT] = orvik_value(300);
    channel.disabled = 1u << ORVIK_LIMIT_SUSTAINED;
    const struct {
        orvik_power_limit_kind kind;
        std::string text;
    } cases[] = {
        {ORVIK_LIMIT_SUSTAINED, expected("Disabled", "Deaktiviert")},
        {ORVIK_LIMIT_BURST, value(orvik_quantity::power, 190)},
        {ORVIK_LIMIT_CRITICAL, expected("Not supported", "Nicht unterstützt")},
        {ORVIK_LIMIT_CRITICAL_CURRENT, "300 A"},
        {ORVIK_LIMIT_KINDS, expected("Not available", "Nicht verfügbar")},
    };
    for (const auto &c : cases) {
        char text[ORVIK_FORMAT_SIZE];
        orvik_format_limit(channel, c.kind, text, sizeof text);
        EXPECT_EQ(text, c.text) << c.kind;
    }
}

// The card's link by generation; without a link, the state's word.
TEST(Format, PciLink)
{
    const orvik_reading none = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
    const struct {
        orvik_pci_link link;
        std::string text;
    } cases[] = {
        {{"", 1, orvik_value(8e9), orvik_value(8), orvik_value(16e9), orvik_value(16), none},
         expected("PCIe 3.0 \u00d78 (maximum PCIe 4.0 \u00d716)", "PCIe 3.0 \u00d78 (maximal PCIe 4.0 \u00d716)")},
        {{"", 0, orvik_value(2.5e9), orvik_value(1), none, none, none}, "PCIe 1.0 \u00d71"},
        {{"", 0, orvik_value(20e9), orvik_value(4), none, none, none}, "PCIe 20 GT/s \u00d74"},
        {{"", 0, none, none, none, none, none}, expected("Not supported", "Nicht unterstützt")},
        {{"", 0, orvik_value(16e9), orvik_unavailable(ORVIK_STATE_UNAVAILABLE), none, none, none},
         expected("Not available", "Nicht verfügbar")},
    };
    for (const auto &c : cases) {
        char text[128];
        orvik_format_pci_link(c.link, text, sizeof text);
        EXPECT_EQ(text, c.text);
    }
}

// A GT's actual clock of 0 MHz is the GT asleep; any other clock, and a
// missing one, as every reading.
TEST(Format, ActualClockOfZeroIsAsleep)
{
    const struct {
        orvik_reading reading;
        const char *text;
    } cases[] = {
        {{0, ORVIK_STATE_VALID}, german() ? "schläft (C6)" : "asleep (C6)"},
        {{300, ORVIK_STATE_VALID}, "300 MHz"},
        {{0, ORVIK_STATE_UNSUPPORTED}, nullptr},
    };
    for (const auto &c : cases) {
        char text[64];
        orvik_format_actual_clock(c.reading, text, sizeof text);
        EXPECT_STREQ(text, c.text ? c.text : orvik_state_text(c.reading.state)) << c.reading.value;
    }
}

TEST(Format, ThrottleWords)
{
    char text[ORVIK_FORMAT_SIZE];
    orvik_format_throttle({0.0, ORVIK_STATE_VALID}, text, sizeof text);
    EXPECT_EQ(text, expected("Inactive", "Inaktiv"));
    orvik_format_throttle({1.0, ORVIK_STATE_VALID}, text, sizeof text);
    EXPECT_EQ(text, expected("Active", "Aktiv"));
    // Not a number is not 0.
    orvik_format_throttle({std::nan(""), ORVIK_STATE_VALID}, text, sizeof text);
    EXPECT_EQ(text, expected("Active", "Aktiv"));
}

TEST(Format, StatisticsRoundAsTheCurrentValue)
{
    char text[256];
    orvik_format_statistics(orvik_quantity::temperature, 51.6, 54.5, 53.2, text, sizeof text);
    EXPECT_EQ(text, expected("Min 52 °C · Max 55 °C · Mean 53 °C", "Min. 52 °C · Max. 55 °C · Mittel 53 °C"));
    // The maximum of a graph whose newest value is its highest reads as that value.
    EXPECT_EQ(value(orvik_quantity::temperature, 54.5), "55 °C");
    orvik_format_statistics(orvik_quantity::power, 20.04, 21.51, 20.77, text, sizeof text);
    EXPECT_EQ(text, expected("Min 20.0 W · Max 21.5 W · Mean 20.8 W", "Min. 20,0 W · Max. 21,5 W · Mittel 20,8 W"));
}

}  // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    bindtextdomain(GETTEXT_PACKAGE, ORVIK_TEST_LOCALEDIR);
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
