// The standard widgets and the style sheet.
#include "orvik_widgets.h"

#include "orvik_config.h"

#include <glib/gi18n.h>

const char orvik_style_sheet[] =
    ".page-title { font-size: 26px; font-weight: bold;}"
    ".gpu-title { font-size: 23px; font-weight: bold;}"
    ".orvik-card { background-color: alpha(currentColor, 0.045); border: 1px solid alpha(currentColor, 0.12); "
    "border-radius: 12px; padding: 18px;}"
    ".card-title { font-size: 16px; font-weight: bold; margin-bottom: 8px;}"
    ".data-value { font-weight: 500;}"
    ".orvik-status { padding: 10px 16px; border-top: 1px solid alpha(currentColor, 0.15);}"
    // Bars shrink with a narrow window.
    "progressbar.horizontal > trough { min-width: 40px;}";

#if !GTK_CHECK_VERSION(4, 10, 0)
namespace {

void close_alert(GtkButton *, gpointer dialog)
{
    gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace
#endif

// The provider stays installed on the display for the whole process, so a
// window built again (tests build many) does not stack copies of it.
void orvik_style_sheet_install(void)
{
    GdkDisplay *display = gdk_display_get_default();
    if (!display || g_object_get_data(G_OBJECT(display), "orvik-style-sheet"))
        return;
    GtkCssProvider *provider = gtk_css_provider_new();
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, orvik_style_sheet);
#else
    gtk_css_provider_load_from_data(provider, orvik_style_sheet, -1);
#endif
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), "orvik-style-sheet", provider, g_object_unref);
}

const char *orvik_not_available(void)
{
    return _("Not available");
}

GtkWidget *orvik_make_label(const char *text)
{
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    return label;
}

GtkWidget *orvik_make_page(const char *title)
{
    GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_margin_top(page, 24);
    gtk_widget_set_margin_bottom(page, 24);
    gtk_widget_set_margin_start(page, 24);
    gtk_widget_set_margin_end(page, 24);
    GtkWidget *heading = orvik_make_label(title);
    gtk_widget_add_css_class(heading, "page-title");
    gtk_box_append(GTK_BOX(page), heading);
    return page;
}

GtkWidget *orvik_make_card(const char *title)
{
    GtkWidget *card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_add_css_class(card, "orvik-card");
    gtk_widget_set_hexpand(card, TRUE);
    GtkWidget *heading = orvik_make_label(title);
    gtk_widget_add_css_class(heading, "card-title");
    gtk_box_append(GTK_BOX(card), heading);
    return card;
}

GtkWidget *orvik_add_information(GtkWidget *parent, const char *caption)
{
    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    GtkWidget *name = orvik_make_label(caption);
    gtk_widget_set_size_request(name, 120, -1);
    gtk_widget_add_css_class(name, "dim-label");
    // The captions of one parent share their width, so that its values line
    // up also where a caption needs more than 120 pixels.
    auto *captions = static_cast<GtkSizeGroup *>(g_object_get_data(G_OBJECT(parent), "orvik-captions"));
    if (!captions) {
        captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
        g_object_set_data_full(G_OBJECT(parent), "orvik-captions", captions, g_object_unref);
    }
    gtk_size_group_add_widget(captions, name);
    GtkWidget *value = orvik_make_label("—");
    gtk_widget_set_hexpand(value, TRUE);
    gtk_widget_add_css_class(value, "data-value");
    gtk_box_append(GTK_BOX(row), name);
    gtk_box_append(GTK_BOX(row), value);
    gtk_box_append(GTK_BOX(parent), row);
    return value;
}

void orvik_set_value_text(GtkWidget *label, const char *text)
{
    gtk_label_set_text(GTK_LABEL(label), text && *text ? text : orvik_not_available());
}

void orvik_show_alert(GtkWindow *parent, const char *message, const char *detail)
{
#if GTK_CHECK_VERSION(4, 10, 0)
    GtkAlertDialog *dialog = gtk_alert_dialog_new("%s", message);
    gtk_alert_dialog_set_detail(dialog, detail);
    gtk_alert_dialog_set_modal(dialog, FALSE);
    gtk_alert_dialog_show(dialog, parent);
    g_object_unref(dialog);
#else
    // GTK before 4.10 has no alert dialog: a small window that does the same.
    GtkWidget *dialog = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 360, -1);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 24);
    gtk_widget_set_margin_bottom(box, 24);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);

    GtkWidget *heading = gtk_label_new(message);
    PangoAttrList *attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), attributes);
    pango_attr_list_unref(attributes);
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(heading), 40);
    gtk_box_append(GTK_BOX(box), heading);

    GtkWidget *text = gtk_label_new(detail);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 40);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(box), text);

    GtkWidget *ok = gtk_button_new_with_label(_("OK"));
    gtk_widget_set_halign(ok, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(ok, 6);
    g_signal_connect(ok, "clicked", G_CALLBACK(close_alert), dialog);
    gtk_box_append(GTK_BOX(box), ok);

    gtk_window_set_child(GTK_WINDOW(dialog), box);
    gtk_window_set_default_widget(GTK_WINDOW(dialog), ok);
    gtk_window_present(GTK_WINDOW(dialog));
#endif
}

bool orvik_page_visible(GtkWidget *page)
{
    GtkWidget *parent = page ? gtk_widget_get_parent(page) : nullptr;
    return parent && GTK_IS_STACK(parent) && gtk_stack_get_visible_child(GTK_STACK(parent)) == page;
}

void orvik_page_state_attach(GtkWidget *root, const char *key, gpointer state, GDestroyNotify destroy)
{
    g_object_set_data_full(G_OBJECT(root), key, state, destroy);
}

gpointer orvik_page_state(GtkWidget *root, const char *key)
{
    return root ? g_object_get_data(G_OBJECT(root), key) : nullptr;
}
