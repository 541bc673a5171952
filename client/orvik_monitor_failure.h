// Why hardware monitoring could not start or stopped, in a sentence the
// user can act on: each way the helper, its installation or polkit can
// fail, its cause and its remedy, translated. The helper's and pkcheck's
// own English words stay available as details.
#pragma once

#include "orvik_helper_client.h"
#include "orvik_install_paths.h"

#include <cstddef>
#include <cstdint>

enum class orvik_monitor_failure_kind : uint8_t {
    helper_missing,         // the helper or a directory above it is not there
    helper_untrusted,       // wrong owner or mode on the helper's path
    helper_directory,       // the build's libexec directory is no absolute path
    authorization_missing,  // the polkit action is not registered
    authorization_refused,  // polkit said no, also while the helper ran
    authorization_dismissed,
    no_agent,               // nobody to ask for the password
    no_authority,           // polkit could not be asked
    run_as_root,            // the helper refuses root and changed identities
    helper_timeout,         // the helper fell silent
    helper_error,           // any other end
};

// What went wrong: the kind, whether monitoring had run (delivered a
// sample) before, the path concerned and the original English text.
struct orvik_monitor_failure {
    orvik_monitor_failure_kind kind;
    bool started;
    // helper_untrusted: what is wrong with `path` (a bit of the flags below).
    uint32_t problems;
    // The path concerned: the helper, or the path of it that is untrusted.
    char path[512];
    char details[512];
};

inline constexpr uint32_t ORVIK_PATH_NOT_ROOTS = 1u << 0;
inline constexpr uint32_t ORVIK_PATH_WRITABLE = 1u << 1;
inline constexpr uint32_t ORVIK_PATH_WRONG_TYPE = 1u << 2;  // no directory, or no plain executable

// A failure of the helper client, by its kind: `details` as the client
// gave them (the path concerned for the path kinds, otherwise the
// helper's or polkit's own words), about the helper at `helper` (absolute
// path). An untrusted path is looked at again to say what is wrong with
// it. The sentence follows the kind alone, never the words.
orvik_monitor_failure orvik_monitor_failure_of_helper(orvik_helper_failure failure, const char *details,
                                                      bool started, const char *helper);

// The translated sentences: whether monitoring could not start or stopped,
// the cause and the remedy.
void orvik_monitor_failure_text(const orvik_monitor_failure *failure, char *text, size_t size);
// The same for an installation: the remedy for a missing or broken
// installation names the package for the package's build, and the build's
// own "meson install" for a build from source.
void orvik_monitor_failure_text_in(const orvik_monitor_failure *failure, const orvik_installation &installation,
                                   char *text, size_t size);
// The remedy for a helper or polkit action missing from the installation:
// the package again for the package's build, this build's "meson install"
// for a build from source.
void orvik_reinstall_remedy(const orvik_installation &installation, char *text, size_t size);
// The sentence of a card whose reading needs the helper that is not
// installed where this build looks: "Engine load needs the monitoring
// helper, which is not installed at …" and its remedy. `reading` names the
// reading in the sentence's own case.
void orvik_helper_missing_sentence(const char *reading_sentence, const orvik_installation &installation,
                                   char *text, size_t size);
