// Installation paths from the build configuration.
#include "orvik_install_paths.h"

#include "orvik_config.h"

#include <cstring>

// Provides the paths fixed at build time and splits a directory into the chain of directories
// leading to it. Program paths are literals under the configured libexec directory; a value
// outside the enum gets the monitor helper's path. The chain's entries point into its own storage,
// so they last only as long as the chain.
const char *orvik_program_path(orvik_program program)
{
    switch (program) {
    case orvik_program::monitor_helper:
        return ORVIK_LIBEXECDIR "/orvik-monitor-helper";
    case orvik_program::control_service:
        return ORVIK_LIBEXECDIR "/orvik-control-service";
    }
    return ORVIK_LIBEXECDIR "/orvik-monitor-helper";
}

// Returns false with an empty chain for a relative, null or oversized path. "/opt//orvik/" gives
// "/", "/opt" and "/opt/orvik", using 2 + 5 + 11 = 18 bytes of storage.
bool orvik_directory_chain_of(const char *directory, orvik_directory_chain *chain)
{
    chain->count = 0;
    if (!directory || directory[0] != '/')
        return false;

    // Each entry is the path up to a component's end: "/", "/opt",
    // "/opt/orvik", ... written one after the other into storage.
    size_t used = 0;
    auto add = [&](const char *path, size_t length) {
        if (chain->count == ORVIK_CHAIN_MAX || used + length + 1 > sizeof chain->storage)
            return false;
        char *entry = chain->storage + used;
        memcpy(entry, path, length);
        entry[length] = '\0';
        used += length + 1;
        chain->paths[chain->count++] = entry;
        return true;
    };
    if (!add("/", 1))
        return false;

    char prefix[ORVIK_CHAIN_PATH_MAX];
    size_t length = 0;
    for (const char *p = directory; *p;) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        const char *end = p;
        while (*end && *end != '/')
            ++end;
        const size_t part = static_cast<size_t>(end - p);
        // "." and ".." are refused because the entries would no longer be plain parents of one
        // another.
        if ((part == 1 && p[0] == '.') || (part == 2 && p[0] == '.' && p[1] == '.') ||
            length + 1 + part >= sizeof prefix) {
            chain->count = 0;
            return false;
        }
        prefix[length++] = '/';
        memcpy(prefix + length, p, part);
        length += part;
        // prefix has no terminator of its own; add copies by length and writes one.
        if (!add(prefix, length)) {
            chain->count = 0;
            return false;
        }
        p = end;
    }
    return true;
}

orvik_installation orvik_this_installation(void)
{
    return {ORVIK_LIBEXECDIR, ORVIK_PACKAGE_LIBEXECDIR, ORVIK_PACKAGE_BUILD != 0};
}

bool orvik_libexec_chain(orvik_directory_chain *chain)
{
    return orvik_directory_chain_of(ORVIK_LIBEXECDIR, chain);
}
