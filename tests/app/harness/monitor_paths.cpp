/*
 * Installs a root-owned helper program and starts it through the program's authorised client path
 * with a scripted pkcheck. A prepare function copies the chosen program into libexec and writes a
 * shell launcher at the helper path; orvik_monitor_helper_start then checks the directory chain
 * and starts the client on that launcher. Installing, starting and removing take their paths from
 * one shared Paths instance. Preparation needs root and has to come before a start, and it
 * registers remove_helper to run at exit.
 */
#include "monitor_paths.h"

#include "orvik_monitor_paths.h"
#include "orvik_sys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

const char *orvik_monitor_helper_path(void)
{
    return monitor_paths::helper_path();
}

namespace {

// The helper's directories and files below the root of this program.
struct Paths {
    std::string root;
    std::string libexec;
    std::string helper;
    // Holds pointers into root and libexec above, so those must be declared first and the instance
    // must not be copied; paths() hands out a reference.
    const char *chain[4];

    // The program's name is part of the root, so differently named test programs do not overwrite
    // each other's helper: one called monitor_test uses a root ending in "-monitor_test".
    Paths()
        : root(std::string(MONITOR_HELPER_ROOT) + "-" + program_invocation_short_name),
          libexec(root + "/libexec"),
          helper(libexec + "/orvik-monitor-helper"),
          chain{"/", "/run", root.c_str(), libexec.c_str()}
    {
    }
};

const Paths &paths()
{
    static const Paths instance;
    return instance;
}

bool make_directory(const char *path, std::string *why)
{
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        *why = std::string("mkdir ") + path + ": " + strerror(errno);
        return false;
    }
    // mkdir's mode is cut by the umask (077 would leave 0700), and an existing directory keeps its
    // old owner and mode, so both are set explicitly.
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
        // The inner block closes the stream, so the content is flushed before the file is renamed
        // into place.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            *why = "cannot write " + temporary;
            return false;
        }
    }
    // Owner and mode are set while the file still has its temporary name, so it never appears at
    // its final path without them.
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
    return paths().root.c_str();
}

const char *helper_path()
{
    return paths().helper.c_str();
}

namespace {

// Installs `program` as <libexec>/<name> and the launcher that runs it.
bool install(const char *program_path, const char *name, const char *gpus, std::string *why)
{
    if (geteuid() != 0) {
        *why = "the test helper must belong to root, and this process is not root";
        return false;
    }
    // The name goes unquoted into the launcher script, so only characters the shell takes
    // literally are accepted. Null skips the variable altogether.
    if (gpus && strspn(gpus, "abcdefghijklmnopqrstuvwxyz0123456789,-") != strlen(gpus)) {
        *why = std::string("not a machine name: ") + gpus;
        return false;
    }
    std::ifstream in(program_path, std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file and an empty one both end up here as an empty string.
    if (program.empty()) {
        *why = std::string("cannot read ") + program_path;
        return false;
    }
    // This call builds the static paths before atexit is registered below. Exit works in reverse
    // order, so remove_helper runs while the strings still exist.
    const Paths &p = paths();
    const std::string target = p.libexec + "/" + name;
    std::string launcher = "#!/bin/sh\n";
    if (gpus)
        launcher += std::string("ORVIK_SIM_GPUS=") + gpus + "\nexport ORVIK_SIM_GPUS\n";
    // Each step is an exec, so the process the client started keeps its pid from the shell through
    // setpriv to the helper.
    launcher += "# The helper refuses root: started by root, it runs as nobody.\n"
                "if [ \"$(id -u)\" = 0 ]; then\n"
                "  exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- " +
                target + " \"$@\"\nfi\nexec " + target + " \"$@\"\n";
    // Whatever the program's way out, what it installed under /run goes with it.
    static const bool removed_at_exit = atexit(remove_helper) == 0;
    (void)removed_at_exit;
    // The chain stops at the first failure, leaving its reason in *why. The launcher comes last,
    // so a newly written one never names a target that is not there yet.
    return make_directory(p.root.c_str(), why) && make_directory(p.libexec.c_str(), why) &&
           install_file(target.c_str(), program, why) && install_file(p.helper.c_str(), launcher, why);
}

}  // namespace

bool prepare_helper(std::string *why, const char *gpus)
{
    return install(SIM_HELPER, "orvik-monitor-helper-sim", gpus, why);
}

bool prepare_scripted_helper(const char *program, const char *name, std::string *why)
{
    // The name is appended to the libexec path, where a slash could lead to another directory, and
    // is also written into the launcher.
    if (!name || !*name || strchr(name, '/') || strchr(name, '\'') || strchr(name, '"')) {
        *why = "not a file name";
        return false;
    }
    return install(program, name, nullptr, why);
}

void remove_helper()
{
    const Paths &p = paths();
    if (DIR *directory = opendir(p.libexec.c_str())) {
        while (dirent *entry = readdir(directory))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(directory), entry->d_name, 0);
        closedir(directory);
    }
    // rmdir removes only empty directories, so libexec goes before the root; with nothing
    // installed, both calls simply fail and are ignored.
    rmdir(p.libexec.c_str());
    rmdir(p.root.c_str());
}

}  // namespace monitor_paths

orvik_helper_client *orvik_monitor_helper_start(const char *pci_address, orvik_driver driver,
                                                orvik_helper_sample_callback on_sample,
                                                orvik_helper_finished_callback on_finished, gpointer user_data,
                                                GError **error)
{
    const Paths &p = paths();
    if (!orvik::helper::check_trust(p.chain, G_N_ELEMENTS(p.chain), p.helper.c_str(), error))
        return nullptr;
    // The shipped path's authorised start: the helper waits at its pipe
    // while the stand-in answers for the helper's own process. That process
    // is real, and so is its /proc entry: the client reads its subject
    // there, not in the simulated machine's tree.
    const std::string root = orvik_sys_root();
    orvik_sys_set_root("");
    orvik_helper_client *client = orvik_helper_client_start_authorized(
        orvik_pkcheck_path, p.helper.c_str(), pci_address, driver, 0, on_sample, on_finished, user_data, error);
    // Restored whether or not the start succeeded, so a failed start does not leave the test
    // reading the real system.
    orvik_sys_set_root(root.c_str());
    return client;
}
