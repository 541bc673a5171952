// The overview, hardware, settings and about pages.
#include "orvik_info_pages.h"

#include "orvik_config.h"
#include "orvik_widgets.h"

#include <cstdio>
#include <initializer_list>

namespace {

constexpr const char *OVERVIEW_KEY = "orvik-overview-page";
constexpr const char *HARDWARE_KEY = "orvik-hardware-page";

}  // namespace

GtkWidget *orvik_overview_page_new(void)
{
    auto *page = g_new0(orvik_overview_page, 1);
    GtkWidget *root = orvik_make_page("Übersicht");
    orvik_page_state_attach(root, OVERVIEW_KEY, page, g_free);

    page->gpu_title = orvik_make_label("Intel Graphics");
    gtk_widget_add_css_class(page->gpu_title, "gpu-title");
    gtk_box_append(GTK_BOX(root), page->gpu_title);

    GtkWidget *driver = orvik_make_card("Treiber");
    page->driver_label = orvik_add_information(driver, "Aktiver Treiber");
    page->backend_label = orvik_add_information(driver, "Monitoring-Backend");
    gtk_box_append(GTK_BOX(root), driver);

    GtkWidget *nodes = orvik_make_card("Gerätezuordnung");
    page->pci_label = orvik_add_information(nodes, "PCI-Adresse");
    page->card_label = orvik_add_information(nodes, "DRM-Gerät");
    page->render_label = orvik_add_information(nodes, "Render-Gerät");
    gtk_box_append(GTK_BOX(root), nodes);

    GtkWidget *support = orvik_make_card("Treiber-Unterstützung");
    gtk_box_append(GTK_BOX(support), orvik_make_label("i915 – Backend vorhanden"));
    gtk_box_append(GTK_BOX(support), orvik_make_label("xe – Backend vorhanden"));
    gtk_box_append(GTK_BOX(support),
                   orvik_make_label("Automatische Treibererkennung. Keine automatische Treiberumschaltung."));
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
        gtk_label_set_text(GTK_LABEL(page->gpu_title), "Keine unterstützte Intel-GPU");
        for (GtkWidget *label :
             {page->driver_label, page->backend_label, page->pci_label, page->card_label, page->render_label})
            gtk_label_set_text(GTK_LABEL(label), ORVIK_NOT_AVAILABLE);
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
    GtkWidget *root = orvik_make_page("Hardware");
    orvik_page_state_attach(root, HARDWARE_KEY, page, g_free);
    GtkWidget *device = orvik_make_card("Geräteinformationen");
    page->device_id_label = orvik_add_information(device, "PCI-Geräte-ID");
    page->sysfs_label = orvik_add_information(device, "Sysfs-Pfad");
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
        gtk_label_set_text(GTK_LABEL(page->device_id_label), ORVIK_NOT_AVAILABLE);
        gtk_label_set_text(GTK_LABEL(page->sysfs_label), ORVIK_NOT_AVAILABLE);
        return;
    }
    char text[32];
    snprintf(text, sizeof text, "%04x:%04x", gpu->vendor_id, gpu->device_id);
    orvik_set_value_text(page->device_id_label, text);
    orvik_set_value_text(page->sysfs_label, gpu->sysfs_path);
}

GtkWidget *orvik_settings_page_new(void)
{
    GtkWidget *page = orvik_make_page("Einstellungen");
    GtkWidget *card = orvik_make_card("In Entwicklung");
    gtk_box_append(GTK_BOX(card), orvik_make_label("Sprache, Aktualisierungsintervall und weitere "
                                                   "Programmeinstellungen werden später integriert."));
    gtk_box_append(GTK_BOX(page), card);
    return page;
}

GtkWidget *orvik_about_page_new(void)
{
    GtkWidget *page = orvik_make_page("Informationen");

    GtkWidget *program = orvik_make_card("Orvik");
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, "Version")), ORVIK_VERSION);
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, "Entwickler")), "Orvik-Team");
    gtk_label_set_text(GTK_LABEL(orvik_add_information(program, "Technik")), "GTK 4 | libdrm | Cairo | GIO");
    gtk_box_append(GTK_BOX(page), program);

    GtkWidget *homepage = orvik_make_card("Homepage und Downloads");
    GtkWidget *link = gtk_link_button_new_with_label(ORVIK_HOMEPAGE, ORVIK_HOMEPAGE);
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(homepage), link);
    gtk_box_append(GTK_BOX(homepage), orvik_make_label("Eigenständiges Linux-Projekt zur Überwachung unterstützter "
                                                       "Intel-GPUs.\nKein offizielles Intel-Produkt."));
    gtk_box_append(GTK_BOX(page), homepage);
    return page;
}
