// The overview, hardware, settings and about pages.
#include "orvik_info_pages.h"

#include "orvik_config.h"
#include "orvik_gt_texts.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr const char *OVERVIEW_KEY = "orvik-overview-page";
constexpr const char *HARDWARE_KEY = "orvik-hardware-page";

}  // namespace

GtkWidget *orvik_overview_page_new(void)
{
    auto *page = g_new0(orvik_overview_page, 1);
    GtkWidget *root = orvik_make_page(_("Overview"));
    orvik_page_state_attach(root, OVERVIEW_KEY, page, g_free);

    page->gpu_title = orvik_make_label("Intel Graphics");
    gtk_widget_add_css_class(page->gpu_title, "gpu-title");
    gtk_box_append(GTK_BOX(root), page->gpu_title);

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

    GtkWidget *support = orvik_make_card(_("Driver support"));
    gtk_box_append(GTK_BOX(support), orvik_make_label(_("i915 – backend available")));
    gtk_box_append(GTK_BOX(support), orvik_make_label(_("xe – backend available")));
    gtk_box_append(GTK_BOX(support),
                   orvik_make_label(_("The driver is detected automatically. Drivers are never switched automatically.")));
    gtk_box_append(GTK_BOX(root), support);
    return root;
}

orvik_overview_page *orvik_overview_page_of(GtkWidget *root)
{
    return static_cast<orvik_overview_page *>(orvik_page_state(root, OVERVIEW_KEY));
}

void orvik_overview_page_set_gpu(GtkWidget *root, const orvik_gpu *gpu)
{
    orvik_overview_page *page = orvik_overview_page_of(root);
    if (!page)
        return;
    if (!gpu) {
        gtk_label_set_text(GTK_LABEL(page->gpu_title), _("No supported Intel GPU"));
        for (GtkWidget *label : {page->driver_label, page->backend_label, page->gts_label, page->pci_label,
                                 page->card_label, page->render_label})
            gtk_label_set_text(GTK_LABEL(label), orvik_not_available());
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
    const size_t count = orvik_gt_list(gpu, gts, ORVIK_MAX_GTS);
    char list[ORVIK_MAX_GTS * 64] = "";
    for (size_t i = 0; i < count; ++i) {
        char title[64];
        orvik_gt_title(&gts[i], title, sizeof title);
        if (i > 0)
            g_strlcat(list, ", ", sizeof list);
        g_strlcat(list, title, sizeof list);
    }
    orvik_set_value_text(page->gts_label, list);
    orvik_set_value_text(page->pci_label, gpu->pci_address);
    orvik_set_value_text(page->card_label, gpu->card);
    orvik_set_value_text(page->render_label, gpu->render_node);
}

GtkWidget *orvik_hardware_page_new(void)
{
    auto *page = g_new0(orvik_hardware_page, 1);
    GtkWidget *root = orvik_make_page(_("Hardware"));
    orvik_page_state_attach(root, HARDWARE_KEY, page, g_free);
    GtkWidget *device = orvik_make_card(_("Device information"));
    page->device_id_label = orvik_add_information(device, _("PCI device ID"));
    page->sysfs_label = orvik_add_information(device, _("Sysfs path"));
    gtk_box_append(GTK_BOX(root), device);

    GtkWidget *gts = orvik_make_card(_("GTs"));
    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        page->gt_values[i] = orvik_add_information(gts, _("GTs"));
        page->gt_captions[i] = gtk_widget_get_prev_sibling(page->gt_values[i]);
        page->gt_rows[i] = gtk_widget_get_parent(page->gt_values[i]);
        gtk_widget_set_visible(page->gt_rows[i], i == 0);
    }
    gtk_box_append(GTK_BOX(root), gts);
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
    orvik_gt gts[ORVIK_MAX_GTS];
    const size_t count = gpu ? orvik_gt_list(gpu, gts, ORVIK_MAX_GTS) : 0;
    for (size_t i = 0; i < ORVIK_MAX_GTS; ++i) {
        gtk_widget_set_visible(page->gt_rows[i], i < count || i == 0);
        if (i >= count)
            continue;
        char text[64];
        orvik_gt_title(&gts[i], text, sizeof text);
        gtk_label_set_text(GTK_LABEL(page->gt_captions[i]), text);
        // TRANSLATORS: where a GT sits: the tile and the GT's number.
        g_snprintf(text, sizeof text, _("Tile %u, GT %u"), gts[i].tile, gts[i].id);
        orvik_set_value_text(page->gt_values[i], text);
    }
    if (count == 0) {
        gtk_label_set_text(GTK_LABEL(page->gt_captions[0]), _("GTs"));
        gtk_label_set_text(GTK_LABEL(page->gt_values[0]), orvik_not_available());
    }

    if (!gpu) {
        gtk_label_set_text(GTK_LABEL(page->device_id_label), orvik_not_available());
        gtk_label_set_text(GTK_LABEL(page->sysfs_label), orvik_not_available());
        return;
    }
    char text[32];
    snprintf(text, sizeof text, "%04x:%04x", gpu->vendor_id, gpu->device_id);
    orvik_set_value_text(page->device_id_label, text);
    orvik_set_value_text(page->sysfs_label, gpu->sysfs_path);
}

GtkWidget *orvik_settings_page_new(void)
{
    GtkWidget *page = orvik_make_page(_("Settings"));
    GtkWidget *card = orvik_make_card(_("In development"));
    gtk_box_append(GTK_BOX(card), orvik_make_label(_("Language, update interval and further program settings will "
                                                     "follow later.")));
    gtk_box_append(GTK_BOX(page), card);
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
    return page;
}
