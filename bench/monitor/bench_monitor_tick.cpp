// The monitoring tick in the real window over the simulated Arc A380:
// the whole sampling step (reads, labels, bars, graphs) per call, and the
// part the page itself reports as "Messung" (sensors, clocks and graphics
// memory read directly), as the counter messung_us. Needs a display:
//   xvfb-run -a dbus-run-session -- build/bench/monitor/bench_monitor_tick
#include "orvik_app.h"
#include "orvik_monitor_page.h"
#include "orvik_window.h"

#include "machine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct Window {
    orvik_window *main = nullptr;

    std::unique_ptr<sim::Machine> machine = std::make_unique<sim::Machine>("a380");
    GtkApplication *application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);

    Window()
    {
        g_set_print_handler([](const char *) {});
        g_signal_connect(application, "activate", G_CALLBACK(orvik_app_activate), nullptr);
        g_application_register(G_APPLICATION(application), nullptr, nullptr);
        g_application_activate(G_APPLICATION(application));
        main = orvik_window_of(GTK_WIDGET(gtk_application_get_active_window(application)));
        gtk_stack_set_visible_child_name(GTK_STACK(main->stack), "monitoring");
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

Window &window()
{
    static Window instance;
    return instance;
}

void monitor_tick_direct(benchmark::State &state)
{
    orvik_monitor_session *session = orvik_monitor_page_of(window().main->monitoring_page)->session;
    // Keep the main loop's own timer out of the measurement.
    g_clear_handle_id(&session->timer_id, g_source_remove);
    const uint64_t ticks = session->ticks;
    const int64_t total = session->total_duration_us;
    for (auto _ : state)
        orvik_monitor_session_tick(session);
    const uint64_t count = session->ticks - ticks;
    if (count == 0) {
        state.SkipWithError("no sample taken");
        return;
    }
    state.counters["messung_us"] = static_cast<double>(session->total_duration_us - total) / static_cast<double>(count);
}
BENCHMARK(monitor_tick_direct)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!gtk_init_check()) {
        fprintf(stderr, "No display: run under an X server (xvfb-run).\n");
        return 77;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
