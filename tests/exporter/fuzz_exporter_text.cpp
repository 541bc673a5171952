// libFuzzer target: the texts orvik-exporter takes from outside. The first
// byte chooses the parser: a --listen value, a scraper's Accept header (it
// comes from the network), or an engine name of the kernel. Whatever is
// accepted must be well formed.
#include "orvik_exporter_options.h"
#include "orvik_exporter_page.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        orvik_exporter_listen listen{};
        char error[256];
        if (orvik_exporter_parse_listen(text.c_str(), &listen, error, sizeof error)) {
            // An accepted address is a complete IPv4 or IPv6 socket address
            // whose text reads back as the same address.
            if (listen.address.ss_family == AF_INET && listen.length != sizeof(sockaddr_in))
                abort();
            if (listen.address.ss_family == AF_INET6 && listen.length != sizeof(sockaddr_in6))
                abort();
            if (listen.address.ss_family != AF_INET && listen.address.ss_family != AF_INET6)
                abort();
            orvik_exporter_listen again{};
            if (!orvik_exporter_parse_listen(listen.text, &again, error, sizeof error) ||
                memcmp(&again.address, &listen.address, listen.length) != 0)
                abort();
        } else if (!memchr(error, '\0', sizeof error) || strchr(error, '\n')) {
            abort();
        }
        break;
    }
    case 1: {
        const orvik_exporter_format format = orvik_exporter_format_for(text.c_str());
        if (format != orvik_exporter_format::text && format != orvik_exporter_format::openmetrics)
            abort();
        break;
    }
    default: {
        char gt[8], engine[64];
        if (orvik_exporter_engine_labels(text.c_str(), gt, engine)) {
            // Label values stay within their fields and never empty.
            if (!memchr(gt, '\0', sizeof gt) || !memchr(engine, '\0', sizeof engine) || engine[0] == '\0')
                abort();
        }
        break;
    }
    }
    return 0;
}
