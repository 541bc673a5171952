// The command line of orvik-exporter: every --listen form, and the modes
// with the arguments that go with them.
#include "orvik_exporter_http.h"
#include "orvik_exporter_options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ExporterListen, Forms)
{
    const struct {
        const char *text;
        int family;     // 0: refused
        unsigned port;
        const char *shown;
        const char *reason;  // part of the refusal
    } cases[] = {
        {"127.0.0.1:9739", AF_INET, 9739, "127.0.0.1:9739", nullptr},
        {"0.0.0.0:9739", AF_INET, 9739, "0.0.0.0:9739", nullptr},
        {"192.0.2.7:1", AF_INET, 1, "192.0.2.7:1", nullptr},
        {"127.0.0.1:65535", AF_INET, 65535, "127.0.0.1:65535", nullptr},
        {"127.0.0.1:0", AF_INET, 0, "127.0.0.1:0", nullptr},
        {"127.0.0.1:09739", AF_INET, 9739, "127.0.0.1:9739", nullptr},
        {"[::1]:9739", AF_INET6, 9739, "[::1]:9739", nullptr},
        {"[::]:80", AF_INET6, 80, "[::]:80", nullptr},
        {"[2001:db8::7]:9739", AF_INET6, 9739, "[2001:db8::7]:9739", nullptr},
        {"[::ffff:127.0.0.1]:9739", AF_INET6, 9739, "[::ffff:127.0.0.1]:9739", nullptr},
        {"", 0, 0, nullptr, "missing ':PORT'"},
        {"127.0.0.1", 0, 0, nullptr, "missing ':PORT'"},
        {"127.0.0.1:", 0, 0, nullptr, "missing port"},
        // Every address, as the Prometheus exporters write it.
        {":9739", AF_INET6, 9739, ":9739", nullptr},
        {":0", AF_INET6, 0, ":0", nullptr},
        {":", 0, 0, nullptr, "missing port"},
        {":http", 0, 0, nullptr, "0 to 65535"},
        {"::9739", 0, 0, nullptr, "in brackets"},
        {"127.0.0.1:65536", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1:99999999999999999999999", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1:-1", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1:+80", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1: 80", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1:80 ", 0, 0, nullptr, "0 to 65535"},
        {"127.0.0.1:http", 0, 0, nullptr, "0 to 65535"},
        {"127.1:9739", 0, 0, nullptr, "numeric"},
        {"256.0.0.1:9739", 0, 0, nullptr, "numeric"},
        {"localhost:9739", 0, 0, nullptr, "numeric"},
        {"example.org:9739", 0, 0, nullptr, "numeric"},
        {"::1:9739", 0, 0, nullptr, "in brackets"},
        {"[::1]", 0, 0, nullptr, "missing ':PORT'"},
        {"[::1]9739", 0, 0, nullptr, "missing ':PORT'"},
        {"[::1:9739", 0, 0, nullptr, "missing ']'"},
        {"[]:9739", 0, 0, nullptr, "missing address"},
        {"[127.0.0.1]:9739", 0, 0, nullptr, "IPv6"},
        {"[fe80::1%eth0]:9739", 0, 0, nullptr, "IPv6"},
        {"[::1]:65536", 0, 0, nullptr, "0 to 65535"},
        // What is quoted back stays on one line, whatever was given.
        {"127.0.0.1:1\n2", 0, 0, nullptr, "'127.0.0.1:1?2'"},
        {"\x1b[31m:80", 0, 0, nullptr, "'?[31m:80'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        orvik_exporter_listen listen{};
        listen.length = 77;
        char error[256] = "";
        const bool ok = orvik_exporter_parse_listen(c.text, &listen, error, sizeof error);
        ASSERT_EQ(ok, c.family != 0) << error;
        if (!ok) {
            EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
            // One line naming what was given.
            EXPECT_EQ(std::string(error).find('\n'), std::string::npos);
            if (!strpbrk(c.text, "\n\x1b")) {
                EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
            }
            EXPECT_EQ(listen.length, 77u) << "left as it was";
            continue;
        }
        EXPECT_EQ(listen.address.ss_family, c.family);
        EXPECT_STREQ(listen.text, c.shown);
        EXPECT_EQ(listen.any, c.text[0] == ':');
        if (c.family == AF_INET) {
            EXPECT_EQ(listen.length, sizeof(sockaddr_in));
            EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in *>(&listen.address)->sin_port), c.port);
        } else {
            EXPECT_EQ(listen.length, sizeof(sockaddr_in6));
            EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6 *>(&listen.address)->sin6_port), c.port);
        }
    }
}

bool parse(std::vector<const char *> args, orvik_exporter_options *options, std::string *error)
{
    args.insert(args.begin(), "orvik-exporter");
    char text[512] = "";
    bool ok = orvik_exporter_parse_options(static_cast<int>(args.size()), const_cast<char *const *>(args.data()),
                                           options, text, sizeof text);
    *error = text;
    return ok;
}

TEST(ExporterOptions, Modes)
{
    const struct {
        std::vector<const char *> args;
        orvik_exporter_mode mode;
        const char *listen;
        uint32_t interval;
        uint64_t count;
        const char *web_config = "";
        bool package_energy = true;
        bool wake_suspended = false;
    } cases[] = {
        {{}, orvik_exporter_mode::serve, "127.0.0.1:9739", 1000, 0},
        {{"--web.listen-address", ":9739"}, orvik_exporter_mode::serve, ":9739", 1000, 0},
        {{"--web.listen-address=[::1]:1"}, orvik_exporter_mode::serve, "[::1]:1", 1000, 0},
        {{"--web.config.file", "/etc/orvik/web.yml", "--listen", ":1"}, orvik_exporter_mode::serve, ":1", 1000, 0,
         "/etc/orvik/web.yml"},
        {{"--no-cpu-package-energy"}, orvik_exporter_mode::serve, "127.0.0.1:9739", 1000, 0, "", false},
        {{"--once", "--no-cpu-package-energy"}, orvik_exporter_mode::once, "127.0.0.1:9739", 1000, 0, "", false},
        {{"--collector.wake-suspended"}, orvik_exporter_mode::serve, "127.0.0.1:9739", 1000, 0, "", true, true},
        {{"--json", "--collector.wake-suspended"}, orvik_exporter_mode::json, "127.0.0.1:9739", 1000, 0, "", true,
         true},
        {{"--listen", "[::1]:9100"}, orvik_exporter_mode::serve, "[::1]:9100", 1000, 0},
        {{"--listen=0.0.0.0:9739"}, orvik_exporter_mode::serve, "0.0.0.0:9739", 1000, 0},
        {{"--once"}, orvik_exporter_mode::once, "127.0.0.1:9739", 1000, 0},
        {{"--json"}, orvik_exporter_mode::json, "127.0.0.1:9739", 1000, 0},
        {{"--json", "--interval", "250", "--count", "3"}, orvik_exporter_mode::json, "127.0.0.1:9739", 250, 3},
        {{"--count=1", "--json", "--interval=100"}, orvik_exporter_mode::json, "127.0.0.1:9739", 100, 1},
        {{"--json", "--interval", "3600000"}, orvik_exporter_mode::json, "127.0.0.1:9739", 3600000, 0},
        {{"--json", "--count", "1000000000"}, orvik_exporter_mode::json, "127.0.0.1:9739", 1000, 1000000000},
        {{"--version"}, orvik_exporter_mode::version, "127.0.0.1:9739", 1000, 0},
        {{"--help"}, orvik_exporter_mode::help, "127.0.0.1:9739", 1000, 0},
    };
    for (const auto &c : cases) {
        orvik_exporter_options options{};
        std::string error;
        ASSERT_TRUE(parse(c.args, &options, &error)) << error;
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_STREQ(options.listen.text, c.listen);
        EXPECT_EQ(options.interval_ms, c.interval);
        EXPECT_EQ(options.count, c.count);
        EXPECT_STREQ(options.web_config, c.web_config);
        EXPECT_EQ(options.package_energy, c.package_energy);
        EXPECT_EQ(options.wake_suspended, c.wake_suspended);
    }
}

// The sources of the per-source bound: an IPv6 holder gets a /64 whole, so
// it counts as one source however many of its addresses it uses.
TEST(ExporterSources, Keys)
{
    const struct {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::1", "::2", true},
        {"fe80::1", "::1", false},
    };
    auto key_of = [](const char *text, unsigned char (&key)[16]) {
        sockaddr_storage address{};
        if (strchr(text, ':')) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1);
        } else {
            auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
            in4->sin_family = AF_INET;
            EXPECT_EQ(inet_pton(AF_INET, text, &in4->sin_addr), 1);
        }
        return orvik_exporter_source_key(&address, key);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        unsigned char a[16] = {}, b[16] = {};
        const size_t a_length = key_of(c.a, a), b_length = key_of(c.b, b);
        EXPECT_GT(a_length, 0u);
        EXPECT_EQ(a_length == b_length && memcmp(a, b, a_length) == 0, c.same);
    }
}

TEST(ExporterOptions, Logging)
{
    const struct {
        std::vector<const char *> args;
        orvik_exporter_log_level level;
        orvik_exporter_log_format format;
    } cases[] = {
        {{}, orvik_exporter_log_level::info, orvik_exporter_log_format::logfmt},
        {{"--log.level", "debug"}, orvik_exporter_log_level::debug, orvik_exporter_log_format::logfmt},
        {{"--log.level=warn", "--log.format=json"}, orvik_exporter_log_level::warn, orvik_exporter_log_format::json},
        {{"--log.format", "logfmt", "--log.level", "error"}, orvik_exporter_log_level::error,
         orvik_exporter_log_format::logfmt},
    };
    for (const auto &c : cases) {
        orvik_exporter_options options{};
        std::string error;
        ASSERT_TRUE(parse(c.args, &options, &error)) << error;
        EXPECT_EQ(options.log_level, c.level);
        EXPECT_EQ(options.log_format, c.format);
    }
}

TEST(ExporterOptions, Refusals)
{
    const struct {
        std::vector<const char *> args;
        const char *reason;
    } cases[] = {
        {{"--listen"}, "needs a value"},
        {{"--listen", "localhost:9739"}, "numeric"},
        {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.1:2"}, "given twice"},
        {{"--once", "--json"}, "exclude each other"},
        {{"--once", "--listen", "127.0.0.1:1"}, "does not go with"},
        {{"--json", "--listen", "127.0.0.1:1"}, "does not go with"},
        {{"--interval", "500"}, "with --json only"},
        {{"--once", "--count", "2"}, "with --json only"},
        {{"--json", "--interval", "99"}, "from 100 to 3600000"},
        {{"--json", "--interval", "3600001"}, "from 100 to 3600000"},
        {{"--json", "--interval", "1e3"}, "from 100 to 3600000"},
        {{"--json", "--interval", ""}, "from 100 to 3600000"},
        {{"--json", "--count", "0"}, "from 1 to"},
        {{"--json", "--count", "1000000001"}, "from 1 to"},
        {{"--json", "--count", "-1"}, "from 1 to"},
        {{"--json", "--count", "18446744073709551617"}, "from 1 to"},
        {{"--once=yes"}, "takes no value"},
        {{"--version", "--once"}, "stands alone"},
        {{"--verbose"}, "unknown argument '--verbose'"},
        {{"-h"}, "unknown argument"},
        {{"metrics"}, "unknown argument"},
        {{"--li", "127.0.0.1:9739"}, "unknown argument"},
        // --listen and --web.listen-address are one option.
        {{"--listen", "127.0.0.1:1", "--web.listen-address", ":2"}, "--listen given twice"},
        {{"--web.config.file"}, "needs a value"},
        {{"--web.config.file="}, "needs a file name"},
        {{"--once", "--web.config.file", "web.yml"}, "does not go with"},
        {{"--no-cpu-package-energy=1"}, "takes no value"},
        {{"--log.level", "verbose"}, "invalid --log.level 'verbose': debug, info, warn or error"},
        {{"--log.level", "INFO"}, "invalid --log.level"},
        {{"--log.format", "text"}, "invalid --log.format 'text': logfmt or json"},
        {{"--log.format"}, "needs a value"},
        {{"--log.level=warn", "--log.level=error"}, "given twice"},
        {{"--collector.wake-suspended=true"}, "takes no value"},
        {{"--collector.wake-suspended", "--collector.wake-suspended"}, "given twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        orvik_exporter_options options{};
        std::string error;
        EXPECT_FALSE(parse(c.args, &options, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
