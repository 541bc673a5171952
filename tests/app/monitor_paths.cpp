#include "monitor_paths.h"

#include "orvik_monitor_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#ifndef MONITOR_HELPER_ROOT
#error "MONITOR_HELPER_ROOT: root-owned directory of the test helper"
#endif
#ifndef PKCHECK_STAND_IN
#error "PKCHECK_STAND_IN: the scripted pkcheck"
#endif
#ifndef SIM_HELPER
#error "SIM_HELPER: orvik-monitor-helper-sim of this build"
#endif

const char orvik_pkcheck_path[] = PKCHECK_STAND_IN;

namespace {

constexpr const char *LIBEXEC = MONITOR_HELPER_ROOT "/libexec";
constexpr const char *HELPER = MONITOR_HELPER_ROOT "/libexec/orvik-monitor-helper";
constexpr const char *SIMULATED = MONITOR_HELPER_ROOT "/libexec/orvik-monitor-helper-sim";
const char *const CHAIN[] = {"/", "/run", MONITOR_HELPER_ROOT, MONITOR_HELPER_ROOT "/libexec"};

bool make_directory(const char *path, std::string *why)
{
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        *why = std::string("mkdir ") + path + ": " + strerror(errno);
        return false;
    }
    if (chown(path, 0, 0) != 0 || chmod(path, 0755) != 0) {
        *why = std::string("chown/chmod ") + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

// Written beside, then renamed: a helper that still runs keeps its file.
bool install_file(const char *path, const std::string &content, std::string *why)
{
    std::string temporary = std::string(path) + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            *why = "cannot write " + temporary;
            return false;
        }
    }
    if (chown(temporary.c_str(), 0, 0) != 0 || chmod(temporary.c_str(), 0755) != 0 ||
        rename(temporary.c_str(), path) != 0) {
        *why = std::string("cannot install ") + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

namespace monitor_paths {

const char *helper_root()
{
    return MONITOR_HELPER_ROOT;
}

const char *helper_path()
{
    return HELPER;
}

bool prepare_helper(std::string *why)
{
    if (geteuid() != 0) {
        *why = "the test helper must belong to root, and this process is not root";
        return false;
    }
    std::ifstream in(SIM_HELPER, std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (program.empty()) {
        *why = std::string("cannot read ") + SIM_HELPER;
        return false;
    }
    const std::string launcher = std::string("#!/bin/sh\n"
                                             "# The helper refuses root: started by root, it runs as nobody.\n"
                                             "if [ \"$(id -u)\" = 0 ]; then\n"
                                             "  exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- ") +
                                 SIMULATED + " \"$@\"\nfi\nexec " + SIMULATED + " \"$@\"\n";
    return make_directory(MONITOR_HELPER_ROOT, why) && make_directory(LIBEXEC, why) &&
           install_file(SIMULATED, program, why) && install_file(HELPER, launcher, why);
}

void remove_helper()
{
    unlink(HELPER);
    unlink(SIMULATED);
    rmdir(LIBEXEC);
    rmdir(MONITOR_HELPER_ROOT);
}

}  // namespace monitor_paths

orvik_helper_client *orvik_monitor_helper_start(const char *pci_address, orvik_driver driver,
                                                orvik_helper_sample_callback on_sample,
                                                orvik_helper_finished_callback on_finished, gpointer user_data,
                                                GError **error)
{
    if (!orvik::helper::check_trust(CHAIN, G_N_ELEMENTS(CHAIN), HELPER, error))
        return nullptr;
    return orvik_helper_client_start(HELPER, pci_address, driver, 0, on_sample, on_finished, user_data, error);
}
