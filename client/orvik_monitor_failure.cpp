// Failures of hardware monitoring and the sentences that explain them.
#include "orvik_monitor_failure.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns a failure of the helper client into a record, and a record into translated sentences.
// orvik_monitor_failure_of_helper chooses the kind and has make fill the record; for an untrusted
// path, problems_of adds what is wrong with it on disk. The text functions later join a lead, the
// sentence from cause and the one from remedy. Nothing is shared between calls, so a record can be
// kept and worded later, even for another installation.
orvik_monitor_failure make(orvik_monitor_failure_kind kind, bool started, const char *details)
{
    orvik_monitor_failure failure = {};
    failure.kind = kind;
    failure.started = started;
    g_strlcpy(failure.details, details ? details : "", sizeof failure.details);
    return failure;
}

// What is wrong with a path of the helper's chain, as the trust check sees
// it; the helper itself is the only plain file.
uint32_t problems_of(const char *path, const char *helper_path)
{
    struct stat st;
    // lstat looks at a symbolic link itself, not at its target. A path that can't be examined,
    // such as one removed since the client's check, yields no flags, and cause then falls back to
    // its general sentence.
    if (lstat(path, &st) != 0)
        return 0;
    uint32_t problems = 0;
    if (st.st_uid != 0)
        problems |= ORVIK_PATH_NOT_ROOTS;
    // Either write bit is enough: mode 0775 & 0022 leaves 0020 and sets the flag, while 0755
    // leaves 0.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        problems |= ORVIK_PATH_WRITABLE;
    const bool helper = strcmp(path, helper_path) == 0;
    // The helper must be a regular file that its owner may execute, without setuid or setgid, so
    // 0755 passes while 0644 and 04755 are flagged. Any other path in the chain has to be a
    // directory.
    if (helper ? !S_ISREG(st.st_mode) || (st.st_mode & (S_ISUID | S_ISGID)) || !(st.st_mode & S_IXUSR)
               : !S_ISDIR(st.st_mode))
        problems |= ORVIK_PATH_WRONG_TYPE;
    return problems;
}

// The cause, into text.
void cause(const orvik_monitor_failure &f, char *text, size_t size)
{
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // that has no sentence yet.
    switch (f.kind) {
    case orvik_monitor_failure_kind::helper_missing:
        // TRANSLATORS: %s is the path of the monitoring helper.
        snprintf(text, size, _("The monitoring helper is not installed at %s."), f.path);
        return;
    case orvik_monitor_failure_kind::helper_untrusted:
        // Only the first matching flag is worded, ownership before write access before type. A
        // file of user 1000 with mode 0777 has problems 1 | 2 = 3 and is reported as not belonging
        // to root; the remedy covers owner and mode together.
        if (f.problems & ORVIK_PATH_NOT_ROOTS)
            // TRANSLATORS: %s is a directory or file of the helper's installation.
            snprintf(text, size, _("%s does not belong to root."), f.path);
        else if (f.problems & ORVIK_PATH_WRITABLE)
            // TRANSLATORS: %s is a directory or file of the helper's installation.
            snprintf(text, size, _("%s can be changed by users other than root."), f.path);
        else if (f.problems & ORVIK_PATH_WRONG_TYPE)
            // TRANSLATORS: %s is the helper's path or a directory above it.
            snprintf(text, size, _("%s is not a directory or not a plain executable file."), f.path);
        else
            // TRANSLATORS: %s is a directory or file of the helper's installation.
            snprintf(text, size, _("%s cannot be trusted to run the monitoring helper."), f.path);
        return;
    case orvik_monitor_failure_kind::helper_directory:
        // Translated text without arguments goes through "%s", so a percent sign in a translation
        // is printed and not read as a conversion.
        snprintf(text, size, "%s", _("This build names no valid directory for the monitoring helper."));
        return;
    case orvik_monitor_failure_kind::authorization_missing:
        snprintf(text, size, "%s", _("Hardware monitoring is not registered with polkit."));
        return;
    case orvik_monitor_failure_kind::authorization_refused:
        snprintf(text, size, "%s", _("You are not authorized to use hardware monitoring."));
        return;
    case orvik_monitor_failure_kind::authorization_dismissed:
        snprintf(text, size, "%s", _("The request for authorization was dismissed."));
        return;
    case orvik_monitor_failure_kind::no_agent:
        snprintf(text, size, "%s", _("No authentication agent is running to ask for your password."));
        return;
    case orvik_monitor_failure_kind::no_authority:
        snprintf(text, size, "%s", _("polkit could not be asked for authorization."));
        return;
    case orvik_monitor_failure_kind::run_as_root:
        snprintf(text, size, "%s", _("Orvik runs as root, and the monitoring helper refuses root."));
        return;
    case orvik_monitor_failure_kind::helper_timeout:
        snprintf(text, size, "%s", _("The monitoring helper stopped sending readings."));
        return;
    // Leaves the switch for the sentence below it, which would also serve a value outside the
    // enum.
    case orvik_monitor_failure_kind::helper_error:
        break;
    }
    snprintf(text, size, "%s", _("The monitoring helper ended with an error."));
}

}  // namespace

void orvik_reinstall_remedy(const orvik_installation &installation, char *text, size_t size)
{
    // Decided first: for the package's own build the two directories are never compared.
    if (installation.package) {
        snprintf(text, size, "%s", _("Install the orvik package again: sudo apt install --reinstall orvik."));
        return;
    }
    // A source build that looks in the package's directory can be repaired either way, since the
    // package puts its helper there too. The strings are compared byte for byte, and neither may
    // be null.
    if (strcmp(installation.libexec_directory, installation.package_directory) == 0) {
        snprintf(text, size, "%s",
                 _("Run “meson install” as root in this build's directory, or install the orvik package."));
        return;
    }
    // TRANSLATORS: %s is the package's directory, such as /usr/libexec/orvik.
    snprintf(text, size,
             _("Run “meson install” as root in this build's directory. The orvik package puts its helper in %s, "
               "where this build does not look."),
             installation.package_directory);
}

namespace {

void remedy(const orvik_monitor_failure &f, const orvik_installation &installation, char *text, size_t size)
{
    // Stays null for the kinds without a remedy of their own, which selects the general advice at
    // the end. The pointers from gettext aren't freed by the caller, so one can be held past the
    // switch.
    const char *fixed = nullptr;
    switch (f.kind) {
    case orvik_monitor_failure_kind::helper_missing:
    case orvik_monitor_failure_kind::helper_directory:
    case orvik_monitor_failure_kind::authorization_missing:
        // These remedies depend on how the build was installed, so the shared function writes the
        // text itself and the fixed sentences are skipped.
        orvik_reinstall_remedy(installation, text, size);
        return;
    case orvik_monitor_failure_kind::helper_untrusted:
        fixed = _("Make it belong to root and writable only by root (chown root:root, chmod 755), or install "
                  "Orvik again.");
        break;
    case orvik_monitor_failure_kind::authorization_refused:
        fixed = _("Ask your administrator to allow hardware monitoring for your account.");
        break;
    case orvik_monitor_failure_kind::authorization_dismissed:
        fixed = _("Click “Enable hardware monitoring” again and enter your password.");
        break;
    case orvik_monitor_failure_kind::no_agent:
        fixed = _("Start Orvik in a desktop session, which runs one.");
        break;
    case orvik_monitor_failure_kind::no_authority:
        fixed = _("Make sure the polkit service is running, then try again.");
        break;
    case orvik_monitor_failure_kind::run_as_root:
        fixed = _("Close Orvik and start it as your own user.");
        break;
    case orvik_monitor_failure_kind::helper_timeout:
    case orvik_monitor_failure_kind::helper_error:
        break;
    }
    snprintf(text, size, "%s",
             fixed ? fixed
                   : _("Switch hardware monitoring on again; if this repeats, report it with the details below."));
}

}  // namespace

// Only the two path kinds fill `path`, and only the untrusted one sets `problems`; for the rest
// both stay zeroed by make.
orvik_monitor_failure orvik_monitor_failure_of_helper(orvik_helper_failure failure, const char *details,
                                                      bool started, const char *helper)
{
    using kind = orvik_monitor_failure_kind;
    using helper_kind = orvik_helper_failure;
    const char *words = details ? details : "";
    switch (failure) {
    case helper_kind::path_missing: {
        // The client names the first part of the path that is missing; the
        // user looks for the helper.
        char shown[sizeof orvik_monitor_failure::details];
        // The missing part survives only here: with "/usr/libexec/orvik" absent, details end in
        // that directory while `path` holds the full helper path. The buffer has the size of the
        // details field, so make cuts nothing further.
        g_snprintf(shown, sizeof shown, "%s: %s", orvik_helper_failure_text(failure), words);
        orvik_monitor_failure result = make(kind::helper_missing, started, shown);
        g_strlcpy(result.path, helper ? helper : "", sizeof result.path);
        return result;
    }
    case helper_kind::path_untrusted: {
        char shown[sizeof orvik_monitor_failure::details];
        g_snprintf(shown, sizeof shown, "%s: %s", orvik_helper_failure_text(failure), words);
        orvik_monitor_failure result = make(kind::helper_untrusted, started, shown);
        g_strlcpy(result.path, words, sizeof result.path);
        // Examines the client's full string, not the copy in `path`, which is cut at 511 bytes.
        result.problems = problems_of(words, helper ? helper : "");
        return result;
    }
    case helper_kind::invalid_directory:
        return make(kind::helper_directory, started, words);
    case helper_kind::identity_refused:
        return make(kind::run_as_root, started, words);
    // polkit's answer: to the authorised start's question, or to the
    // helper's own check while it ran.
    case helper_kind::not_authorized:
        return make(kind::authorization_refused, started, words);
    case helper_kind::dismissed:
        return make(kind::authorization_dismissed, started, words);
    case helper_kind::no_agent:
        return make(kind::no_agent, started, words);
    case helper_kind::action_missing:
        return make(kind::authorization_missing, started, words);
    case helper_kind::no_authority:
        return make(kind::no_authority, started, words);
    case helper_kind::timeout:
        return make(kind::helper_timeout, started, words);
    // These have no sentence of their own and become helper_error; what the client said is still
    // kept in the details.
    case helper_kind::none:
    case helper_kind::stop_timeout:
    case helper_kind::protocol:
    case helper_kind::ended:
        break;
    }
    return make(kind::helper_error, started, words);
}

void orvik_monitor_failure_text_in(const orvik_monitor_failure *failure, const orvik_installation &installation,
                                   char *text, size_t size)
{
    char why[768];
    cause(*failure, why, sizeof why);
    char fix[768];
    remedy(*failure, installation, fix, sizeof fix);
    // The same cause can follow either lead: a refusal by polkit may come before the first sample
    // or while the helper runs.
    const char *lead =
        failure->started ? _("Hardware monitoring stopped.") : _("Hardware monitoring could not start.");
    // TRANSLATORS: what happened, its cause and what to do, each a sentence.
    snprintf(text, size, _("%s %s %s"), lead, why, fix);
}

void orvik_monitor_failure_text(const orvik_monitor_failure *failure, char *text, size_t size)
{
    orvik_monitor_failure_text_in(failure, orvik_this_installation(), text, size);
}

// `reading_sentence` has to be a complete, already translated sentence and must not overlap
// `text`, because snprintf is undefined for overlapping buffers.
void orvik_helper_missing_sentence(const char *reading_sentence, const orvik_installation &installation,
                                   char *text, size_t size)
{
    char fix[768];
    orvik_reinstall_remedy(installation, fix, sizeof fix);
    snprintf(text, size, "%s %s", reading_sentence, fix);
}
