// The service's pure checks in-process: the strict PCI address, the 32-bit
// decimal rule, the request a command line yields, and the strict parser of
// the kernel's power_profile text.
#include "orvik_control_service.h"
#include "orvik_control_profile_parser.h"
#include "orvik_service_syntax.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ServiceArgs, PciAddresses)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"0000:03:00.0", true},
        {"ffff:ff:1f.7", true},
        {"0000:00:02.0", true},
        {"abcd:ef:10.3", true},
        {"0000:0A:00.0", false},
        {"0000:03:00.F", false},
        {"0000:03:20.0", false},
        {"0000:03:2f.0", false},
        {"0000:03:00.8", false},
        {"0000:03:00.a", false},
        {"0000:03:00", false},
        {"0000:03:00.0 ", false},
        {" 0000:03:00.0", false},
        {"0000:03:00.00", false},
        {"0000.03:00.0", false},
        {"0000:03.00.0", false},
        {"0000:03:00:0", false},
        {"g000:03:00.0", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvik_kernel_valid_pci(c.text), c.valid) << (c.text ? c.text : "(absent)");
}

TEST(ServiceArgs, Uint32Numbers)
{
    const struct {
        const char *text;
        bool valid;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"300", true, 300},
        {"0300", true, 300},
        {"000000000000000000000000000001", true, 1},
        {"4294967295", true, 4294967295u},
        {"04294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"4294967300", false, 0},
        {"42949672950", false, 0},
        {"99999999999999999999", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {"1 ", false, 0},
        {" 1", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const auto &c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(orvik::service::parse_uint32(c.text, &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 7u) << c.text;
    }
}

orvik_service_command parse(std::vector<const char *> args, orvik_service_request *request)
{
    args.insert(args.begin(), "orvik-control-service");
    args.push_back(nullptr);
    return orvik_control_service_parse(static_cast<int>(args.size() - 1), args.data(), request);
}

TEST(ServiceArgs, Requests)
{
    orvik_service_request request;
    memset(&request, 0xA5, sizeof request);
    ASSERT_EQ(parse({"--set-frequency", "0000:03:00.0", "0300", "2450"}, &request), ORVIK_SERVICE_SET_FREQUENCY);
    EXPECT_EQ(request.command, ORVIK_SERVICE_SET_FREQUENCY);
    EXPECT_STREQ(request.pci_address, "0000:03:00.0");
    EXPECT_EQ(request.min_mhz, 300u);
    EXPECT_EQ(request.max_mhz, 2450u);
    EXPECT_STREQ(request.profile, "");

    memset(&request, 0xA5, sizeof request);
    ASSERT_EQ(parse({"--set-profile", "0000:03:00.0", "power_saving"}, &request), ORVIK_SERVICE_SET_PROFILE);
    EXPECT_STREQ(request.pci_address, "0000:03:00.0");
    EXPECT_STREQ(request.profile, "power_saving");
    EXPECT_EQ(request.min_mhz, 0u);

    // a refused request leaves nothing behind
    memset(&request, 0xA5, sizeof request);
    ASSERT_EQ(parse({"--set-frequency", "0000:03:00.0", "900", "600"}, &request), ORVIK_SERVICE_INVALID_FREQUENCY);
    EXPECT_EQ(request.command, ORVIK_SERVICE_INVALID_FREQUENCY);
    EXPECT_STREQ(request.pci_address, "");

    EXPECT_EQ(parse({"--version"}, nullptr), ORVIK_SERVICE_VERSION);
    EXPECT_EQ(parse({"--help"}, nullptr), ORVIK_SERVICE_HELP);
    EXPECT_EQ(orvik_control_service_parse(0, nullptr, nullptr), ORVIK_SERVICE_INVALID_ARGUMENTS);
    const char *no_program[] = {nullptr};
    EXPECT_EQ(orvik_control_service_parse(0, no_program, &request), ORVIK_SERVICE_INVALID_ARGUMENTS);
}

// A write the kernel refuses for who asked is reported as the privilege
// check's refusal, never as a failed transaction or a disabled write.
TEST(ServiceArgs, WriteRefusals)
{
    const struct {
        int error;
        const char *code;
        int status;
    } rows[] = {
        {EACCES, "PRIVILEGE_REQUIRED", ORVIK_SERVICE_EXIT_PRIVILEGE},
        {EPERM, "PRIVILEGE_REQUIRED", ORVIK_SERVICE_EXIT_PRIVILEGE},
        {ENODEV, "GPU_UNAVAILABLE", ORVIK_SERVICE_EXIT_UNAVAILABLE},
        {ENOENT, "GPU_UNAVAILABLE", ORVIK_SERVICE_EXIT_UNAVAILABLE},
        {EINVAL, "TRANSACTION_FAILED", ORVIK_SERVICE_EXIT_TRANSACTION},
        {EIO, "TRANSACTION_FAILED", ORVIK_SERVICE_EXIT_TRANSACTION},
        {0, "TRANSACTION_FAILED", ORVIK_SERVICE_EXIT_TRANSACTION},
    };
    for (const auto &row : rows) {
        const orvik_service_refusal refusal = orvik_service_write_refusal(row.error);
        EXPECT_STREQ(refusal.code, row.code) << row.error;
        EXPECT_EQ(refusal.status, row.status) << row.error;
    }
}

TEST(ProfileParser, AcceptsTheKernelForms)
{
    const struct {
        const char *text;
        const char *active;
    } cases[] = {
        {"[base] power_saving", "base"},
        {"base [power_saving]\n", "power_saving"},
        {"[base]\t\t\tpower_saving", "base"},
        {"  [base] \t power_saving \r\n", "base"},
        {"power_saving [base]", "base"},
        {"\n[power_saving]\nbase\n", "power_saving"},
    };
    for (const auto &c : cases) {
        char out[32] = "xxxx";
        EXPECT_TRUE(orvik_control_parse_profile(c.text, out, sizeof out)) << c.text;
        EXPECT_STREQ(out, c.active) << c.text;
    }
}

TEST(ProfileParser, RefusesEverythingElse)
{
    const char *const cases[] = {
        "[base] [power_saving]",
        "[base]",
        "base",
        "base power_saving",
        "[base] power_saving power_saving",
        "[base] base power_saving",
        "[base] power_saving turbo",
        "[base]\vpower_saving",
        "[base]\fpower_saving",
        "[base] power_saving\v",
        "[base]power_saving",
        "[Base] power_saving",
        "[base] power-saving",
        "[[base]] power_saving",
        "[base power_saving]",
        "[] base power_saving",
        "[base] power_saving []",
        "",
        " \t\r\n",
    };
    for (const char *text : cases) {
        char out[32] = "xxxx";
        EXPECT_FALSE(orvik_control_parse_profile(text, out, sizeof out)) << '"' << text << '"';
        EXPECT_STREQ(out, "") << '"' << text << '"';
    }
    char out[32] = "xxxx";
    EXPECT_FALSE(orvik_control_parse_profile(nullptr, out, sizeof out));
    EXPECT_STREQ(out, "");
}

TEST(ProfileParser, OutputSize)
{
    char out[32] = "xxxx";
    EXPECT_FALSE(orvik_control_parse_profile("[base] power_saving", out, 4));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(orvik_control_parse_profile("[base] power_saving", out, 5));
    EXPECT_STREQ(out, "base");
    EXPECT_FALSE(orvik_control_parse_profile("base [power_saving]", out, 12));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(orvik_control_parse_profile("base [power_saving]", out, 13));
    EXPECT_STREQ(out, "power_saving");

    strcpy(out, "xxxx");
    EXPECT_FALSE(orvik_control_parse_profile("[base] power_saving", out, 0));
    EXPECT_STREQ(out, "xxxx");  // no room at all: untouched
    EXPECT_FALSE(orvik_control_parse_profile("[base] power_saving", nullptr, 32));
}

}  // namespace
