#include "orvik_exporter_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

void orvik_exporter_say(char *error, size_t size, const char *format, ...)
{
    if (!error || size == 0)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, size, format, args);
    va_end(args);
    // The reason quotes what was given: a control character in it (a
    // newline, an escape sequence) must not break the one line or the
    // terminal it goes to.
    for (char *p = error; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            *p = '?';
}

namespace {

// Decimal digits only, no sign or space, at most maximum.
bool parse_decimal(std::string_view text, uint64_t maximum, uint64_t *value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (number > (maximum - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

}  // namespace

bool orvik_exporter_parse_listen(const char *text, orvik_exporter_listen *out, char *error, size_t size)
{
    if (!text || !out)
        return false;
    const std::string_view all(text);
    std::string_view host, port;
    bool ipv6 = false, any = false;
    if (!all.empty() && all.front() == ':') {
        // The Prometheus exporters' way of saying every address.
        port = all.substr(1);
        any = true;
        if (port.find(':') != std::string_view::npos) {
            orvik_exporter_say(error, size,
                               "invalid --listen '%s': write an IPv6 address in brackets, such as [::1]:9739", text);
            return false;
        }
    } else if (!all.empty() && all.front() == '[') {
        const size_t close = all.find(']');
        if (close == std::string_view::npos) {
            orvik_exporter_say(error, size, "invalid --listen '%s': missing ']' after the IPv6 address", text);
            return false;
        }
        host = all.substr(1, close - 1);
        const std::string_view rest = all.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            orvik_exporter_say(error, size, "invalid --listen '%s': missing ':PORT' after the address", text);
            return false;
        }
        port = rest.substr(1);
        ipv6 = true;
    } else {
        const size_t colon = all.rfind(':');
        if (colon == std::string_view::npos) {
            orvik_exporter_say(error, size, "invalid --listen '%s': missing ':PORT' after the address", text);
            return false;
        }
        host = all.substr(0, colon);
        port = all.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            orvik_exporter_say(error, size,
                               "invalid --listen '%s': write an IPv6 address in brackets, such as [::1]:9739", text);
            return false;
        }
    }
    if (host.empty() && !any) {
        orvik_exporter_say(error, size, "invalid --listen '%s': missing address before the port", text);
        return false;
    }
    uint64_t number = 0;
    if (port.empty()) {
        orvik_exporter_say(error, size, "invalid --listen '%s': missing port", text);
        return false;
    }
    if (!parse_decimal(port, 65535, &number)) {
        orvik_exporter_say(error, size, "invalid --listen '%s': the port must be a number from 0 to 65535", text);
        return false;
    }

    char address[INET6_ADDRSTRLEN + 1];
    if (host.size() >= sizeof address) {
        orvik_exporter_say(error, size, "invalid --listen '%s': not a numeric IPv4 or IPv6 address", text);
        return false;
    }
    // ":PORT" leaves no host, whose data may be null.
    if (!host.empty())
        memcpy(address, host.data(), host.size());
    address[host.size()] = '\0';

    orvik_exporter_listen parsed{};
    if (any) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&parsed.address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(static_cast<uint16_t>(number));
        parsed.length = sizeof *in6;
        parsed.any = true;
        snprintf(parsed.text, sizeof parsed.text, ":%u", static_cast<unsigned>(number));
        *out = parsed;
        return true;
    }
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&parsed.address);
        if (inet_pton(AF_INET6, address, &in6->sin6_addr) != 1) {
            orvik_exporter_say(error, size, "invalid --listen '%s': not a numeric IPv6 address", text);
            return false;
        }
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(number));
        parsed.length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&parsed.address);
        // Host names are not resolved: a service binds one definite address,
        // whatever the resolver says at boot.
        if (inet_pton(AF_INET, address, &in4->sin_addr) != 1) {
            orvik_exporter_say(error, size,
                "invalid --listen '%s': the address must be numeric, IPv4 such as 127.0.0.1 or IPv6 in "
                "brackets such as [::1]",
                text);
            return false;
        }
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(number));
        parsed.length = sizeof *in4;
    }
    snprintf(parsed.text, sizeof parsed.text, ipv6 ? "[%s]:%u" : "%s:%u", address, static_cast<unsigned>(number));
    *out = parsed;
    return true;
}

const char *orvik_exporter_usage()
{
    return "Usage: orvik-exporter [--web.listen-address ADDRESS:PORT] [--web.config.file FILE]\n"
           "                      [--log.level LEVEL] [--log.format FORMAT]\n"
           "                      [--no-cpu-package-energy] [--collector.wake-suspended]\n"
           "       orvik-exporter --once [--no-cpu-package-energy] [--collector.wake-suspended]\n"
           "       orvik-exporter --json [--interval MS] [--count N] [--no-cpu-package-energy]\n"
           "                      [--collector.wake-suspended]\n"
           "       orvik-exporter --version | --help\n"
           "\n"
           "Serves the readings of the machine's Intel GPUs at /metrics for Prometheus\n"
           "(default 127.0.0.1:9739; :PORT for every address; --listen is the same as\n"
           "--web.listen-address), or prints them once as a metrics page (--once)\n"
           "or as one JSON object per GPU and interval (--json).\n"
           "--web.config.file takes TLS and basic authentication in the format of the\n"
           "Prometheus exporters; SIGHUP reads it again, and a renewed certificate is\n"
           "taken up by itself. The CPU's energy counters are served at most once a\n"
           "second; --no-cpu-package-energy leaves the CPU package's out.\n"
           "--log.level (debug, info, warn, error; info by default) and --log.format\n"
           "(logfmt or json; logfmt by default) set the lines on standard error.\n"
           "A GPU the kernel has runtime suspended is not read (reading it would wake\n"
           "it): its state is served, its readings are left out; --collector.wake-suspended\n"
           "reads it all the same.\n";
}

bool orvik_exporter_parse_options(int argc, char *const *argv, orvik_exporter_options *out, char *error,
                                  size_t size)
{
    if (!out)
        return false;
    orvik_exporter_options options{};
    options.mode = orvik_exporter_mode::serve;
    options.interval_ms = ORVIK_EXPORTER_DEFAULT_INTERVAL_MS;
    options.package_energy = true;
    orvik_exporter_parse_listen(ORVIK_EXPORTER_DEFAULT_LISTEN, &options.listen, nullptr, 0);
    bool listen = false, once = false, json = false, interval = false, count = false, version = false,
         help = false, web_config = false, no_package_energy = false, log_level = false, log_format = false,
         wake_suspended = false;
    options.log_level = orvik_exporter_log_level::info;
    options.log_format = orvik_exporter_log_format::logfmt;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // (--listen and --web.listen-address are one option; the error texts
        // use the name the user gave.)
        // Options that take a value accept it as the next argument or after '='.
        std::string_view name = arg, value;
        bool inline_value = false;
        if (const size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inline_value = true;
        }
        const bool listen_name = name == "--listen" || name == "--web.listen-address";
        const bool takes_value = listen_name || name == "--interval" || name == "--count" ||
                                 name == "--web.config.file" || name == "--log.level" || name == "--log.format";
        if (takes_value && !inline_value) {
            if (i + 1 >= argc || !argv[i + 1]) {
                orvik_exporter_say(error, size, "%.*s needs a value", static_cast<int>(name.size()), name.data());
                return false;
            }
            value = argv[++i];
        } else if (!takes_value && inline_value) {
            orvik_exporter_say(error, size, "%.*s takes no value", static_cast<int>(name.size()), name.data());
            return false;
        }
        bool *seen = nullptr;
        if (listen_name)
            seen = &listen;
        else if (name == "--web.config.file")
            seen = &web_config;
        else if (name == "--no-cpu-package-energy")
            seen = &no_package_energy;
        else if (name == "--log.level")
            seen = &log_level;
        else if (name == "--log.format")
            seen = &log_format;
        else if (name == "--collector.wake-suspended")
            seen = &wake_suspended;
        else if (name == "--once")
            seen = &once;
        else if (name == "--json")
            seen = &json;
        else if (name == "--interval")
            seen = &interval;
        else if (name == "--count")
            seen = &count;
        else if (name == "--version")
            seen = &version;
        else if (name == "--help")
            seen = &help;
        if (!seen) {
            orvik_exporter_say(error, size, "unknown argument '%.*s'", static_cast<int>(arg.size()), arg.data());
            return false;
        }
        if (*seen) {
            orvik_exporter_say(error, size, "%.*s given twice", static_cast<int>(listen_name ? 8 : name.size()),
                listen_name ? "--listen" : name.data());
            return false;
        }
        *seen = true;

        // The values are copied into a terminated buffer for the parsers.
        char text[256];
        if (value.size() >= sizeof text) {
            orvik_exporter_say(error, size, "the value of %.*s is too long", static_cast<int>(name.size()),
                               name.data());
            return false;
        }
        // (an option without a value has an empty view without storage)
        if (!value.empty())
            memcpy(text, value.data(), value.size());
        text[value.size()] = '\0';
        uint64_t number = 0;
        if (listen_name) {
            if (!orvik_exporter_parse_listen(text, &options.listen, error, size))
                return false;
        } else if (name == "--web.config.file") {
            if (value.empty()) {
                orvik_exporter_say(error, size, "--web.config.file needs a file name");
                return false;
            }
            memcpy(options.web_config, text, value.size() + 1);
        } else if (name == "--log.level") {
            if (!orvik_exporter_log_level_from(text, &options.log_level)) {
                orvik_exporter_say(error, size, "invalid --log.level '%s': debug, info, warn or error", text);
                return false;
            }
        } else if (name == "--log.format") {
            if (!orvik_exporter_log_format_from(text, &options.log_format)) {
                orvik_exporter_say(error, size, "invalid --log.format '%s': logfmt or json", text);
                return false;
            }
        } else if (name == "--interval") {
            if (!parse_decimal(value, UINT64_MAX, &number) || number < ORVIK_EXPORTER_MIN_INTERVAL_MS ||
                number > ORVIK_EXPORTER_MAX_INTERVAL_MS) {
                orvik_exporter_say(error, size, "invalid --interval '%s': milliseconds from %u to %u", text,
                    ORVIK_EXPORTER_MIN_INTERVAL_MS, ORVIK_EXPORTER_MAX_INTERVAL_MS);
                return false;
            }
            options.interval_ms = static_cast<uint32_t>(number);
        } else if (name == "--count") {
            if (!parse_decimal(value, ORVIK_EXPORTER_MAX_COUNT, &number) || number < 1) {
                orvik_exporter_say(error, size, "invalid --count '%s': a number from 1 to %llu", text,
                    static_cast<unsigned long long>(ORVIK_EXPORTER_MAX_COUNT));
                return false;
            }
            options.count = number;
        }
    }

    if ((version || help) && argc > 2) {
        orvik_exporter_say(error, size, "%s stands alone", version ? "--version" : "--help");
        return false;
    }
    if (once && json) {
        orvik_exporter_say(error, size, "--once and --json exclude each other");
        return false;
    }
    if ((once || json) && listen) {
        orvik_exporter_say(error, size, "--listen serves metrics; it does not go with --once or --json");
        return false;
    }
    if ((once || json) && web_config) {
        orvik_exporter_say(error, size, "--web.config.file serves metrics; it does not go with --once or --json");
        return false;
    }
    if ((interval || count) && !json) {
        orvik_exporter_say(error, size, "%s goes with --json only", interval ? "--interval" : "--count");
        return false;
    }
    options.mode = version ? orvik_exporter_mode::version
                   : help  ? orvik_exporter_mode::help
                   : once  ? orvik_exporter_mode::once
                   : json  ? orvik_exporter_mode::json
                           : orvik_exporter_mode::serve;
    options.package_energy = !no_package_energy;
    options.wake_suspended = wake_suspended;
    *out = options;
    return true;
}
