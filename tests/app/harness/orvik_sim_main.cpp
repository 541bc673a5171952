// orvik over a simulated machine, for GUI checks, screenshots and
// benchmarks; never installed.
//   ORVIK_SIM_GPUS        GPUs of the machine (sim::Machine), default "a380,i915"
//   ORVIK_SIM_SCREENSHOT  save a PNG of the window there, then close it
//   ORVIK_SIM_PAGE        page shown once the window is up, or "help" for the help window
//   ORVIK_SIM_SECONDS     close the window after that many seconds (measurements)
//   ORVIK_SIM_SIZE        window size WIDTHxHEIGHT instead of the default
//   ORVIK_SIM_AUTHORIZE   1: switch hardware monitoring on (the test build's
//                         pkcheck stand-in grants it) with the simulated-GPU
//                         helper installed as the test build's helper (needs root)
//   ORVIK_SIM_CHURN       N: from ORVIK_SIM_CHURN_START seconds on (default 20),
//                         N cycles of hardware monitoring off and on, each
//                         followed by a switch to the next GPU; every step
//                         waits for the helper to end, or to run for 150 ms
//                         (at most 5 s); then prints "Churn done: N cycles,
//                         N switches"
//   ORVIK_SIM_THROTTLE    throttle reasons of the first GPU's GT 0 ("pl1,thermal")
//   ORVIK_SIM_SCROLL      "functions": the monitoring page scrolled to its
//                         virtual functions section before the screenshot
//   ORVIK_SIM_SETTLE      seconds after the window is up before frames are measured
// The simulated machine's moving values are written by a child process, not
// by the window's. At exit it prints "Paints: N", the frames the main window drew once it was
// up, "Renderer: TYPE", the GSK renderer that drew them, and with ORVIK_SIM_SECONDS "Paints per 500 ms: X" from the settling
// time to the timed close.
#include "orvik_app.h"
#include "orvik_help.h"
#include "orvik_monitor_auth.h"
#include "orvik_monitor_page.h"
#include "orvik_window.h"

#include "machine.h"
#include "monitor_paths.h"
#include "png.h"
#include "toplevel.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

GtkWidget *main_window()
{
    return orvik_main_toplevel();
}

orvik_monitor_page *monitoring()
{
    return orvik_monitor_page_of(orvik_window_of(main_window())->monitoring_page);
}

GtkWidget *stack()
{
    return orvik_window_of(main_window())->stack;
}

// The simulated machine moves in a process of its own, so that what the
// window costs is measured without it: it rewrites the moving files every
// 50 ms until the window's process ends. Far more often than the window
// reads, as a kernel's counters move: at the window's own 500 ms the two
// beat, and an energy counter read twice between two writes gave 0 W.
pid_t start_mover(sim::Machine &machine)
{
    const pid_t parent = getpid();
    const pid_t mover = fork();
    if (mover != 0)
        return mover;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (getppid() == parent) {
        machine.tick();
        usleep(50000);
    }
    // The tree belongs to the window's process: nothing is cleaned up here.
    _exit(0);
}

bool authorize_wanted()
{
    const char *value = g_getenv("ORVIK_SIM_AUTHORIZE");
    return value && strcmp(value, "1") == 0;
}

// Frames the main window's frame clock painted, and the count and time
// when the window was up, when the settling time (ORVIK_SIM_SETTLE
// seconds) was over and when the measured time ended with the close.
struct frames {
    unsigned long paints;
    unsigned long settled_paints;
    int64_t settled_at;
    unsigned long closing_paints;
    int64_t closing_at;
    char renderer[64];  // the type of the renderer that draws the window
} frames_seen;

void painted(GdkFrameClock *, gpointer)
{
    ++frames_seen.paints;
}

gboolean settled(gpointer)
{
    frames_seen.settled_paints = frames_seen.paints;
    frames_seen.settled_at = g_get_monotonic_time();
    return G_SOURCE_REMOVE;
}

// The wanted window size, set as the window's default size when it is
// realized, before its first size is chosen.
gboolean size_window(GSignalInvocationHint *, guint, const GValue *values, gpointer)
{
    auto *widget = static_cast<GtkWidget *>(g_value_get_object(&values[0]));
    int width = 0, height = 0;
    const char *size = g_getenv("ORVIK_SIM_SIZE");
    if (GTK_IS_WINDOW(widget) && orvik_window_of(widget) && size &&
        sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
        gtk_window_set_default_size(GTK_WINDOW(widget), width, height);
    return TRUE;
}

// Once the window is up: the wanted page, and hardware monitoring.
gboolean prepare_window(gpointer)
{
    GtkWidget *window = main_window();
    if (!window || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), nullptr);
    if (GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window)))
        g_strlcpy(frames_seen.renderer, G_OBJECT_TYPE_NAME(renderer), sizeof frames_seen.renderer);
    const char *settle = g_getenv("ORVIK_SIM_SETTLE");
    g_timeout_add_seconds(settle ? static_cast<guint>(g_ascii_strtoull(settle, nullptr, 10)) : 0, settled, nullptr);
    const char *page = g_getenv("ORVIK_SIM_PAGE");
    if (page && g_strcmp0(page, "help") == 0)
        gtk_widget_activate_action(window, "win.help", nullptr);
    else if (page)
        gtk_stack_set_visible_child_name(GTK_STACK(stack()), page);
    if (authorize_wanted())
        g_signal_emit_by_name(monitoring()->monitoring_button, "clicked");
    return G_SOURCE_REMOVE;
}

// With hardware monitoring on the monitoring page, the engines have values.
bool engines_shown()
{
    const char *page = gtk_stack_get_visible_child_name(GTK_STACK(stack()));
    if (!authorize_wanted() || g_strcmp0(page, "monitoring") != 0)
        return true;
    if (!monitoring()->engine_rows[0] || !gtk_widget_get_visible(monitoring()->engine_rows[0]))
        return false;
    const char *value = gtk_inscription_get_text(GTK_INSCRIPTION(monitoring()->engine_values[0]));
    return value && g_str_has_suffix(value, "%");
}

// Lets the window settle (at most about 15 s for the helper), saves it.
gboolean screenshot(gpointer path)
{
    static int settled;
    GtkWidget *window = main_window();
    if (!window || !gtk_widget_get_mapped(window))
        return G_SOURCE_CONTINUE;
    ++settled;
    if (settled < 10 || (settled < 150 && !engines_shown()))
        return G_SOURCE_CONTINUE;
    // The graphs want a few points.
    static int extra;
    if (authorize_wanted() && extra++ < 150) {
        if (extra == 140 && g_strcmp0(g_getenv("ORVIK_SIM_SCROLL"), "functions") == 0) {
            orvik_monitor_page *page = monitoring();
            graphene_rect_t bounds;
            GtkWidget *content = gtk_widget_get_parent(page->vf_section);
            if (gtk_widget_compute_bounds(page->vf_section, content, &bounds)) {
                GtkAdjustment *down = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page->root));
                gtk_adjustment_set_value(down, bounds.origin.y - 12);
            }
        }
        return G_SOURCE_CONTINUE;
    }
    orvik_help *help = orvik_help_of(window);
    GtkWidget *target = help && help->window ? help->window : window;
    if (!save_png(target, static_cast<const char *>(path)))
        fprintf(stderr, "orvik-sim: could not save %s\n", static_cast<const char *>(path));
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

// The churn: one step of a small state machine every 20 ms.
struct Churn {
    unsigned wanted;
    unsigned cycles;
    unsigned switches;
    int phase;       // 0 switch off, 1 switched off, 2 switched on, 3 GPU switched
    gint64 since;    // monotonic start of the current wait
    bool window_seen;
};

// The helper for the selected GPU has run for 150 ms, or has delivered.
bool helper_settled(const orvik_monitor_session *session, gint64 since, gint64 now)
{
    return session->helper && !session->helper_stopping && session->helper_gpu == session->gpu &&
           (session->helper_has_sample || now - since >= 150000);
}

gboolean churn_step(gpointer data)
{
    auto *churn = static_cast<Churn *>(data);
    GtkWidget *window = main_window();
    if (!window || !gtk_widget_get_mapped(window)) {
        // Not up yet, or closed.
        if (churn->window_seen)
            return G_SOURCE_REMOVE;
        churn->since = g_get_monotonic_time();
        return G_SOURCE_CONTINUE;
    }
    churn->window_seen = true;
    orvik_monitor_page *page = monitoring();
    orvik_monitor_auth *auth = orvik_monitor_auth_of(page->monitoring_button);
    const orvik_monitor_session *session = page->session;
    const gint64 now = g_get_monotonic_time();
    // A wait ends when its condition holds, or after 5 s (no helper here).
    const bool late = now - churn->since > 5 * G_USEC_PER_SEC;
    switch (churn->phase) {
    case 0:
        if (auth->pending)
            return G_SOURCE_CONTINUE;
        if (auth->authorized)
            g_signal_emit_by_name(page->monitoring_button, "clicked");
        churn->phase = 1;
        churn->since = now;
        return G_SOURCE_CONTINUE;
    case 1:
        if (session->helper && !late)
            return G_SOURCE_CONTINUE;
        g_signal_emit_by_name(page->monitoring_button, "clicked");
        churn->phase = 2;
        churn->since = now;
        return G_SOURCE_CONTINUE;
    case 2: {
        if ((auth->pending || !helper_settled(session, churn->since, now)) && !late)
            return G_SOURCE_CONTINUE;
        ++churn->cycles;
        const auto count = static_cast<guint>(orvik_window_of(window)->gpu_list.count);
        if (count > 1) {
            GtkDropDown *selector = GTK_DROP_DOWN(orvik_window_of(window)->gpu_selector);
            gtk_drop_down_set_selected(selector, (gtk_drop_down_get_selected(selector) + 1) % count);
        }
        churn->phase = 3;
        churn->since = now;
        return G_SOURCE_CONTINUE;
    }
    default:
        if (!helper_settled(session, churn->since, now) && !late)
            return G_SOURCE_CONTINUE;
        ++churn->switches;
        churn->phase = 0;
        churn->since = now;
        if (churn->cycles < churn->wanted)
            return G_SOURCE_CONTINUE;
        g_print("Churn done: %u cycles, %u switches\n", churn->cycles, churn->switches);
        return G_SOURCE_REMOVE;
    }
}

gboolean churn_start(gpointer data)
{
    auto *churn = static_cast<Churn *>(data);
    churn->since = g_get_monotonic_time();
    g_timeout_add(20, churn_step, churn);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *gpus = g_getenv("ORVIK_SIM_GPUS");
    std::optional<sim::Machine> machine;
    try {
        machine.emplace(gpus ? gpus : "a380,i915");
    } catch (const std::exception &error) {
        fprintf(stderr, "orvik-sim: %s\n", error.what());
        return 2;
    }
    // pkcheck's subject comes from /proc/self/stat below the kernel root.
    std::ifstream in("/proc/self/stat");
    std::stringstream stat;
    stat << in.rdbuf();
    machine->tree().write("/proc/self/stat", stat.str());
    // What the settings page's setup check reads of the kernel: a release
    // of the simulated machine and the upstream default of
    // perf_event_paranoid (kernel/events/core.c, sysctl_perf_event_paranoid).
    machine->tree().write("/proc/sys/kernel/osrelease", "6.8.0-orvik-sim\n");
    machine->tree().write("/proc/sys/kernel/perf_event_paranoid", "2\n");
    if (const char *reasons = g_getenv("ORVIK_SIM_THROTTLE")) {
        g_auto(GStrv) keys = g_strsplit(reasons, ",", -1);
        machine->throttle(0, std::vector<std::string>(keys, keys + g_strv_length(keys)));
    }
    bool helper = false;
    if (authorize_wanted()) {
        std::string why;
        helper = monitor_paths::prepare_helper(&why, gpus);
        if (!helper)
            fprintf(stderr, "orvik-sim: no simulated helper: %s\n", why.c_str());
    }

    const pid_t mover = start_mover(*machine);
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, size_window, nullptr, nullptr);
    g_timeout_add(100, prepare_window, nullptr);
    if (const char *path = g_getenv("ORVIK_SIM_SCREENSHOT"))
        g_timeout_add(100, screenshot, const_cast<char *>(path));
    if (const char *seconds = g_getenv("ORVIK_SIM_SECONDS")) {
        const guint64 count = g_ascii_strtoull(seconds, nullptr, 10);
        if (count > 0 && count < 86400)
            g_timeout_add_seconds(static_cast<guint>(count), [](gpointer) -> gboolean {
                frames_seen.closing_paints = frames_seen.paints;
                frames_seen.closing_at = g_get_monotonic_time();
                if (GtkWidget *window = main_window())
                    gtk_window_close(GTK_WINDOW(window));
                return G_SOURCE_REMOVE;
            }, nullptr);
    }
    Churn churn{};
    if (const char *count = g_getenv("ORVIK_SIM_CHURN")) {
        churn.wanted = static_cast<unsigned>(std::min<guint64>(g_ascii_strtoull(count, nullptr, 10), 1000000));
        const char *start = g_getenv("ORVIK_SIM_CHURN_START");
        const guint64 seconds = start ? std::min<guint64>(g_ascii_strtoull(start, nullptr, 10), 86400) : 20;
        if (churn.wanted > 0)
            g_timeout_add_seconds(static_cast<guint>(seconds), churn_start, &churn);
    }
    const int status = orvik_app_main(argc, argv, ORVIK_TEST_LOCALEDIR);
    // The frames drawn from the moment the window was up; from the end of
    // the settling time to the timed close, per 500 ms (a monitoring tick).
    printf("Paints: %lu\n", frames_seen.paints);
    if (frames_seen.renderer[0])
        printf("Renderer: %s\n", frames_seen.renderer);
    if (frames_seen.closing_at > frames_seen.settled_at && frames_seen.settled_at > 0)
        printf("Paints per 500 ms: %.2f\n",
               static_cast<double>(frames_seen.closing_paints - frames_seen.settled_paints) * 500000.0 /
                   static_cast<double>(frames_seen.closing_at - frames_seen.settled_at));
    if (mover > 0) {
        kill(mover, SIGKILL);
        waitpid(mover, nullptr, 0);
    }
    return status;
}
