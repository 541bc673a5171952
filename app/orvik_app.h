// Orvik desktop application: the state record `app`, the window and its
// standard widgets, the help window, and the hooks of the monitoring and
// performance pages. Internal to the application and its tests.
#pragma once

#include "orvik_monitor.h"

#include <gtk/gtk.h>

#include <cstdint>

struct orvik_helper_client;

// GPU position meaning "no GPU" in every field that holds a position; it is
// also what a drop-down reports without a selection (GTK_INVALID_LIST_POSITION).
inline constexpr uint32_t ORVIK_NO_GPU = 0xFFFFFFFFu;

// The desktop application's state. One zero-initialised static instance,
// `app`, lives for the whole process; widget references are borrowed from
// the window's widget tree.
struct orvik_app {
    orvik_gpu_list gpu_list;
    GtkWidget *window;
    GtkWidget *gpu_selector;
    GtkWidget *stack;
    GtkWidget *performance_page;
    GtkWidget *gpu_title;
    GtkWidget *driver_label;
    GtkWidget *backend_label;
    GtkWidget *pci_label;
    GtkWidget *card_label;
    GtkWidget *render_label;
    GtkWidget *device_id_label;
    GtkWidget *sysfs_label;
    GtkWidget *status_label;
    GtkWidget *monitor_title;
    GtkWidget *interval_label;
    GtkWidget *gpu_temperature_label;
    GtkWidget *vram_temperature_label;
    GtkWidget *fan1_label;
    GtkWidget *fan2_label;
    GtkWidget *voltage_label;
    GtkWidget *power_label;
    GtkWidget *power_limit_label;
    GtkWidget *actual_frequency_label;
    GtkWidget *requested_frequency_label;
    GtkWidget *min_frequency_label;
    GtkWidget *max_frequency_label;
    GtkWidget *boost_frequency_label;
    GtkWidget *throttle_label;
    GtkWidget *vram_total_label;
    GtkWidget *vram_used_label;
    GtkWidget *vram_free_label;
    GtkWidget *vram_visible_label;
    GtkWidget *vram_percent_label;
    GtkWidget *vram_bar;
    GtkWidget *engines_card;
    GtkWidget *monitoring_button;
    int32_t monitoring_authorized;
    GtkWidget *engine_names[ORVIK_MAX_ENGINES];
    GtkWidget *engine_values[ORVIK_MAX_ENGINES];
    GtkWidget *engine_bars[ORVIK_MAX_ENGINES];
    GtkWidget *engine_rows[ORVIK_MAX_ENGINES];
    orvik_helper_client *helper;
    orvik_sample helper_sample;
    uint32_t helper_gpu;
    uint64_t helper_samples;
    int32_t helper_has_sample;
    int32_t helper_stopping;
    int32_t helper_started;
    int32_t helper_wanted;
    uint32_t helper_target;
    int32_t closing;
    char helper_status[256];
    GtkWidget *helper_status_label;
    GtkWidget *permission_hint;
    guint timer_id;
    uint32_t sampled_gpu;
    uint64_t ticks;
    int64_t max_duration_us;
    int64_t total_duration_us;
};

extern orvik_app app;

// The whole program behind `main`: --version, the application run and the
// shutdown after it. Returns the exit status.
int orvik_app_main(int argc, char **argv);

// Main window.
void activate(GtkApplication *application, gpointer user_data);
void update_gpu(void);
gboolean window_close(GtkWindow *window, gpointer user_data);

// Standard widgets and the style sheet that styles them.
extern const char orvik_style_sheet[];
GtkWidget *make_page(const char *title);
GtkWidget *make_card(const char *title);
GtkWidget *make_label(const char *text);
GtkWidget *add_information(GtkWidget *parent, const char *caption);
// A non-modal message over `parent` with a detail text and an OK button.
void show_alert(GtkWindow *parent, const char *message, const char *detail);

// Help window.
struct orvik_help_section {
    const char *title_de;
    const char *body_de;
    const char *title_en;
    const char *body_en;
};
inline constexpr size_t ORVIK_HELP_SECTION_COUNT = 14;
extern const orvik_help_section orvik_help_sections[ORVIK_HELP_SECTION_COUNT];

struct orvik_help_view {
    GtkWidget *sections_box;
    GtkWidget *scroller;
    GtkWidget *close_button;
};

extern int help_english;
extern GtkWidget *help_window;

void show_help(GSimpleAction *action, GVariant *parameter, gpointer user_data);
void help_render(orvik_help_view *view);
void help_language_changed(GtkDropDown *selector, GParamSpec *pspec, gpointer user_data);
void help_close_clicked(GtkButton *button, gpointer user_data);
gboolean help_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode, GdkModifierType state,
                          gpointer user_data);

// Monitoring page and its sampling controller.
GtkWidget *make_monitoring_page(void);
gboolean monitor_tick(gpointer user_data);
void monitor_page_changed(GtkStack *stack, GParamSpec *pspec, gpointer user_data);
void gpu_changed(GtkDropDown *selector, GParamSpec *pspec, gpointer user_data);
void stop_monitoring(void);
void stop_helper(void);
void helper_update_target(void);
void helper_start(void);
void helper_sample_received(const orvik_sample *sample, gpointer user_data);
void helper_finished(gboolean success, const char *message, gpointer user_data);
void show_monitoring(const orvik_sample *sample);
void show_measurement(GtkWidget *label, const orvik_reading *reading, const char *unit, int decimals);
void set_helper_status(const char *text);

// Starts the monitoring helper for one GPU in continuous mode. The program
// runs the installed helper after its ownership checks
// (orvik_helper_client_start_production); test builds link their own.
orvik_helper_client *monitor_helper_start(const char *pci_address, orvik_driver driver,
                                          void (*on_sample)(const orvik_sample *, gpointer),
                                          void (*on_finished)(gboolean, const char *, gpointer),
                                          gpointer user_data, GError **error);

// Hardware-monitoring authorisation: the running pkcheck and its pending flag.
extern GSubprocess *engine_auth_process;
extern int32_t engine_auth_pending;
// pkcheck, by absolute path; fixed when the program is built.
extern const char orvik_pkcheck_path[];
GtkWidget *make_monitoring_button(void);
void engine_activation_clicked(GtkButton *button, gpointer user_data);
void engine_auth_finished(GObject *source, GAsyncResult *result, gpointer user_data);
// True when the first language name of the process begins with "de".
bool monitoring_language_german(void);
// The start time (field 22) of a /proc/PID/stat text, copied into out.
// False when the text has no ")" followed by a blank, too few fields, or the
// field does not fit.
bool stat_start_time(const char *stat, char *out, size_t size);

// Performance page and the control client's busy state.
GtkWidget *orvik_performance_page_new(void);
void orvik_performance_page_set_gpu(GtkWidget *page_widget, const char *name, const char *pci_address);
bool orvik_performance_page_is_busy(GtkWidget *page_widget);
bool orvik_client_is_busy(void);
