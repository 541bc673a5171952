// The setup checks of the Settings page.
#include "orvik_setup_check.h"

#include "orvik_format.h"
#include "orvik_monitor_failure.h"
#include "orvik_number.h"
#include "orvik_sys.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// include/uapi/linux/capability.h: VFS_CAP_REVISION_2 and _3, their sizes,
// the effective flag in magic_etc, and CAP_PERFMON (38), which lies in the
// second 32-bit word of the permitted set.
constexpr uint32_t VFS_CAP_REVISION_MASK = 0xFF000000;
constexpr uint32_t VFS_CAP_REVISION_2 = 0x02000000;
constexpr uint32_t VFS_CAP_REVISION_3 = 0x03000000;
constexpr uint32_t VFS_CAP_FLAGS_EFFECTIVE = 0x000001;
constexpr size_t XATTR_CAPS_SZ_2 = 20;
constexpr size_t XATTR_CAPS_SZ_3 = 24;
constexpr unsigned CAP_PERFMON = 38;

uint32_t little_endian32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A small text of a file below the root prefix, its line feed dropped.
bool read_system_text(const char *absolute, char *text, size_t size)
{
    char path[PATH_MAX];
    if (!orvik_sys_path(path, sizeof path, "%s", absolute))
        return false;
    g_autofree char *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path, &contents, &length, nullptr))
        return false;
    g_strlcpy(text, contents, size);
    g_strchomp(text);
    return text[0] != '\0';
}

void check_helper(const char *helper, const orvik_installation &installation, orvik_setup_check &check)
{
    check.caption = _("Monitoring helper");
    struct stat st;
    if (lstat(helper, &st) != 0) {
        check.state = orvik_check_state::problem;
        // TRANSLATORS: %s is the path where this build looks for the helper.
        g_snprintf(check.value, sizeof check.value, _("Not installed at %s"), helper);
        orvik_reinstall_remedy(installation, check.remedy, sizeof check.remedy);
        return;
    }
    uint8_t caps[32];
    const ssize_t size = getxattr(helper, "security.capability", caps, sizeof caps);
    if (size > 0 && orvik_file_caps_give_perfmon(caps, static_cast<size_t>(size))) {
        check.state = orvik_check_state::ok;
        // TRANSLATORS: %s is the helper's path.
        g_snprintf(check.value, sizeof check.value, _("Installed at %s, with CAP_PERFMON"), helper);
        return;
    }
    check.state = orvik_check_state::problem;
    // TRANSLATORS: %s is the helper's path.
    g_snprintf(check.value, sizeof check.value, _("Installed at %s, without CAP_PERFMON"), helper);
    // TRANSLATORS: %s is the helper's path.
    g_snprintf(check.remedy, sizeof check.remedy,
               _("The engine load needs it. As root: setcap cap_perfmon+ep %s"), helper);
}

void check_polkit(const orvik_installation &installation, orvik_setup_check &check)
{
    check.caption = _("polkit action");
    char path[PATH_MAX];
    struct stat st;
    // polkit reads its actions from this one directory, whatever the prefix.
    if (orvik_sys_path(path, sizeof path, "/usr/share/polkit-1/actions/org.orvik.monitor.policy") &&
        stat(path, &st) == 0) {
        check.state = orvik_check_state::ok;
        g_strlcpy(check.value, _("Registered (org.orvik.monitor)"), sizeof check.value);
        return;
    }
    check.state = orvik_check_state::problem;
    g_strlcpy(check.value, _("Not registered: hardware monitoring cannot ask for authorization"),
              sizeof check.value);
    orvik_reinstall_remedy(installation, check.remedy, sizeof check.remedy);
}

// polkit's agents register with polkitd over the system bus for their
// session, and polkitd tells nobody without privilege which are there. What
// an unprivileged program can see is its user's processes: an agent known
// by its program name (/proc/PID/comm, 15 characters at most) that runs as
// this user. An agent of another name is not seen, so a miss is said as
// such, never as a fault.
constexpr const char *AGENTS[] = {
    "gnome-shell",      // GNOME's own agent, inside the shell
    "polkit-gnome-au",  // polkit-gnome-authentication-agent-1
    "polkit-kde-auth",  // polkit-kde-authentication-agent-1
    "polkit-mate-aut",  // polkit-mate-authentication-agent-1
    "cinnamon",         // Cinnamon's own agent, inside the shell
    "xfce-polkit",     "lxpolkit",        "lxqt-policykit-", "hyprpolkitagent",
    "budgie-polkit-d", "pantheon-agent-", "soteria",         "ukui-polkit",
};

void check_agent(orvik_setup_check &check)
{
    check.caption = _("Authentication agent");
    check.state = orvik_check_state::note;
    char proc[PATH_MAX];
    GDir *dir = orvik_sys_path(proc, sizeof proc, "/proc") ? g_dir_open(proc, 0, nullptr) : nullptr;
    if (!dir) {
        g_strlcpy(check.value, _("Cannot tell: the process list cannot be read"), sizeof check.value);
        return;
    }
    char found[32] = "";
    const uid_t user = getuid();
    for (const char *entry; !found[0] && (entry = g_dir_read_name(dir));) {
        uint64_t pid = 0;
        if (!orvik_parse_decimal(entry, INT_MAX, &pid))
            continue;
        char path[PATH_MAX];
        struct stat st;
        // Another user's agent asks in that user's session, not in this one.
        if (!orvik_sys_path(path, sizeof path, "/proc/%s", entry) || stat(path, &st) != 0 || st.st_uid != user)
            continue;
        char absolute[64], comm[32];
        g_snprintf(absolute, sizeof absolute, "/proc/%s/comm", entry);
        if (!read_system_text(absolute, comm, sizeof comm))
            continue;
        for (const char *agent : AGENTS)
            if (strcmp(comm, agent) == 0)
                g_strlcpy(found, comm, sizeof found);
    }
    g_dir_close(dir);
    if (found[0]) {
        check.state = orvik_check_state::ok;
        // TRANSLATORS: %s is the program name of the agent, such as gnome-shell.
        g_snprintf(check.value, sizeof check.value, _("Running (%s)"), found);
        return;
    }
    g_strlcpy(check.value, _("None of the known agents runs for you; one of another name may"), sizeof check.value);
    g_strlcpy(check.remedy,
              _("Without an agent the authorization for hardware monitoring cannot be asked. Start your "
                "desktop's agent, for example polkit-gnome-authentication-agent-1 or lxpolkit."),
              sizeof check.remedy);
}

void check_kernel(orvik_setup_check &check)
{
    check.caption = _("Kernel");
    check.state = orvik_check_state::note;
    char release[128];
    if (!read_system_text("/proc/sys/kernel/osrelease", release, sizeof release)) {
        g_strlcpy(check.value, _("Release unknown"), sizeof check.value);
        return;
    }
    // TRANSLATORS: %s is the kernel's release, such as 6.8.0-45-generic.
    g_snprintf(check.value, sizeof check.value, _("Linux %s"), release);
    g_strlcpy(check.remedy, _("What each release gives i915 and xe: docs/support-matrix.md"),
              sizeof check.remedy);
}

void check_paranoid(orvik_setup_check &check)
{
    check.caption = "perf_event_paranoid";
    check.state = orvik_check_state::note;
    char text[32];
    uint64_t value = 0;
    // The kernel writes it as "%d"; a negative value opens everything.
    const bool negative = read_system_text("/proc/sys/kernel/perf_event_paranoid", text, sizeof text) &&
                          text[0] == '-';
    if (!negative && !(text[0] && orvik_parse_decimal(text, INT_MAX, &value))) {
        g_strlcpy(check.value, orvik_state_text(ORVIK_STATE_UNAVAILABLE), sizeof check.value);
        return;
    }
    // kernel/events/core.c, perf_event_open: an event of the whole GPU
    // (pid -1, a CPU) passes perf_allow_cpu, which above 0 asks for
    // CAP_PERFMON.
    g_snprintf(check.value, sizeof check.value, "%s", text);
    g_strlcpy(check.remedy,
              negative || value == 0 ? _("At 0 or below any program may read the GPU's engine counters.")
                                     : _("Above 0 only a program with CAP_PERFMON, the helper, reads the GPU's "
                                         "engine counters."),
              sizeof check.remedy);
}

}  // namespace

bool orvik_file_caps_give_perfmon(const uint8_t *data, size_t size)
{
    if (!data || size < 4)
        return false;
    const uint32_t magic = little_endian32(data);
    const uint32_t revision = magic & VFS_CAP_REVISION_MASK;
    if (!((revision == VFS_CAP_REVISION_2 && size == XATTR_CAPS_SZ_2) ||
          (revision == VFS_CAP_REVISION_3 && size == XATTR_CAPS_SZ_3)))
        return false;
    // data[1] of the kernel's struct: permitted and inheritable of bits
    // 32 to 63, after magic_etc and data[0].
    const uint32_t permitted_high = little_endian32(data + 12);
    return (magic & VFS_CAP_FLAGS_EFFECTIVE) != 0 && (permitted_high & (1u << (CAP_PERFMON - 32))) != 0;
}

void orvik_setup_check_run(const char *helper_path, const orvik_installation &installation,
                           orvik_setup_check (&checks)[ORVIK_SETUP_CHECKS])
{
    for (orvik_setup_check &check : checks)
        check = {};
    check_helper(helper_path ? helper_path : "", installation, checks[0]);
    check_polkit(installation, checks[1]);
    check_agent(checks[2]);
    check_kernel(checks[3]);
    check_paranoid(checks[4]);
}
