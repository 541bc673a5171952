// The overview, hardware, settings and about pages.
#include "orvik_info_pages.h"

#include "orvik_asleep_card.h"
#include "orvik_card_info.h"
#include "orvik_config.h"
#include "orvik_format.h"
#include "orvik_gpu_names.h"
#include "orvik_gt_texts.h"
#include "orvik_health.h"
#include "orvik_health_watch.h"
#include "orvik_other_cards.h"
#include "orvik_monitor_paths.h"
#include "orvik_sensor_rows.h"
#include "orvik_setup_check.h"
#include "orvik_sriov_card.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char *OVERVIEW_KEY = "orvik-overview-page";
constexpr const char *HARDWARE_KEY = "orvik-hardware-page";

// A maker as a user knows it; the database's names are the companies'
// ("Advanced Micro Devices, Inc. [AMD/ATI]").
void vendor_text(uint16_t vendor, char *out, size_t size)
{
    static const struct {
        uint16_t id;
        const char *name;
    } known[] = {{0x1002, "AMD"},    {0x10de, "NVIDIA"}, {0x8086, "Intel"},  {0x1af4, "Virtio"},
                 {0x1234, "QEMU"},   {0x15ad, "VMware"}, {0x1a03, "ASPEED"}, {0x102b, "Matrox"},
                 {0x1414, "Hyper-V"}, {0x80ee, "VirtualBox"}};
    for (const auto &entry : known)
        if (entry.id == vendor) {
            g_strlcpy(out, entry.name, size);
            return;
        }
    if (!orvik_pci_vendor_name(vendor, out, size))
        g_snprintf(out, size, "%04x", vendor);
}

// One line per card: "AMD card on amdgpu (0000:03:00.0)".
void other_card_line(const orvik_other_card &card, GString *text)
{
    char vendor[128];
    vendor_text(card.vendor_id, vendor, sizeof vendor);
    g_string_append(text, "\n• ");
    if (!*card.pci_address) {
        // The firmware's frame buffer (simpledrm) and other cards without
        // a PCI device.
        if (*card.driver)
            g_string_append_printf(text, _("Display without a graphics card on %s (%s)"), card.driver, card.card);
        else
            g_string_append_printf(text, _("Display without a graphics card or driver (%s)"), card.card);
        return;
    }
    if (*card.driver)
        // TRANSLATORS: the maker, the driver and the PCI address.
        g_string_append_printf(text, _("%s card on %s (%s)"), vendor, card.driver, card.pci_address);
    else
        g_string_append_printf(text, _("%s card without a driver (%s)"), vendor, card.pci_address);
    if (card.vendor_id == 0x8086)
        g_string_append_printf(text, " – %s", _("Orvik reads it once it runs on i915 or xe."));
}

}  // namespace

char *orvik_other_cards_text(void)
{
    orvik_other_card_list cards;
    const int count = orvik_other_cards_detect(&cards);
    if (count < 0)
        return g_strdup(_("The list of graphics cards (/sys/class/drm) cannot be read."));
    if (count == 0)
        return g_strdup(_("Linux shows no graphics card on this computer."));
    GString *text = g_string_new(_("Found on this computer:"));
    for (size_t i = 0; i < cards.count; ++i)
        other_card_line(cards.cards[i], text);
    if (cards.truncated)
        g_string_append_printf(text, "\n• %s", _("More cards than shown"));
    return g_string_free(text, FALSE);
}

GtkWidget *orvik_overview_page_new(void)
{
    auto *page = g_new0(orvik_overview_page, 1);
    GtkWidget *root = orvik_make_page(_("Overview"));
    orvik_page_state_attach(root, OVERVIEW_KEY, page, g_free);

    page->gpu_title = orvik_make_label("Intel Graphics");
    gtk_widget_add_css_class(page->gpu_title, "gpu-title");
    gtk_box_append(GTK_BOX(root), page->gpu_title);
    page->asleep_card = orvik_asleep_card_new(
        [](gpointer data, const orvik_gpu *gpu) { orvik_overview_page_set_gpu(static_cast<GtkWidget *>(data), gpu); },
        root);
    gtk_box_append(GTK_BOX(root), page->asleep_card);

    GtkWidget *driver = orvik_make_card(_("Driver"));
    page->driver_label = orvik_add_information(driver, _("Active driver"));
    page->backend_label = orvik_add_information(driver, _("Monitoring backend"));
    page->gts_label = orvik_add_information(driver, _("GTs"));
    // Short enough for one line; wrapped, a list such as "Render-GT" that
    // may break after its hyphen reports minimum widths that disagree by
    // a pixel or two, which GTK flags as a critical.
    gtk_label_set_wrap(GTK_LABEL(page->gts_label), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(page->gts_label), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(root), driver);

    GtkWidget *nodes = orvik_make_card(_("Device nodes"));
    page->pci_label = orvik_add_information(nodes, _("PCI address"));
    page->card_label = orvik_add_information(nodes, _("DRM device"));
    page->render_label = orvik_add_information(nodes, _("Render device"));
    gtk_box_append(GTK_BOX(root), nodes);

    page->health_card = orvik_make_card(_("Attention"));
    page->health_label = orvik_make_label("");
    gtk_label_set_wrap(GTK_LABEL(page->health_label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(page->health_label), TRUE);
    gtk_box_append(GTK_BOX(page->health_card), page->health_label);
    gtk_widget_set_visible(page->health_card, FALSE);
    gtk_box_append(GTK_BOX(root), page->health_card);

    GtkWidget *support = orvik_make_card(_("Driver support"));
    gtk_box_append(GTK_BOX(support), orvik_make_label(_("i915 – backend available")));
    gtk_box_append(GTK_BOX(support), orvik_make_label(_("xe – backend available")));
    gtk_box_append(GTK_BOX(support),
                   orvik_make_label(_("The driver is detected automatically. Drivers are never switched automatically.")));
    gtk_box_append(GTK_BOX(root), support);
    page->gpu_cards[0] = driver;
    page->gpu_cards[1] = nodes;
    page->gpu_cards[2] = support;

    page->absent_card = orvik_make_card(_("What Orvik shows"));
    gtk_box_append(GTK_BOX(page->absent_card),
                   orvik_make_label(_("Orvik shows Intel GPUs – Arc cards and the graphics built into Intel "
                                      "processors – that run on the i915 or xe driver.")));
    page->absent_found = orvik_make_label("");
    gtk_box_append(GTK_BOX(page->absent_card), page->absent_found);
    gtk_widget_set_visible(page->absent_card, FALSE);
    gtk_box_append(GTK_BOX(root), page->absent_card);
    orvik_align_captions(root);
    return root;
}

void orvik_overview_page_set_health_watch(GtkWidget *root, orvik_health_watch *watch)
{
    if (orvik_overview_page *page = orvik_overview_page_of(root))
        page->health_watch = watch;
}

const char *orvik_no_gpu_text(void)
{
    return _("No Intel GPU found");
}

orvik_overview_page *orvik_overview_page_of(GtkWidget *root)
{
    return static_cast<orvik_overview_page *>(orvik_page_state(root, OVERVIEW_KEY));
}

namespace {

// One card in survivability mode: what it means, what to do, and the
// kernel's details where the user may read them.
void add_survivability(GString *text, const char *pci_address, const orvik_survivability &state)
{
    if (text->len)
        g_string_append(text, "\n\n");
    if (state.mode == ORVIK_SURVIVABILITY_BOOT)
        g_string_append_printf(
            text,
            _("%s is in survivability mode (boot): the card's boot firmware failed, and the xe driver bound it "
              "without a graphics device only so that the firmware can be flashed. Flash the card's firmware "
              "again (for example with fwupd or the board maker's tool), then restart the computer."),
            pci_address);
    else
        g_string_append_printf(text,
                               _("%s is in survivability mode (runtime): a firmware error stopped the card. It "
                                 "needs a firmware flash (for example with fwupd) to work again."),
                               pci_address);
    if (state.info_state == ORVIK_STATE_PERMISSION_DENIED) {
        g_string_append(text, " ");
        g_string_append(text, _("The kernel's details (survivability_info) are readable by root only."));
    } else if (state.info_state == ORVIK_STATE_VALID && state.info_count > 0) {
        g_string_append(text, " ");
        g_string_append(text, _("The kernel's details:"));
        for (size_t i = 0; i < state.info_count; ++i)
            g_string_append_printf(text, "%s %s=%s", i ? "," : "", state.info[i].name, state.info[i].value);
    }
}

// What to do for the first (least disruptive) recovery the kernel names.
const char *recovery_advice(const char *recovery)
{
    if (g_str_has_prefix(recovery, "rebind"))
        return _("Unbind the driver from the card and bind it again, or restart the computer.");
    if (g_str_has_prefix(recovery, "bus-reset"))
        return _("Reset the card on the PCI bus, or restart the computer.");
    if (g_str_has_prefix(recovery, "vendor-specific"))
        return _("The driver needs its own recovery: on xe a firmware flash (survivability mode), see below.");
    return _("Restart the computer.");
}

// The overview's attention card: every device bound without a DRM card,
// the selected card's survivability mode, and its Resizable BAR when off.
void set_health(orvik_overview_page *page, const orvik_gpu *gpu, bool asleep)
{
    g_autoptr(GString) text = g_string_new(nullptr);
    orvik_cardless_device devices[ORVIK_MAX_GPUS];
    const size_t count = orvik_list_cardless_devices(devices, ORVIK_MAX_GPUS);
    for (size_t i = 0; i < count; ++i) {
        orvik_survivability state;
        if (orvik_read_survivability(devices[i].pci_address, false, &state)) {
            add_survivability(text, devices[i].pci_address, state);
            orvik_health_watch_survivability(page->health_watch, devices[i].pci_address, true);
            continue;
        }
        if (text->len)
            g_string_append(text, "\n\n");
        g_string_append_printf(text,
                               _("%s is bound to the %s driver without a graphics device: the driver did not "
                                 "finish setting it up. The kernel log (journalctl -k) says why."),
                               devices[i].pci_address, orvik_driver_name(devices[i].driver));
    }
    if (gpu) {
        if (const char *recovery = orvik_health_watch_wedged(page->health_watch, gpu->pci_address)) {
            if (text->len)
                g_string_append(text, "\n\n");
            // TRANSLATORS: the PCI address, the kernel's recovery methods
            // (rebind, bus-reset, ...) and what to do.
            g_string_append_printf(text, _("%s is wedged: the kernel stopped using it after a failure and asks "
                                           "for this recovery: %s. %s"),
                                   gpu->pci_address, recovery, recovery_advice(recovery));
        }
        orvik_survivability state;
        const bool survivability = orvik_read_survivability(gpu->pci_address, true, &state);
        if (survivability)
            add_survivability(text, gpu->pci_address, state);
        orvik_health_watch_survivability(page->health_watch, gpu->pci_address, survivability);
        // The memory query would wake a sleeping card: no verdict then.
        const orvik_backend *backend = orvik_backend_get(gpu->driver);
        if (backend && backend->read_memory && !asleep) {
            orvik_sample sample;
            orvik_monitor_init(&sample);
            backend->read_memory(gpu, &sample);
            orvik_vram_bar bar;
            orvik_read_vram_bar(gpu, sample.vram_total, &bar);
            if (bar.resizable_on == 0) {
                char window[ORVIK_FORMAT_SIZE], memory[ORVIK_FORMAT_SIZE];
                orvik_format_bytes(bar.size.value, window, sizeof window);
                orvik_format_bytes(bar.vram.value, memory, sizeof memory);
                if (text->len)
                    g_string_append(text, "\n\n");
                // TRANSLATORS: the BAR's size, then the graphics memory's.
                g_string_append_printf(text,
                                       _("Resizable BAR is off: the CPU sees %s of the %s graphics memory at a "
                                         "time, and the card is much slower. Enable Resizable BAR (or Above 4G "
                                         "decoding) in the firmware settings."),
                                       window, memory);
            }
        }
    }
    gtk_label_set_text(GTK_LABEL(page->health_label), text->str);
    gtk_widget_set_visible(page->health_card, text->len > 0);
}

}  // namespace

void orvik_overview_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu)
{
    orvik_overview_page *page = orvik_overview_page_of(root);
    if (!page)
        return;
    for (GtkWidget *card : page->gpu_cards)
        gtk_widget_set_visible(card, gpu != nullptr);
    gtk_widget_set_visible(page->absent_card, gpu == nullptr);
    // While the card sleeps only what the PCI core and the PM core answer
    // is read: the GT list (xe's gtidle/name) and the memory query would
    // wake it.
    const bool asleep = orvik_asleep_card_set_gpu(page->asleep_card, gpu);
    set_health(page, gpu, asleep);
    if (!gpu) {
        gtk_label_set_text(GTK_LABEL(page->gpu_title), orvik_no_gpu_text());
        g_autofree char *found = orvik_other_cards_text();
        gtk_label_set_text(GTK_LABEL(page->absent_found), found);
        return;
    }
    const orvik_backend *backend = orvik_backend_get(gpu->driver);
    orvik_set_value_text(page->gpu_title, gpu->name);
    orvik_set_value_text(page->driver_label, orvik_driver_name(gpu->driver));
    // The backend as a user reads it: which driver's interfaces it reads.
    g_autofree char *through = backend ? g_strdup_printf(_("Through the %s driver"), orvik_driver_name(gpu->driver))
                                       : nullptr;
    orvik_set_value_text(page->backend_label, through);
    // "Render GT, Media GT": which GTs the kernel publishes for the GPU.
    orvik_gt gts[ORVIK_MAX_GTS];
    const size_t count = asleep ? 0 : orvik_gt_list(gpu, gts, ORVIK_MAX_GTS);
    char list[ORVIK_MAX_GTS * 64] = "";
    if (asleep)
        g_strlcpy(list, _("Not read while the card sleeps"), sizeof list);
    for (size_t i = 0; i < count; ++i) {
        char title[64];
        orvik_gt_title_among(gts, count, i, title, sizeof title);
        if (i > 0)
            g_strlcat(list, ", ", sizeof list);
        g_strlcat(list, title, sizeof list);
    }
    orvik_set_value_text(page->gts_label, list);
    orvik_set_value_text(page->pci_label, gpu->pci_address);
    orvik_set_value_text(page->card_label, gpu->card);
    orvik_set_value_text(page->render_label, gpu->render_node);
}

namespace {

// A copyable value whose full text is also its tooltip: a narrow window
// shortens it.
void set_value(GtkWidget *value, const char *text)
{
    orvik_set_value(value, text);
    gtk_widget_set_tooltip_text(value, text && *text ? text : nullptr);
}

GtkWidget *row_of(GtkWidget *value)
{
    return gtk_widget_get_parent(value);
}

GtkWidget *caption_of(GtkWidget *value)
{
    return gtk_widget_get_prev_sibling(value);
}

const char *firmware_caption(orvik_firmware_kind kind)
{
    switch (kind) {
    case ORVIK_FIRMWARE_GUC:
        // TRANSLATORS: xe reports the GuC's submission interface version,
        // not the number of the GuC firmware file.
        return _("GuC (submission interface)");
    case ORVIK_FIRMWARE_HUC:
        return "HuC";
    case ORVIK_FIRMWARE_GSC:
        return _("Security controller (GSC)");
    case ORVIK_FIRMWARE_FAN_CONTROL:
        return _("Fan control (late binding)");
    case ORVIK_FIRMWARE_VOLTAGE_REGULATOR:
        return _("Voltage regulator (late binding)");
    default:
        return _("Firmware");
    }
}

// A firmware's version, or in words why the kernel gives none.
void firmware_text(const orvik_firmware &firmware, bool asleep, char *text, size_t size)
{
    const bool micro_controller = firmware.kind == ORVIK_FIRMWARE_GUC || firmware.kind == ORVIK_FIRMWARE_HUC;
    const bool late_binding =
        firmware.kind == ORVIK_FIRMWARE_FAN_CONTROL || firmware.kind == ORVIK_FIRMWARE_VOLTAGE_REGULATOR;
    const char *words = nullptr;
    if (firmware.state == ORVIK_STATE_VALID)
        words = firmware.version;
    else if (asleep && firmware.state == ORVIK_STATE_UNAVAILABLE)
        words = _("Not read while the card sleeps");
    else if (firmware.state == ORVIK_STATE_PERMISSION_DENIED)
        words = _("Readable by root only");
    else if (firmware.kind == ORVIK_FIRMWARE_HUC && firmware.state == ORVIK_STATE_UNAVAILABLE)
        words = _("Not running");
    else if (late_binding && firmware.state == ORVIK_STATE_UNSUPPORTED)
        words = _("Not provisioned");
    else if (micro_controller && firmware.state == ORVIK_STATE_UNSUPPORTED)
        // 6.8's xe lacks the query; so does a GPU without render node.
        words = _("Not reported by this kernel");
    else
        words = orvik_state_text(firmware.state);
    g_strlcpy(text, words, size);
}

void bar_text(const orvik_vram_bar &bar, char *text, size_t size)
{
    if (bar.size.state != ORVIK_STATE_VALID) {
        g_strlcpy(text, orvik_state_text(bar.size.state), size);
        return;
    }
    char window[ORVIK_FORMAT_SIZE], memory[ORVIK_FORMAT_SIZE];
    orvik_format_bytes(bar.size.value, window, sizeof window);
    if (bar.resizable_on == 1) {
        // TRANSLATORS: Resizable BAR is on; the size of the CPU's window
        // onto the graphics memory.
        g_snprintf(text, size, _("On (%s)"), window);
    } else if (bar.resizable_on == 0) {
        orvik_format_bytes(bar.vram.value, memory, sizeof memory);
        // TRANSLATORS: the BAR's size, then the graphics memory's.
        g_snprintf(text, size,
                   _("Off: the VRAM window is %s of %s; enable Resizable BAR (or Above 4G decoding) in the "
                     "firmware settings"),
                   window, memory);
    } else {
        g_strlcpy(text, window, size);
    }
}

void link_downgrade_text(const orvik_reading &capable, char *text, size_t size)
{
    if (capable.state == ORVIK_STATE_VALID)
        // TRANSLATORS: whether the card can fall back to PCIe Gen4 on an
        // unstable Gen5 link.
        g_strlcpy(text, capable.value != 0 ? _("Can fall back to PCIe Gen4") : _("Cannot fall back to PCIe Gen4"),
                  size);
    else if (capable.state == ORVIK_STATE_PERMISSION_DENIED)
        g_strlcpy(text, _("Readable by root only"), size);
    else if (capable.state == ORVIK_STATE_UNAVAILABLE)
        g_strlcpy(text, _("Not read while the card sleeps"), size);
    else
        g_strlcpy(text, orvik_state_text(capable.state), size);
}

}  // namespace

GtkWidget *orvik_hardware_page_new(void)
{
    auto *page = g_new0(orvik_hardware_page, 1);
    GtkWidget *root = orvik_make_page(_("Hardware"));
    orvik_page_state_attach(root, HARDWARE_KEY, page, g_free);

    page->asleep_card = orvik_asleep_card_new(
        [](gpointer data, const orvik_gpu *gpu) { orvik_hardware_page_set_gpu(static_cast<GtkWidget *>(data), gpu); },
        root);
    gtk_box_append(GTK_BOX(root), page->asleep_card);

    GtkWidget *card = orvik_make_card(_("Graphics card"));
    page->name_label = orvik_add_value(card, _("Name"));
    page->maker_label = orvik_add_value(card, _("Board maker"));
    page->driver_label = orvik_add_value(card, _("Driver"));
    page->memory_label = orvik_add_value(card, _("Graphics memory"));
    gtk_box_append(GTK_BOX(root), card);

    GtkWidget *pci = orvik_make_card(_("PCI"));
    page->pci_address_label = orvik_add_value(pci, _("PCI address"));
    page->device_id_label = orvik_add_value(pci, _("PCI device ID"));
    page->subsystem_label = orvik_add_value(pci, _("Subsystem ID"));
    page->revision_label = orvik_add_value(pci, _("Revision"));
    page->pci_link_label = orvik_add_value(pci, _("PCIe link"));
    page->link_downgrade_label = orvik_add_value(pci, _("Link downgrade"));
    gtk_widget_set_visible(row_of(page->link_downgrade_label), FALSE);
    // TRANSLATORS: the option's name in the board's firmware setup.
    page->bar_label = orvik_add_value(pci, _("Resizable BAR"));
    gtk_widget_set_visible(row_of(page->bar_label), FALSE);
    gtk_box_append(GTK_BOX(root), pci);

    GtkWidget *gts = orvik_make_card(_("Clock range"));
    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        page->gt_values[i] = orvik_add_value(gts, _("GTs"));
        page->gt_captions[i] = caption_of(page->gt_values[i]);
        page->gt_rows[i] = row_of(page->gt_values[i]);
        gtk_widget_set_visible(page->gt_rows[i], i == 0);
    }
    gtk_box_append(GTK_BOX(root), gts);

    // The sustained limit the monitoring page shows (its kind and window in
    // the tooltip); the other limits by domain and kind, the rated powers
    // and the package's temperature limit join it here from the core's
    // readings, each once.
    GtkWidget *power = orvik_make_card(_("Power limits"));
    page->power_limit_label = orvik_add_value(power, _("Power limit"));
    for (size_t i = 0; i < G_N_ELEMENTS(page->limit_values); ++i) {
        page->limit_values[i] = orvik_add_value(power, orvik_sensor_limit_caption(i));
        gtk_widget_set_visible(row_of(page->limit_values[i]), FALSE);
    }
    for (orvik_power_domain d = 0; d < ORVIK_POWER_DOMAINS; ++d) {
        page->rated_values[d] = orvik_add_value(power, orvik_sensor_rated_caption(d));
        gtk_widget_set_visible(row_of(page->rated_values[d]), FALSE);
    }
    page->temperature_limit_label = orvik_add_value(power, _("Temperature limit"));
    gtk_widget_set_visible(row_of(page->temperature_limit_label), FALSE);
    gtk_box_append(GTK_BOX(root), power);

    GtkWidget *firmware = orvik_make_card(_("Firmware"));
    for (size_t i = 0; i < G_N_ELEMENTS(page->firmware_values); ++i) {
        page->firmware_values[i] = orvik_add_value(firmware, _("Firmware"));
        page->firmware_captions[i] = caption_of(page->firmware_values[i]);
        page->firmware_rows[i] = row_of(page->firmware_values[i]);
        gtk_widget_set_visible(page->firmware_rows[i], i == 0);
    }
    gtk_box_append(GTK_BOX(root), firmware);

    GtkWidget *device = orvik_make_card(_("Device"));
    page->sysfs_label = orvik_add_value(device, _("Sysfs path"));
    gtk_box_append(GTK_BOX(root), device);
    page->sriov_card = orvik_sriov_card_new();
    gtk_box_append(GTK_BOX(root), page->sriov_card);
    orvik_align_captions(root);
    return root;
}

orvik_hardware_page *orvik_hardware_page_of(GtkWidget *root)
{
    return static_cast<orvik_hardware_page *>(orvik_page_state(root, HARDWARE_KEY));
}

void orvik_hardware_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu)
{
    orvik_hardware_page *page = orvik_hardware_page_of(root);
    if (!page)
        return;
    orvik_sriov_card_set_gpu(page->sriov_card, gpu);
    // While the card sleeps: its identity, its BAR and what the kernel
    // keeps of it; the memory query, hwmon, GT clocks and link would wake it.
    const bool asleep = orvik_asleep_card_set_gpu(page->asleep_card, gpu);
    const char *sleeping = _("Not read while the card sleeps");
    // Memory and sensors first: on a card the user asked to wake, the
    // memory query (xe_drm_ioctl) and hwmon resume it, and the card info
    // and link that follow find it awake (the PM core keeps it so for its
    // autosuspend delay) instead of leaving their waking parts out.
    // Read once here: neither moves while the card is bound.
    orvik_sample sample;
    orvik_monitor_init(&sample);
    if (gpu && !asleep) {
        const orvik_backend *backend = orvik_backend_get(gpu->driver);
        if (backend && backend->read_memory)
            backend->read_memory(gpu, &sample);
        orvik_read_sensors(gpu, &sample);
    }
    orvik_card_info info;
    orvik_card_info_read(gpu, &info);

    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        gtk_widget_set_visible(page->gt_rows[i], i < info.gt_count || i == 0);
        if (i >= info.gt_count)
            continue;
        char text[64];
        orvik_gt_title_among(info.gts, info.gt_count, i, text, sizeof text);
        gtk_label_set_text(GTK_LABEL(page->gt_captions[i]), text);
        const orvik_gt_clock_range &range = info.clocks[i];
        if (range.lowest.state == ORVIK_STATE_VALID && range.highest.state == ORVIK_STATE_VALID)
            g_snprintf(text, sizeof text, _("%.0f – %.0f MHz"), range.lowest.value, range.highest.value);
        else
            g_strlcpy(text, orvik_state_text(range.lowest.state != ORVIK_STATE_VALID ? range.lowest.state
                                                                                     : range.highest.state),
                      sizeof text);
        orvik_set_value(page->gt_values[i], text);
        // TRANSLATORS: where a GT sits: the tile and the GT's number.
        g_snprintf(text, sizeof text, _("Tile %u, GT %u"), info.gts[i].tile, info.gts[i].id);
        gtk_widget_set_tooltip_text(page->gt_values[i], text);
    }
    if (info.gt_count == 0) {
        gtk_label_set_text(GTK_LABEL(page->gt_captions[0]), _("GTs"));
        set_value(page->gt_values[0], asleep ? sleeping : nullptr);
        gtk_widget_set_tooltip_text(page->gt_values[0], nullptr);
    }

    for (size_t i = 0; i < G_N_ELEMENTS(page->firmware_values); ++i) {
        gtk_widget_set_visible(page->firmware_rows[i], i < info.firmware_count || i == 0);
        if (i >= info.firmware_count)
            continue;
        char version[160];
        firmware_text(info.firmware[i], info.asleep != 0, version, sizeof version);
        gtk_label_set_text(GTK_LABEL(page->firmware_captions[i]), firmware_caption(info.firmware[i].kind));
        set_value(page->firmware_values[i], version);
    }
    if (info.firmware_count == 0) {
        gtk_label_set_text(GTK_LABEL(page->firmware_captions[0]), _("Firmware"));
        set_value(page->firmware_values[0], nullptr);
    }

    if (!gpu) {
        for (GtkWidget *value : {page->pci_link_label, page->power_limit_label})
            gtk_widget_set_visible(row_of(value), TRUE);
        for (GtkWidget *value : {page->name_label, page->maker_label, page->driver_label, page->memory_label,
                                 page->pci_address_label, page->device_id_label, page->subsystem_label,
                                 page->revision_label, page->power_limit_label, page->pci_link_label,
                                 page->sysfs_label})
            set_value(value, nullptr);
        gtk_widget_set_visible(row_of(page->link_downgrade_label), FALSE);
        gtk_widget_set_visible(row_of(page->bar_label), FALSE);
        for (GtkWidget *value : page->limit_values)
            gtk_widget_set_visible(row_of(value), FALSE);
        return;
    }
    set_value(page->name_label, gpu->name);
    set_value(page->driver_label, orvik_driver_name(gpu->driver));
    set_value(page->pci_address_label, gpu->pci_address);
    char text[160];
    g_snprintf(text, sizeof text, "%04x:%04x", gpu->vendor_id, gpu->device_id);
    set_value(page->device_id_label, text);

    if (info.subsystem_state == ORVIK_STATE_VALID) {
        g_snprintf(text, sizeof text, "%04x:%04x", info.subsystem_vendor_id, info.subsystem_device_id);
        set_value(page->subsystem_label, text);
        char maker[128];
        if (orvik_pci_vendor_name(info.subsystem_vendor_id, maker, sizeof maker))
            set_value(page->maker_label, maker);
        else
            // Not in the system's PCI ID database: its number.
            set_value(page->maker_label, text);
    } else {
        // A device without a subsystem id has an unknown board, not an
        // unsupported one.
        const char *missing = info.subsystem_state == ORVIK_STATE_UNSUPPORTED ? C_("id", "Unknown")
                                                                             : orvik_state_text(info.subsystem_state);
        set_value(page->subsystem_label, missing);
        set_value(page->maker_label, missing);
    }
    if (info.revision_state == ORVIK_STATE_VALID) {
        g_snprintf(text, sizeof text, "%02x", info.revision);
        set_value(page->revision_label, text);
    } else {
        set_value(page->revision_label, orvik_state_text(info.revision_state));
    }

    if (asleep)
        g_strlcpy(text, sleeping, sizeof text);
    else if (sample.vram_total.state == ORVIK_STATE_VALID)
        orvik_format_bytes(sample.vram_total.value, text, sizeof text);
    else
        g_strlcpy(text, orvik_state_text(sample.vram_total.state), sizeof text);
    set_value(page->memory_label, text);
    if (asleep)
        g_strlcpy(text, sleeping, sizeof text);
    else
        orvik_format_reading(orvik_quantity::power, sample.power_limit, text, sizeof text);
    set_value(page->power_limit_label, text);
    char words[256];
    orvik_sensor_power_limit_words(sample, words, sizeof words);
    gtk_widget_set_tooltip_text(page->power_limit_label, words[0] ? words : nullptr);
    // Each limit by domain and kind the card publishes, a disabled one in
    // words; a domain the card lacks has no rows, and the limit of the row
    // above has none of its own.
    for (size_t i = 0; i < G_N_ELEMENTS(page->limit_values); ++i) {
        const orvik_power_channel &channel = sample.sensors.power[i / ORVIK_LIMIT_KINDS];
        const auto kind = static_cast<orvik_power_limit_kind>(i % ORVIK_LIMIT_KINDS);
        const bool shown = channel.channel != 0 && !orvik_sensor_limit_is_page_limit(sample, i) &&
                           (channel.limits[kind].state != ORVIK_STATE_UNSUPPORTED ||
                            (channel.disabled & (1u << kind)) != 0);
        gtk_widget_set_visible(row_of(page->limit_values[i]), shown);
        if (!shown)
            continue;
        orvik_format_limit(channel, kind, text, sizeof text);
        set_value(page->limit_values[i], text);
    }
    for (orvik_power_domain d = 0; d < ORVIK_POWER_DOMAINS; ++d) {
        const orvik_power_channel &channel = sample.sensors.power[d];
        const bool shown = channel.channel != 0 && channel.rated.state != ORVIK_STATE_UNSUPPORTED;
        gtk_widget_set_visible(row_of(page->rated_values[d]), shown);
        if (shown) {
            orvik_format_reading(orvik_quantity::power, channel.rated, text, sizeof text);
            set_value(page->rated_values[d], text);
        }
    }
    const int32_t package = sample.sensors.package_index;
    const bool has_max = package >= 0 && sample.sensors.temperatures[package].max.state != ORVIK_STATE_UNSUPPORTED;
    gtk_widget_set_visible(row_of(page->temperature_limit_label), has_max);
    if (has_max) {
        orvik_format_reading(orvik_quantity::temperature, sample.sensors.temperatures[package].max, text, sizeof text);
        set_value(page->temperature_limit_label, text);
    }
    // Rows an integrated GPU never has leave it, rather than say "Not
    // available": it sits inside the CPU package (always 0000:00:02.0),
    // without a PCIe link or a power limit of its own.
    const bool integrated = strcmp(gpu->pci_address, ORVIK_INTEGRATED_GPU_ADDRESS) == 0;
    orvik_pci_link link;
    if (asleep) {
        // The port's link files would power the card's link up.
        memset(&link, 0, sizeof link);
        link.current_speed = link.downgrade_capable = orvik_unavailable(ORVIK_STATE_UNSUPPORTED);
        g_strlcpy(text, sleeping, sizeof text);
    } else {
        orvik_read_pci_link(gpu, &link);
        orvik_format_pci_link(link, text, sizeof text);
    }
    set_value(page->pci_link_label, text);
    const bool downgrade_known = link.downgrade_capable.state != ORVIK_STATE_UNSUPPORTED;
    gtk_widget_set_visible(row_of(page->link_downgrade_label), downgrade_known);
    if (downgrade_known) {
        link_downgrade_text(link.downgrade_capable, text, sizeof text);
        set_value(page->link_downgrade_label, text);
    }
    // The BAR only means a VRAM window on a card with graphics memory; of
    // a sleeping card (whose memory is not read) its size alone.
    orvik_vram_bar bar;
    orvik_read_vram_bar(gpu, sample.vram_total, &bar);
    const bool discrete = asleep ? !integrated && bar.size.state == ORVIK_STATE_VALID
                                 : sample.vram_total.state == ORVIK_STATE_VALID;
    gtk_widget_set_visible(row_of(page->bar_label), discrete);
    if (discrete) {
        char bar_words[320];
        bar_text(bar, bar_words, sizeof bar_words);
        set_value(page->bar_label, bar_words);
    }
    gtk_widget_set_visible(row_of(page->pci_link_label),
                           !(integrated && link.current_speed.state != ORVIK_STATE_VALID));
    gtk_widget_set_visible(row_of(page->power_limit_label),
                           !(integrated && sample.power_limit.state != ORVIK_STATE_VALID));
    set_value(page->sysfs_label, gpu->sysfs_path);
}

GtkWidget *orvik_settings_page_new(void)
{
    GtkWidget *page = orvik_make_page(_("Settings"));
    // What hardware monitoring needs, as this build finds it, with what to
    // do where something is missing.
    GtkWidget *card = orvik_make_card(_("Setup check"));
    orvik_setup_check checks[ORVIK_SETUP_CHECKS];
    orvik_setup_check_run(orvik_monitor_helper_path(), orvik_this_installation(), checks);
    for (const orvik_setup_check &check : checks) {
        GtkWidget *value = orvik_add_information(card, check.caption);
        // TRANSLATORS: a setup check that failed: what was found.
        g_autofree char *shown =
            check.state == orvik_check_state::problem ? g_strdup_printf(_("Problem: %s"), check.value)
                                                      : g_strdup(check.value);
        gtk_label_set_text(GTK_LABEL(value), shown);
        gtk_widget_set_tooltip_text(value, shown);
        if (check.remedy[0]) {
            GtkWidget *remedy = orvik_make_label(check.remedy);
            gtk_widget_add_css_class(remedy, "orvik-caption");
            gtk_box_append(GTK_BOX(card), remedy);
        }
    }
    gtk_box_append(GTK_BOX(page), card);
    orvik_align_captions(page);
    return page;
}

GtkWidget *orvik_about_page_new(void)
{
    GtkWidget *page = orvik_make_page(_("About"));

    GtkWidget *program = orvik_make_card("Orvik");
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, _("Version"))), ORVIK_VERSION);
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, _("Developer"))), _("The Orvik team"));
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, _("Technology"))), "GTK 4 | libdrm | Cairo | GIO");
    gtk_box_append(GTK_BOX(page), program);

    GtkWidget *homepage = orvik_make_card(_("Homepage and downloads"));
    GtkWidget *link = gtk_link_button_new_with_label(ORVIK_HOMEPAGE, ORVIK_HOMEPAGE);
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(homepage), link);
    gtk_box_append(GTK_BOX(homepage), orvik_make_label(_("Independent Linux project for monitoring supported "
                                                         "Intel GPUs.\nNot an official Intel product.")));
    gtk_box_append(GTK_BOX(page), homepage);
    orvik_align_captions(page);
    return page;
}
