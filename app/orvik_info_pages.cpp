// The overview, hardware, settings and about pages.
#include "orvik_info_pages.h"

#include "orvik_config.h"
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
        for (GtkWidget *label :
             {page->driver_label, page->backend_label, page->pci_label, page->card_label, page->render_label})
            gtk_label_set_text(GTK_LABEL(label), orvik_not_available());
        return;
    }
    const orvik_backend *backend = orvik_backend_get(gpu->driver);
    orvik_set_value_text(page->gpu_title, gpu->name);
    orvik_set_value_text(page->driver_label, orvik_driver_name(gpu->driver));
    orvik_set_value_text(page->backend_label, backend ? backend->name : nullptr);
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
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, _("Developer"))), "Orvik-Team");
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
