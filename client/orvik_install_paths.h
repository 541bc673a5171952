// Where the installed programs that the desktop starts live. The libexec
// directory comes from the build (ORVIK_LIBEXECDIR) and from nowhere else:
// never from the environment or the command line.
#pragma once

#include <cstddef>

enum class orvik_program {
    monitor_helper,   // orvik-monitor-helper
    control_service,  // orvik-control-service
};

// How this build was installed, for the remedies the window names.
struct orvik_installation {
    const char *libexec_directory;  // where this build looks for its helpers
    const char *package_directory;  // where the orvik package puts them
    bool package;                   // this build is the package's
};
// This build's installation, fixed at build time.
orvik_installation orvik_this_installation(void);

// The installed program's absolute path, fixed at build time.
const char *orvik_program_path(orvik_program program);

inline constexpr size_t ORVIK_CHAIN_MAX = 16;
inline constexpr size_t ORVIK_CHAIN_PATH_MAX = 4096;

// The directories from "/" down to and including one directory, outermost
// first: the chain whose ownership guards a program installed there.
struct orvik_directory_chain {
    const char *paths[ORVIK_CHAIN_MAX];
    size_t count;
    char storage[ORVIK_CHAIN_PATH_MAX * 2];
};

// Fills *chain for `directory`, an absolute path without "." or ".."
// components (repeated and trailing slashes are fine). False, with *chain
// empty, for anything else or a chain that does not fit.
bool orvik_directory_chain_of(const char *directory, orvik_directory_chain *chain);

// The chain of the libexec directory.
bool orvik_libexec_chain(orvik_directory_chain *chain);
