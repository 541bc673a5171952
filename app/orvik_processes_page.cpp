#include "orvik_processes_page.h"

#include "orvik_runtime_pm.h"

#include "orvik_config.h"
#include "orvik_format.h"
#include "orvik_graph_math.h"
#include "orvik_widgets.h"

#include <glib/gi18n.h>

#include <cstdio>
#include <cstring>

namespace {

// ---- One row: a process (its clients added up) and the texts its cells show ----

constexpr size_t TEXT_SIZE = 64;

struct ProcessRow {
    GObject parent;
    orvik_client client;
    char texts[ORVIK_PROCESS_COLUMNS][TEXT_SIZE];
    // The cell labels bound to this row, so that an update reaches them.
    GtkLabel *labels[ORVIK_PROCESS_COLUMNS];
    // Readings the row has taken.
    uint32_t readings;
    // The GPU column's tooltip: the shares added up.
    char sum_text[TEXT_SIZE * 2];
};

struct ProcessRowClass {
    GObjectClass parent;
};

G_DEFINE_TYPE(ProcessRow, process_row, G_TYPE_OBJECT)

void process_row_class_init(ProcessRowClass *)
{
}

void process_row_init(ProcessRow *)
{
}

ProcessRow *as_row(gpointer item)
{
    return G_TYPE_CHECK_INSTANCE_CAST(item, process_row_get_type(), ProcessRow);
}

// A share needs two readings. At a process's first there is none yet: a
// quiet dash, about as wide as a share, instead of "Not available", which
// would widen the columns for a second.
void format_share(char *text, const orvik_reading &busy, bool first)
{
    if (first && busy.state == ORVIK_STATE_UNAVAILABLE)
        g_strlcpy(text, "—", TEXT_SIZE);
    else
        orvik_format_reading(orvik_quantity::percent, busy, text, TEXT_SIZE);
}

void format_size(char *text, const orvik_size_reading &size)
{
    orvik_format_size_reading(size, text, TEXT_SIZE);
}

// The engine shares added up; not available until one of them is.
orvik_reading total_share(const orvik_client &client)
{
    for (const orvik_reading &busy : client.busy)
        if (busy.state == ORVIK_STATE_VALID)
            return {client.total_busy, ORVIK_STATE_VALID};
    return {0, ORVIK_STATE_UNAVAILABLE};
}

// The GPU column: the busiest engine class's share, which a sum would
// pass 100 % beside (two classes busy at 60 % each); not available until
// one of them is.
orvik_reading busiest_share(const orvik_client &client)
{
    orvik_reading busiest = {0, ORVIK_STATE_UNAVAILABLE};
    for (const orvik_reading &busy : client.busy)
        if (busy.state == ORVIK_STATE_VALID && (busiest.state != ORVIK_STATE_VALID || busy.value > busiest.value))
            busiest = busy;
    return busiest;
}

void format_name(char *text, const char *name)
{
    g_strlcpy(text, name[0] ? name : "?", TEXT_SIZE);
}

// Takes the client's values; rewrites only the cells whose text changed.
void update_row(ProcessRow *row, const orvik_client &client)
{
    row->client = client;
    const bool first = row->readings++ == 0;
    char text[TEXT_SIZE];
    for (size_t column = 0; column < ORVIK_PROCESS_COLUMNS; ++column) {
        if (column == ORVIK_PROCESS_COLUMN_NAME)
            format_name(text, client.name);
        else if (column == ORVIK_PROCESS_COLUMN_PID)
            g_snprintf(text, TEXT_SIZE, "%d", client.pid);
        else if (column == ORVIK_PROCESS_COLUMN_TOTAL)
            format_share(text, busiest_share(client), first);
        else if (column == ORVIK_PROCESS_COLUMN_GPU_MEMORY)
            format_size(text, client.gpu_memory);
        else if (column == ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY)
            format_size(text, client.system_memory);
        else
            format_share(text, client.busy[column - ORVIK_PROCESS_COLUMN_RENDER], first);
        if (column == ORVIK_PROCESS_COLUMN_TOTAL) {
            char sum[TEXT_SIZE];
            format_share(sum, total_share(client), first);
            char tooltip[sizeof row->sum_text];
            // TRANSLATORS: the tooltip of a process's GPU share: every engine share added up.
            g_snprintf(tooltip, sizeof tooltip, _("All engine shares added up: %s"), sum);
            if (strcmp(tooltip, row->sum_text) != 0) {
                g_strlcpy(row->sum_text, tooltip, sizeof row->sum_text);
                if (row->labels[column])
                    gtk_widget_set_tooltip_text(GTK_WIDGET(row->labels[column]), tooltip);
            }
        }
        if (strcmp(text, row->texts[column]) == 0)
            continue;
        g_strlcpy(row->texts[column], text, TEXT_SIZE);
        if (row->labels[column])
            gtk_label_set_text(row->labels[column], text);
    }
}

// ---- Order ----

// Unavailable values sort below every valid one.
double share_key(const orvik_reading &reading)
{
    return reading.state == ORVIK_STATE_VALID ? reading.value : -1.0;
}

double size_key(const orvik_size_reading &reading)
{
    return reading.state == ORVIK_STATE_VALID ? static_cast<double>(reading.value) : -1.0;
}

int compare_numbers(double a, double b)
{
    return a < b ? GTK_ORDERING_SMALLER : a > b ? GTK_ORDERING_LARGER : GTK_ORDERING_EQUAL;
}

int compare_column(gconstpointer a, gconstpointer b, gpointer column_pointer)
{
    const orvik_client &x = as_row(const_cast<gpointer>(a))->client;
    const orvik_client &y = as_row(const_cast<gpointer>(b))->client;
    const auto column = GPOINTER_TO_SIZE(column_pointer);
    switch (column) {
    case ORVIK_PROCESS_COLUMN_NAME: {
        const int order = g_utf8_collate(x.name, y.name);
        return order < 0 ? GTK_ORDERING_SMALLER : order > 0 ? GTK_ORDERING_LARGER : GTK_ORDERING_EQUAL;
    }
    case ORVIK_PROCESS_COLUMN_PID:
        return compare_numbers(x.pid, y.pid);
    case ORVIK_PROCESS_COLUMN_TOTAL:
        return compare_numbers(share_key(busiest_share(x)), share_key(busiest_share(y)));
    case ORVIK_PROCESS_COLUMN_GPU_MEMORY:
        return compare_numbers(size_key(x.gpu_memory), size_key(y.gpu_memory));
    case ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY:
        return compare_numbers(size_key(x.system_memory), size_key(y.system_memory));
    default:
        return compare_numbers(share_key(x.busy[column - ORVIK_PROCESS_COLUMN_RENDER]),
                               share_key(y.busy[column - ORVIK_PROCESS_COLUMN_RENDER]));
    }
}

// Busiest first (as the GPU column, then by the sum); equal ones by
// process id.
int compare_total(gconstpointer a, gconstpointer b, gpointer)
{
    const orvik_client &x = as_row(const_cast<gpointer>(a))->client;
    const orvik_client &y = as_row(const_cast<gpointer>(b))->client;
    int order = compare_numbers(share_key(busiest_share(y)), share_key(busiest_share(x)));
    if (order == GTK_ORDERING_EQUAL)
        order = compare_numbers(y.total_busy, x.total_busy);
    return order != GTK_ORDERING_EQUAL ? order : compare_numbers(x.pid, y.pid);
}

// ---- Cells ----

void setup_cell(GtkSignalListItemFactory *, GtkListItem *item, gpointer column_pointer)
{
    GtkWidget *label = gtk_label_new(nullptr);
    const auto column = GPOINTER_TO_SIZE(column_pointer);
    gtk_label_set_xalign(GTK_LABEL(label), column == ORVIK_PROCESS_COLUMN_NAME ? 0.0f : 1.0f);
    if (column == ORVIK_PROCESS_COLUMN_NAME) {
        // The kernel keeps at most 15 characters of a process's name: room
        // for most of them, ellipsised where the window is narrow.
        gtk_label_set_width_chars(GTK_LABEL(label), 8);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 15);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    } else {
        gtk_widget_add_css_class(label, "numeric");
    }
    gtk_list_item_set_child(item, label);
}

void bind_cell(GtkSignalListItemFactory *, GtkListItem *item, gpointer column_pointer)
{
    ProcessRow *row = as_row(gtk_list_item_get_item(item));
    const auto column = GPOINTER_TO_SIZE(column_pointer);
    GtkLabel *label = GTK_LABEL(gtk_list_item_get_child(item));
    gtk_label_set_text(label, row->texts[column]);
    // The list's row, which takes the focus, is heard by its process: GTK
    // 4.8 names it by nothing.
    if (column == ORVIK_PROCESS_COLUMN_NAME)
        for (GtkWidget *up = gtk_widget_get_parent(GTK_WIDGET(label)); up; up = gtk_widget_get_parent(up))
            if (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(up)) == GTK_ACCESSIBLE_ROLE_ROW) {
                // TRANSLATORS: a process in the processes list: its name and process ID.
                g_autofree char *said = g_strdup_printf(_("%s, process %d"), row->texts[column], row->client.pid);
                gtk_accessible_update_property(GTK_ACCESSIBLE(up), GTK_ACCESSIBLE_PROPERTY_LABEL, said, -1);
                break;
            }
    if (column == ORVIK_PROCESS_COLUMN_TOTAL)
        gtk_widget_set_tooltip_text(GTK_WIDGET(label), row->sum_text[0] ? row->sum_text : nullptr);
    row->labels[column] = label;
}

void unbind_cell(GtkSignalListItemFactory *, GtkListItem *item, gpointer column_pointer)
{
    ProcessRow *row = as_row(gtk_list_item_get_item(item));
    const auto column = GPOINTER_TO_SIZE(column_pointer);
    if (row->labels[column] == GTK_LABEL(gtk_list_item_get_child(item)))
        row->labels[column] = nullptr;
}

// Each column's title, short so that every column fits the window, and its
// full name, which the title's tooltip gives.
struct column_title {
    const char *title;
    const char *full;
};

const column_title TITLES[ORVIK_PROCESS_COLUMNS] = {
    {NC_("column", "Process"), NC_("column", "Process name")},
    {NC_("column", "PID"), NC_("column", "Process ID")},
    {NC_("column", "GPU"), NC_("column", "Busiest engine class (its tooltip: all shares added up)")},
    {NC_("column", "Render/3D"), NC_("column", "Render/3D engines")},
    {NC_("column", "Copy"), NC_("column", "Copy engines")},
    {NC_("column", "Video"), NC_("column", "Video engines")},
    {NC_("column", "Enhance"), NC_("column", "Video Enhance engines")},
    {NC_("column", "Compute"), NC_("column", "Compute engines")},
    {NC_("column", "VRAM"), NC_("column", "Graphics memory")},
    {NC_("column", "RAM"), NC_("column", "System memory")},
};

const char *translated(const char *text)
{
    return g_dpgettext2(nullptr, "column", text);
}

// GTK 4.8 has no tooltip for a column: the header's title widgets, which
// stand in column order, get them.
void set_header_tooltips(GtkWidget *view)
{
    GtkWidget *header = gtk_widget_get_first_child(view);
    size_t column = 0;
    for (GtkWidget *title = header ? gtk_widget_get_first_child(header) : nullptr;
         title && column < ORVIK_PROCESS_COLUMNS; title = gtk_widget_get_next_sibling(title), ++column)
        gtk_widget_set_tooltip_text(title, translated(TITLES[column].full));
}

GtkColumnViewColumn *add_column(GtkWidget *view, const char *title, size_t column)
{
    GtkListItemFactory *factory = gtk_signal_list_item_factory_new();
    gpointer data = GSIZE_TO_POINTER(column);
    g_signal_connect(factory, "setup", G_CALLBACK(setup_cell), data);
    g_signal_connect(factory, "bind", G_CALLBACK(bind_cell), data);
    g_signal_connect(factory, "unbind", G_CALLBACK(unbind_cell), data);
    GtkColumnViewColumn *entry = gtk_column_view_column_new(title, factory);
    GtkCustomSorter *sorter = gtk_custom_sorter_new(compare_column, data, nullptr);
    gtk_column_view_column_set_sorter(entry, GTK_SORTER(sorter));
    g_object_unref(sorter);
    // The name gets a width of its own, not half a wide window; the user
    // may widen any column.
    if (column == ORVIK_PROCESS_COLUMN_NAME)
        gtk_column_view_column_set_fixed_width(entry, 130);
    gtk_column_view_column_set_resizable(entry, TRUE);
    gtk_column_view_append_column(GTK_COLUMN_VIEW(view), entry);
    g_object_unref(entry);
    return entry;
}

// ---- Readings ----

void show_message(orvik_processes_page *page, const char *text)
{
    gtk_label_set_text(GTK_LABEL(page->message_label), text);
    gtk_stack_set_visible_child_name(GTK_STACK(page->stack), "message");
}

// Makes the store hold exactly the list's processes, keeping the rows of the
// processes it already had.
void take_list(orvik_processes_page *page)
{
    GListModel *model = G_LIST_MODEL(page->store);
    const orvik_client_list &list = page->list;
    for (guint i = g_list_model_get_n_items(model); i > 0; --i) {
        ProcessRow *row = as_row(g_list_model_get_item(model, i - 1));
        bool found = false;
        for (size_t k = 0; k < list.count && !found; ++k) {
            if (list.clients[k].pid != row->client.pid)
                continue;
            update_row(row, list.clients[k]);
            found = true;
        }
        g_object_unref(row);
        if (!found)
            g_list_store_remove(page->store, i - 1);
    }
    for (size_t k = 0; k < list.count; ++k) {
        bool known = false;
        const guint rows = g_list_model_get_n_items(model);
        for (guint i = 0; i < rows && !known; ++i) {
            gpointer item = g_list_model_get_item(model, i);
            known = as_row(item)->client.pid == list.clients[k].pid;
            g_object_unref(item);
        }
        if (known)
            continue;
        auto *row = as_row(g_object_new(process_row_get_type(), nullptr));
        update_row(row, list.clients[k]);
        g_list_store_append(page->store, row);
        g_object_unref(row);
    }
    gtk_sorter_changed(page->total_sorter, GTK_SORTER_CHANGE_DIFFERENT);
}

void refresh(orvik_processes_page *page)
{
    if (!page->has_gpu) {
        g_list_store_remove_all(page->store);
        show_message(page, _("No GPU selected."));
        return;
    }
    orvik_clients_read(page->reader, page->pci_address, &page->list);
    orvik_clients_by_process(&page->list);
    ++page->readings;
    if (page->list.state != ORVIK_STATE_VALID) {
        g_list_store_remove_all(page->store);
        show_message(page, _("The process list could not be read."));
        return;
    }
    page->classes |= page->list.classes;
    for (size_t c = 0; c < 5; ++c)
        gtk_column_view_column_set_visible(page->columns[ORVIK_PROCESS_COLUMN_RENDER + c],
                                           (page->classes >> c) & 1u);
    take_list(page);
    orvik_gpu selected{};
    g_strlcpy(selected.pci_address, page->pci_address, sizeof selected.pci_address);
    if (page->list.count == 0 && page->list.sleeping > 0 && orvik_gpu_asleep(&selected))
        // Its clients' fdinfo would wake it (xe's show_run_ticks).
        show_message(page, _("Not read while the card sleeps"));
    else if (page->list.count == 0)
        show_message(page, _("None of your processes uses this GPU."));
    else
        gtk_stack_set_visible_child_name(GTK_STACK(page->stack), "list");
}

gboolean refresh_tick(gpointer data)
{
    refresh(static_cast<orvik_processes_page *>(data));
    return G_SOURCE_CONTINUE;
}

// Readings run only while the page is on screen. The shares of the first
// reading after a pause would average over the pause: it starts afresh.
void mapped(GtkWidget *, gpointer data)
{
    auto *page = static_cast<orvik_processes_page *>(data);
    orvik_clients_restart(page->reader);
    refresh(page);
    if (!page->refresh_id)
        page->refresh_id = g_timeout_add(1000, refresh_tick, page);
}

void unmapped(GtkWidget *, gpointer data)
{
    g_clear_handle_id(&static_cast<orvik_processes_page *>(data)->refresh_id, g_source_remove);
}

void free_page(gpointer data)
{
    auto *page = static_cast<orvik_processes_page *>(data);
    g_clear_handle_id(&page->refresh_id, g_source_remove);
    g_clear_object(&page->store);
    g_clear_object(&page->total_sorter);
    orvik_clients_free(page->reader);
    delete page;
}

}  // namespace

GtkWidget *orvik_processes_page_new(void)
{
    auto *page = new orvik_processes_page{};
    page->reader = orvik_clients_new();

    GtkWidget *root = orvik_make_page(_("Processes"));
    page->root = root;
    page->gpu_label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(page->gpu_label), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(page->gpu_label), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(page->gpu_label), PANGO_WRAP_WORD_CHAR);
    gtk_widget_add_css_class(page->gpu_label, "gpu-title");
    gtk_box_append(GTK_BOX(root), page->gpu_label);

    page->store = g_list_store_new(process_row_get_type());
    page->view = gtk_column_view_new(nullptr);
    gtk_column_view_set_show_column_separators(GTK_COLUMN_VIEW(page->view), TRUE);
    for (size_t column = 0; column < ORVIK_PROCESS_COLUMNS; ++column)
        page->columns[column] = add_column(page->view, translated(TITLES[column].title), column);
    for (size_t c = 0; c < 5; ++c)
        gtk_column_view_column_set_visible(page->columns[ORVIK_PROCESS_COLUMN_RENDER + c], FALSE);
    set_header_tooltips(page->view);

    // The column the user chose decides; busiest first otherwise and among
    // equals.
    page->total_sorter = GTK_SORTER(gtk_custom_sorter_new(compare_total, nullptr, nullptr));
    GtkMultiSorter *sorter = gtk_multi_sorter_new();
    gtk_multi_sorter_append(sorter, GTK_SORTER(g_object_ref(gtk_column_view_get_sorter(GTK_COLUMN_VIEW(page->view)))));
    gtk_multi_sorter_append(sorter, GTK_SORTER(g_object_ref(page->total_sorter)));
    GtkSortListModel *sorted =
        gtk_sort_list_model_new(G_LIST_MODEL(g_object_ref(page->store)), GTK_SORTER(sorter));
    GtkSingleSelection *selection = gtk_single_selection_new(G_LIST_MODEL(sorted));
    gtk_single_selection_set_autoselect(selection, FALSE);
    gtk_single_selection_set_can_unselect(selection, TRUE);
    gtk_column_view_set_model(GTK_COLUMN_VIEW(page->view), GTK_SELECTION_MODEL(selection));
    g_object_unref(selection);
    // Busiest first, and the header shows it.
    gtk_column_view_sort_by_column(GTK_COLUMN_VIEW(page->view), page->columns[ORVIK_PROCESS_COLUMN_TOTAL],
                                   GTK_SORT_DESCENDING);

    // A window too narrow for every column scrolls the list sideways.
    GtkWidget *scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), page->view);
    gtk_widget_set_vexpand(scrolled, TRUE);
    page->message_label = gtk_label_new("");
    gtk_label_set_wrap(GTK_LABEL(page->message_label), TRUE);
    gtk_widget_add_css_class(page->message_label, "orvik-caption");
    page->stack = gtk_stack_new();
    gtk_widget_set_vexpand(page->stack, TRUE);
    gtk_stack_add_named(GTK_STACK(page->stack), scrolled, "list");
    gtk_stack_add_named(GTK_STACK(page->stack), page->message_label, "message");
    gtk_box_append(GTK_BOX(root), page->stack);

    GtkWidget *note = gtk_label_new(_("Processes of other users are not shown."));
    gtk_label_set_xalign(GTK_LABEL(note), 0.0f);
    gtk_label_set_wrap(GTK_LABEL(note), TRUE);
    gtk_widget_add_css_class(note, "orvik-caption");
    gtk_box_append(GTK_BOX(root), note);

    show_message(page, _("No GPU selected."));
    orvik_page_state_attach(root, ORVIK_PROCESSES_PAGE_KEY, page, free_page);
    g_signal_connect(root, "map", G_CALLBACK(mapped), page);
    g_signal_connect(root, "unmap", G_CALLBACK(unmapped), page);
    return root;
}

orvik_processes_page *orvik_processes_page_get(GtkWidget *page)
{
    return page ? static_cast<orvik_processes_page *>(orvik_page_state(page, ORVIK_PROCESSES_PAGE_KEY))
                : nullptr;
}

void orvik_processes_page_set_gpu(GtkWidget *widget, const orvik_gpu *gpu)
{
    orvik_processes_page *page = orvik_processes_page_get(widget);
    if (!page)
        return;
    // The same GPU again keeps the rows and the counters.
    if (gpu && page->has_gpu && strcmp(gpu->pci_address, page->pci_address) == 0)
        return;
    page->has_gpu = gpu != nullptr;
    g_strlcpy(page->pci_address, gpu ? gpu->pci_address : "", sizeof page->pci_address);
    char *title = gpu ? g_strdup_printf("%s (%s)", gpu->name, gpu->pci_address) : g_strdup("");
    gtk_label_set_text(GTK_LABEL(page->gpu_label), title);
    g_free(title);
    page->classes = 0;
    for (size_t c = 0; c < 5; ++c)
        gtk_column_view_column_set_visible(page->columns[ORVIK_PROCESS_COLUMN_RENDER + c], FALSE);
    g_list_store_remove_all(page->store);
    orvik_clients_restart(page->reader);
    if (gtk_widget_get_mapped(widget))
        refresh(page);
    else if (!gpu)
        show_message(page, _("No GPU selected."));
}

void orvik_processes_page_refresh(GtkWidget *widget)
{
    if (orvik_processes_page *page = orvik_processes_page_get(widget))
        refresh(page);
}

const orvik_client *orvik_process_row_client(gpointer row)
{
    return &as_row(row)->client;
}

const char *orvik_process_row_text(gpointer row, size_t column)
{
    return column < ORVIK_PROCESS_COLUMNS ? as_row(row)->texts[column] : "";
}
