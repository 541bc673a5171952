// The performance page. Detection runs right before a request is sent and
// right after it completes, so the page never acts on stale values and
// reports any difference it reads back. A request carries either clock
// limits or a profile, never both.
#include "orvik_performance_page.h"

#include "orvik_info_pages.h"

#include "orvik_asleep_card.h"

#include "orvik_control_client.h"
#include "orvik_config.h"
#include "orvik_format.h"
#include "orvik_power_limit.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstring>
#include <initializer_list>

namespace {

const char *const PENDING_TEXT = N_("Changes not applied yet.");
const char *const RUNNING_TEXT = N_("Control request running ...");

orvik_performance_page *page_of(GtkWidget *widget)
{
    return static_cast<orvik_performance_page *>(orvik_page_state(widget, ORVIK_PERFORMANCE_PAGE_KEY));
}

GtkWidget *page_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    return label;
}

void set_text(GtkWidget *label, const char *text)
{
    gtk_label_set_text(GTK_LABEL(label), text);
}

GtkWidget *card(GtkWidget *parent, const char *title)
{
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(box, "orvik-card");
    gtk_widget_set_hexpand(box, TRUE);
    GtkWidget *heading = page_label(title);
    gtk_widget_add_css_class(heading, "card-title");
    gtk_box_append(GTK_BOX(box), heading);
    gtk_box_append(GTK_BOX(parent), box);
    return box;
}

GtkAdjustment *adjustment_of(GtkWidget *spin)
{
    return gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin));
}

int spin_value(GtkWidget *spin)
{
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
}

bool active(GtkWidget *button)
{
    return gtk_check_button_get_active(GTK_CHECK_BUTTON(button));
}

void set_marks(GtkWidget *scale, double lower, double upper)
{
    char text[32];
    gtk_scale_clear_marks(GTK_SCALE(scale));
    g_snprintf(text, sizeof text, "%.0f", lower);
    gtk_scale_add_mark(GTK_SCALE(scale), lower, GTK_POS_BOTTOM, text);
    g_snprintf(text, sizeof text, "%.0f", upper);
    gtk_scale_add_mark(GTK_SCALE(scale), upper, GTK_POS_BOTTOM, text);
}

// A frequency row's three parts: caption, slider, and the spin button with
// its unit. Side by side where the slider keeps at least SLIDER_MINIMUM
// pixels; else each on a line of its own, the slider as wide as the row.
constexpr int ROW_SPACING = 12;
constexpr int SLIDER_MINIMUM = 160;

struct row_parts {
    GtkWidget *child[3];
    int minimum[3];
    int natural[3];
};

row_parts measure_parts(GtkWidget *row)
{
    row_parts parts{};
    int i = 0;
    for (GtkWidget *child = gtk_widget_get_first_child(row); child && i < 3; child = gtk_widget_get_next_sibling(child)) {
        parts.child[i] = child;
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &parts.minimum[i], &parts.natural[i], nullptr,
                           nullptr);
        ++i;
    }
    return parts;
}

int one_line_width(const row_parts &parts)
{
    return parts.natural[0] + MAX(SLIDER_MINIMUM, parts.minimum[1]) + parts.natural[2] + 2 * ROW_SPACING;
}

// Calls each(child, x, y, w, h) for the row's width; returns its height.
template <typename Each>
int row_lay_out(GtkWidget *row, int width, Each each)
{
    const row_parts parts = measure_parts(row);
    if (!parts.child[2])
        return 0;
    int heights[3];
    if (width >= one_line_width(parts)) {
        const int slider = width - parts.natural[0] - parts.natural[2] - 2 * ROW_SPACING;
        const int widths[3] = {parts.natural[0], slider, parts.natural[2]};
        int height = 0;
        for (int i = 0; i < 3; ++i) {
            int minimum = 0;
            gtk_widget_measure(parts.child[i], GTK_ORIENTATION_VERTICAL, widths[i], &minimum, &heights[i], nullptr,
                               nullptr);
            height = MAX(height, heights[i]);
        }
        int x = 0;
        for (int i = 0; i < 3; ++i) {
            each(parts.child[i], x, 0, widths[i], height);
            x += widths[i] + ROW_SPACING;
        }
        return height;
    }
    const int widths[3] = {MAX(width, parts.minimum[0]), MAX(width, parts.minimum[1]),
                           MAX(parts.minimum[2], MIN(width, parts.natural[2]))};
    int y = 0;
    for (int i = 0; i < 3; ++i) {
        int minimum = 0;
        gtk_widget_measure(parts.child[i], GTK_ORIENTATION_VERTICAL, widths[i], &minimum, &heights[i], nullptr,
                           nullptr);
        each(parts.child[i], 0, y, widths[i], heights[i]);
        y += heights[i] + (i < 2 ? ROW_SPACING / 2 : 0);
    }
    return y;
}

GtkSizeRequestMode row_request_mode(GtkWidget *)
{
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void row_measure(GtkWidget *row, GtkOrientation orientation, int for_size, int *minimum, int *natural,
                 int *minimum_baseline, int *natural_baseline)
{
    *minimum_baseline = *natural_baseline = -1;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        const row_parts parts = measure_parts(row);
        *minimum = MAX(parts.minimum[0], MAX(parts.minimum[1], parts.minimum[2]));
        *natural = one_line_width(parts);
        return;
    }
    int width = for_size;
    if (width < 0) {
        int narrowest = 0, baseline = 0, other = 0;
        row_measure(row, GTK_ORIENTATION_HORIZONTAL, -1, &narrowest, &width, &baseline, &other);
    }
    *minimum = *natural = row_lay_out(row, width, [](GtkWidget *, int, int, int, int) {});
}

void row_allocate(GtkWidget *row, int width, int, int)
{
    row_lay_out(row, width, [](GtkWidget *child, int x, int y, int w, int h) {
        const GtkAllocation area = {x, y, w, h};
        gtk_widget_size_allocate(child, &area, -1);
    });
}

// Caption, slider, spin button and unit over one shared adjustment.
GtkWidget *frequency_row(const char *title, double value, GtkWidget **scale_out, GtkWidget **spin_out)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(row, gtk_custom_layout_new(row_request_mode, row_measure, row_allocate));
    GtkWidget *label = page_label(title);
    gtk_label_set_width_chars(GTK_LABEL(label), 16);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 24);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    GtkAdjustment *adjustment = gtk_adjustment_new(value, 300, 2450, 50, 100, 0);

    GtkWidget *scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment);
    gtk_scale_set_draw_value(GTK_SCALE(scale), FALSE);
    gtk_scale_set_digits(GTK_SCALE(scale), 0);
    gtk_widget_set_valign(scale, GTK_ALIGN_CENTER);
    set_marks(scale, 300, 2450);
    gtk_accessible_update_property(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);

    GtkWidget *spin = gtk_spin_button_new(adjustment, 50, 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
    gtk_editable_set_width_chars(GTK_EDITABLE(spin), 5);
    gtk_accessible_update_property(GTK_ACCESSIBLE(spin), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    GtkWidget *entry = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, ROW_SPACING);
    gtk_widget_set_halign(entry, GTK_ALIGN_START);
    gtk_widget_set_valign(entry, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(entry), spin);
    gtk_box_append(GTK_BOX(entry), page_label("MHz"));

    // Scrolling down the page over a slider never moves a clock limit.
    orvik_scroll_only_when_focused(scale);
    orvik_scroll_only_when_focused(spin);

    gtk_box_append(GTK_BOX(row), label);
    gtk_box_append(GTK_BOX(row), scale);
    gtk_box_append(GTK_BOX(row), entry);
    *scale_out = scale;
    *spin_out = spin;
    return row;
}

const char *selected_profile(const orvik_performance_page *page)
{
    if (active(page->base_button))
        return "base";
    if (active(page->power_saving_button))
        return "power_saving";
    return "";
}

bool frequency_changed(const orvik_performance_page *page)
{
    if (!page->frequency_enabled)
        return false;
    return static_cast<int64_t>(spin_value(page->minimum_spin)) != page->info.current_min ||
           static_cast<int64_t>(spin_value(page->maximum_spin)) != page->info.current_max;
}

bool profile_changed(const orvik_performance_page *page)
{
    return page->profile_enabled && strcmp(selected_profile(page), page->info.current_profile) != 0;
}

// The only place that sets the controls from the hardware. Returns whether
// detection succeeded.
bool refresh_hardware(orvik_performance_page *page)
{
    orvik_control_info fresh{};
    // The clock files (freq0/, gt_*_freq_mhz) and hwmon limits resume a
    // sleeping card: not read while it sleeps, until the user asks.
    orvik_gpu card{};
    g_strlcpy(card.pci_address, page->pci_address, sizeof card.pci_address);
    const bool asleep = orvik_asleep_card_set_gpu(page->asleep_card, page->pci_address[0] ? &card : nullptr);
    const bool detected =
        !asleep && page->pci_address[0] != '\0' && orvik_control_detect(page->pci_address, &fresh);

    page->updating = TRUE;
    page->info = fresh;
    page->frequency_enabled = FALSE;
    page->profile_enabled = FALSE;
    const orvik_control_info &info = page->info;

    const char *driver = _("Not available");
    if (detected && info.driver == ORVIK_DRIVER_XE)
        driver = "xe";
    else if (detected && info.driver == ORVIK_DRIVER_I915)
        driver = "i915";
    g_autofree char *driver_text = g_strdup_printf(_("Driver: %s"), driver);
    set_text(page->driver_label, driver_text);

    const bool usable = detected && orvik_control_validate_frequency(&info.frequency, info.current_min,
                                                                     info.current_max) == ORVIK_CONTROL_OK;
    if (usable)
        page->frequency_enabled = info.frequency_writable && info.approved;
    gtk_widget_set_visible(gtk_widget_get_parent(page->minimum_scale), usable);
    gtk_widget_set_visible(gtk_widget_get_parent(page->maximum_scale), usable);
    const bool frequency_sensitive = page->frequency_enabled && !page->busy;
    for (GtkWidget *widget : {page->minimum_spin, page->maximum_spin, page->minimum_scale, page->maximum_scale})
        gtk_widget_set_sensitive(widget, frequency_sensitive);
    if (usable) {
        const double lower = info.frequency.min_mhz;
        const double upper = info.frequency.max_mhz;
        gtk_adjustment_configure(adjustment_of(page->minimum_spin), info.current_min, lower, upper, 50, 100, 0);
        set_marks(page->minimum_scale, lower, upper);
        gtk_adjustment_configure(adjustment_of(page->maximum_spin), info.current_max, lower, upper, 50, 100, 0);
        set_marks(page->maximum_scale, lower, upper);
        g_autofree char *range = g_strdup_printf(_("Hardware frequency range: %u – %u MHz"), info.frequency.min_mhz,
                                                 info.frequency.max_mhz);
        set_text(page->range_label, range);
    } else {
        set_text(page->range_label, _("Frequency control not available."));
    }

    bool profile_read = false;
    if (detected && info.profiles.base && strcmp(info.current_profile, "base") == 0) {
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->base_button), FALSE);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->power_saving_button), FALSE);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->base_button), TRUE);
        profile_read = true;
    } else if (detected && info.profiles.power_saving && strcmp(info.current_profile, "power_saving") == 0) {
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->base_button), FALSE);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->power_saving_button), FALSE);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->power_saving_button), TRUE);
        profile_read = true;
    } else {
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->base_button), FALSE);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(page->power_saving_button), FALSE);
    }
    if (profile_read)
        page->profile_enabled = info.profile_writable && info.approved;
    gtk_widget_set_sensitive(page->base_button, page->profile_enabled && info.profiles.base && !page->busy);
    gtk_widget_set_sensitive(page->power_saving_button,
                             page->profile_enabled && info.profiles.power_saving && !page->busy);
    set_text(page->profile_label, profile_read ? _("Current hardware profile read.") : _("Performance profile not available."));

    const char *file = strrchr(info.power_limit_file, '/');
    const bool burst = detected && info.power_limit_present && file && orvik_power_limit_file_is_burst(file + 1);
    set_text(page->power_limit_kind_label,
             !detected || !info.power_limit_present ? ""
             : burst ? _("Burst limit (PL2): the card publishes no sustained limit.")
                     : _("Sustained limit (PL1)."));
    gtk_widget_set_visible(page->power_limit_kind_label, detected && info.power_limit_present);
    if (detected && info.power_limit_present &&
        orvik_power_limit_disabled(static_cast<double>(info.power_limit_uw))) {
        set_text(page->power_limit_label, C_("limit", "Disabled"));
    } else if (detected && info.power_limit_present) {
        // Formatted in the user's locale: a decimal comma under de_DE.
        // Written as the monitoring page writes watts.
        char limit[ORVIK_FORMAT_SIZE];
        orvik_format_value(orvik_quantity::power, static_cast<double>(info.power_limit_uw) / 1000000.0, limit,
                           sizeof limit);
        set_text(page->power_limit_label, limit);
    } else {
        set_text(page->power_limit_label, _("Not available"));
    }

    // Just read: nothing to reset yet.
    gtk_widget_set_sensitive(page->reset_button, FALSE);
    gtk_widget_set_sensitive(page->apply_button, FALSE);

    gtk_widget_set_visible(page->locked_label, !(detected && info.approved));
    if (asleep)
        set_text(page->status_label, _("Not read while the card sleeps"));
    else if (!detected)
        set_text(page->status_label, _("Hardware values not available."));
    else if (info.approved)
        set_text(page->status_label, _("Hardware values read."));
    else
        set_text(page->status_label, _("Display only – performance control is not approved for this GPU."));

    page->updating = FALSE;
    return detected;
}

void update_status(orvik_performance_page *page)
{
    const bool frequency = frequency_changed(page);
    const bool profile = profile_changed(page);
    gtk_widget_set_sensitive(page->apply_button,
                             !page->busy && orvik_client_valid_pci(page->pci_address) && frequency != profile);
    // Reset takes back an edit: only with one.
    gtk_widget_set_sensitive(page->reset_button, !page->busy && page->pci_address[0] != '\0' && (frequency || profile));
    if (page->busy)
        set_text(page->status_label, _(RUNNING_TEXT));
    else if (frequency && profile)
        set_text(page->status_label, _("Please apply frequency and profile separately."));
    else if (frequency || profile)
        set_text(page->status_label, _(PENDING_TEXT));
    else
        set_text(page->status_label, _("No pending changes."));
}

void minimum_changed(GtkAdjustment *minimum, gpointer user_data)
{
    auto *page = static_cast<orvik_performance_page *>(user_data);
    if (page->updating)
        return;
    page->updating = TRUE;
    const double value = gtk_adjustment_get_value(minimum);
    if (value > gtk_spin_button_get_value(GTK_SPIN_BUTTON(page->maximum_spin)))
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(page->maximum_spin), value);
    page->updating = FALSE;
    update_status(page);
}

void maximum_changed(GtkAdjustment *maximum, gpointer user_data)
{
    auto *page = static_cast<orvik_performance_page *>(user_data);
    if (page->updating)
        return;
    page->updating = TRUE;
    const double value = gtk_adjustment_get_value(maximum);
    if (gtk_spin_button_get_value(GTK_SPIN_BUTTON(page->minimum_spin)) > value)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(page->minimum_spin), value);
    page->updating = FALSE;
    update_status(page);
}

void profile_toggled(GtkCheckButton *button, gpointer user_data)
{
    auto *page = static_cast<orvik_performance_page *>(user_data);
    // The other button's deactivation is the same change seen twice.
    if (page->updating || !gtk_check_button_get_active(button))
        return;
    update_status(page);
}

void reset_clicked(GtkButton *, gpointer user_data)
{
    refresh_hardware(static_cast<orvik_performance_page *>(user_data));
}

const char *completion_text(orvik_client_status status)
{
    switch (status) {
    case ORVIK_CLIENT_CANCELLED:
        return _("Administrator prompt cancelled.");
    case ORVIK_CLIENT_NOT_AUTHORIZED:
        return _("No administrator permission.");
    case ORVIK_CLIENT_WRITE_DISABLED:
        return _("Hardware write access still locked.");
    case ORVIK_CLIENT_GPU_UNAVAILABLE:
        return _("Graphics card not available or not approved.");
    case ORVIK_CLIENT_ROLLED_BACK:
        return _("Change failed – rollback confirmed.");
    case ORVIK_CLIENT_ROLLBACK_FAILED:
        return _("ERROR: Rollback failed. Check the hardware!");
    case ORVIK_CLIENT_UNAVAILABLE:
        return _("Control service not installed yet.");
    case ORVIK_CLIENT_BUSY:
        return _("A control request is already running.");
    default:
        return _("Control request failed. Check the hardware values.");
    }
}

// After a reported success: does what the refresh just read match the request?
const char *verification_text(const orvik_performance_page *page, const orvik_control_request *request,
                              bool detected)
{
    const orvik_control_info &info = page->info;
    if (strcmp(page->pci_address, request->pci_address) != 0)
        return _("WARNING: Graphics card selection changed.");
    if (!detected)
        return _("WARNING: Hardware read-back not available.");
    if (!info.approved ||
        orvik_control_validate_frequency(&info.frequency, info.current_min, info.current_max) != ORVIK_CONTROL_OK ||
        request->minimum_mhz != info.current_min || request->maximum_mhz != info.current_max ||
        strcmp(request->profile, info.current_profile) != 0)
        return _("WARNING: Hardware read-back differs.");
    return _("Settings applied and verified.");
}

void apply_finished(GObject *, GAsyncResult *result, gpointer user_data)
{
    auto *request = static_cast<orvik_control_request *>(user_data);
    GError *error = nullptr;
    const orvik_client_status status = orvik_client_finish(result, &error);

    GObject *root = static_cast<GObject *>(g_weak_ref_get(&request->page_ref));
    orvik_performance_page *page = root ? page_of(GTK_WIDGET(root)) : nullptr;
    if (page) {
        page->busy = FALSE;
        const bool detected = refresh_hardware(page);
        set_text(page->status_label, status == ORVIK_CLIENT_OK ? verification_text(page, request, detected)
                                                               : completion_text(status));
    }
    if (root)
        g_object_unref(root);

    if (error) {
        // Without a log domain, like every warning of the program.
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Control client: %s", error->message);
        g_error_free(error);
    }
    g_weak_ref_clear(&request->page_ref);
    g_free(request);
}

void apply_clicked(GtkButton *, gpointer user_data)
{
    auto *page = static_cast<orvik_performance_page *>(user_data);
    if (page->busy || !orvik_client_valid_pci(page->pci_address))
        return;

    gtk_spin_button_update(GTK_SPIN_BUTTON(page->minimum_spin));
    gtk_spin_button_update(GTK_SPIN_BUTTON(page->maximum_spin));

    const bool frequency = frequency_changed(page);
    const bool profile = profile_changed(page);
    if (frequency == profile) {
        update_status(page);
        return;
    }

    // The values the user edited were read at the last refresh: the request
    // is only sent if the hardware still shows them.
    orvik_control_info fresh{};
    if (!orvik_control_detect(page->pci_address, &fresh) || !fresh.approved ||
        fresh.current_min != page->info.current_min || fresh.current_max != page->info.current_max ||
        strcmp(fresh.current_profile, page->info.current_profile) != 0) {
        refresh_hardware(page);
        set_text(page->status_label, _("Hardware values have changed. Please set them again."));
        return;
    }

    const int minimum = spin_value(page->minimum_spin);
    const int maximum = spin_value(page->maximum_spin);
    if (frequency) {
        if (!fresh.frequency_writable || minimum < 0 || maximum < 0 ||
            orvik_control_validate_frequency(&fresh.frequency, static_cast<uint32_t>(minimum),
                                             static_cast<uint32_t>(maximum)) != ORVIK_CONTROL_OK) {
            refresh_hardware(page);
            set_text(page->status_label, _("Invalid frequency limits."));
            return;
        }
    } else {
        const bool offered = active(page->base_button) ? fresh.profiles.base : fresh.profiles.power_saving;
        if (!fresh.profile_writable || !offered) {
            refresh_hardware(page);
            return;
        }
    }

    auto *request = g_new0(orvik_control_request, 1);
    g_weak_ref_init(&request->page_ref, page->root);
    g_strlcpy(request->pci_address, page->pci_address, sizeof request->pci_address);
    request->is_frequency = frequency;
    request->minimum_mhz = static_cast<uint32_t>(minimum);
    request->maximum_mhz = static_cast<uint32_t>(maximum);
    g_strlcpy(request->profile, selected_profile(page), sizeof request->profile);

    page->busy = TRUE;
    for (GtkWidget *widget : {page->minimum_spin, page->maximum_spin, page->minimum_scale, page->maximum_scale,
                              page->base_button, page->power_saving_button, page->reset_button, page->apply_button})
        gtk_widget_set_sensitive(widget, FALSE);
    update_status(page);

    if (frequency)
        orvik_client_set_frequency_async(request->pci_address, request->minimum_mhz, request->maximum_mhz,
                                         apply_finished, request);
    else
        orvik_client_set_profile_async(request->pci_address, request->profile, apply_finished, request);
}

}  // namespace

GtkWidget *orvik_performance_page_new(void)
{
    auto *page = g_new0(orvik_performance_page, 1);
    GtkWidget *root = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(root, TRUE);
    page->root = root;
    orvik_page_state_attach(root, ORVIK_PERFORMANCE_PAGE_KEY, page, g_free);

    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_margin_top(content, 24);
    gtk_widget_set_margin_bottom(content, 24);
    gtk_widget_set_margin_start(content, 24);
    gtk_widget_set_margin_end(content, 24);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(root), content);
    GtkWidget *title = page_label(_("Performance"));
    gtk_widget_add_css_class(title, "page-title");
    gtk_box_append(GTK_BOX(content), title);
    // The one card the control service approves (control/orvik_control_backend
    // .cpp): said before the greyed controls, not below them.
    page->locked_label = page_label(_("The controls are locked on this GPU: Orvik changes clocks and the profile "
                                      "only on an Intel Arc A380 driven by xe, the one card they are proven on."));
    gtk_box_append(GTK_BOX(content), page->locked_label);
    page->asleep_card = orvik_asleep_card_new(
        [](gpointer data, const orvik_gpu *) { refresh_hardware(static_cast<orvik_performance_page *>(data)); },
        page);
    gtk_box_append(GTK_BOX(content), page->asleep_card);

    GtkWidget *gpu = card(content, _("Graphics card"));
    page->gpu_label = page_label(_("Not available"));
    page->driver_label = page_label(_("Driver: —"));
    page->pci_label = page_label("PCI: —");
    for (GtkWidget *label : {page->gpu_label, page->driver_label, page->pci_label})
        gtk_box_append(GTK_BOX(gpu), label);

    GtkWidget *frequency = card(content, _("GPU frequency"));
    gtk_box_append(GTK_BOX(frequency), frequency_row(_("Minimum frequency"), 300, &page->minimum_scale, &page->minimum_spin));
    gtk_box_append(GTK_BOX(frequency), frequency_row(_("Maximum frequency"), 2450, &page->maximum_scale, &page->maximum_spin));
    // The captions share their width, so that both tracks start at one x.
    GtkSizeGroup *captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    for (GtkWidget *scale : {page->minimum_scale, page->maximum_scale})
        gtk_size_group_add_widget(captions, gtk_widget_get_first_child(gtk_widget_get_parent(scale)));
    g_object_unref(captions);
    page->range_label = page_label(_("Not available"));
    gtk_box_append(GTK_BOX(frequency), page->range_label);

    GtkWidget *profile = card(content, _("Performance profile"));
    // The profiles in words; the kernel's names in the tooltips.
    page->base_button = gtk_check_button_new_with_label(_("Standard"));
    page->power_saving_button = gtk_check_button_new_with_label(_("Power saving"));
    gtk_widget_set_tooltip_text(page->base_button, "base");
    gtk_widget_set_tooltip_text(page->power_saving_button, "power_saving");
    gtk_check_button_set_group(GTK_CHECK_BUTTON(page->power_saving_button), GTK_CHECK_BUTTON(page->base_button));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(page->base_button), TRUE);
    page->profile_label = page_label(_("Not available"));
    for (GtkWidget *widget : {page->base_button, page->power_saving_button, page->profile_label})
        gtk_box_append(GTK_BOX(profile), widget);

    GtkWidget *power = card(content, _("Power limit"));
    GtkWidget *power_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    page->power_limit_label = page_label(_("Not available"));
    gtk_widget_add_css_class(page->power_limit_label, "data-value");
    gtk_box_append(GTK_BOX(power_row), page->power_limit_label);
    gtk_box_append(GTK_BOX(power_row), gtk_image_new_from_icon_name("changes-prevent-symbolic"));
    gtk_box_append(GTK_BOX(power), power_row);
    page->power_limit_kind_label = page_label("");
    gtk_widget_set_visible(page->power_limit_kind_label, FALSE);
    gtk_box_append(GTK_BOX(power), page->power_limit_kind_label);
    gtk_box_append(GTK_BOX(power), page_label(_("Display only – Orvik does not change power limits.")));

    GtkWidget *apply = card(content, _("Apply settings"));
    page->status_label = page_label(_("Not applied yet – no hardware changes."));
    gtk_box_append(GTK_BOX(apply), page->status_label);
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    page->reset_button = gtk_button_new_with_label(_("Reset"));
    page->apply_button = gtk_button_new_with_label(_("Apply"));
    gtk_widget_set_hexpand(page->reset_button, TRUE);
    gtk_widget_set_hexpand(page->apply_button, TRUE);
    gtk_widget_add_css_class(page->apply_button, "suggested-action");
    gtk_widget_set_tooltip_text(page->apply_button, _("Apply the changes with administrator permission."));
    gtk_widget_set_sensitive(page->apply_button, FALSE);
    gtk_box_append(GTK_BOX(buttons), page->reset_button);
    gtk_box_append(GTK_BOX(buttons), page->apply_button);
    gtk_box_append(GTK_BOX(apply), buttons);

    g_signal_connect(adjustment_of(page->minimum_spin), "value-changed", G_CALLBACK(minimum_changed), page);
    g_signal_connect(adjustment_of(page->maximum_spin), "value-changed", G_CALLBACK(maximum_changed), page);
    g_signal_connect(page->base_button, "toggled", G_CALLBACK(profile_toggled), page);
    g_signal_connect(page->power_saving_button, "toggled", G_CALLBACK(profile_toggled), page);
    g_signal_connect(page->reset_button, "clicked", G_CALLBACK(reset_clicked), page);
    g_signal_connect(page->apply_button, "clicked", G_CALLBACK(apply_clicked), page);

    refresh_hardware(page);
    return root;
}

void orvik_performance_page_set_gpu(GtkWidget *page_widget, const char *name, const char *pci_address)
{
    orvik_performance_page *page = page_of(page_widget);
    if (!page)
        return;
    g_strlcpy(page->pci_address, pci_address ? pci_address : "", sizeof page->pci_address);
    set_text(page->gpu_label, name ? name : orvik_no_gpu_text());
    g_autofree char *pci = g_strdup_printf("PCI: %s", pci_address ? pci_address : _("Not available"));
    set_text(page->pci_label, pci);
    refresh_hardware(page);
}

bool orvik_performance_page_is_busy(GtkWidget *page_widget)
{
    const orvik_performance_page *page = page_of(page_widget);
    return page && page->busy;
}
