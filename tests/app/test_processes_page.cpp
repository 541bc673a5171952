// The processes page in a window of its own over the simulated machine's
// GPU clients: rows, texts and columns, the order, rows kept across
// readings, the timer only while the page is shown, the GPU it follows and
// its empty and error states.
#include "gui.h"
#include "machine.h"
#include "orvik_processes_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t SECOND = 1000000000ULL;

class ProcessesPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.kernel().set_time(100 * SECOND);
        machine.tick();
        arc = sim::detected(machine.gpus()[0]);
        igpu = sim::detected(machine.gpus()[1]);
        ASSERT_EQ(arc.driver, ORVIK_DRIVER_XE);
        ASSERT_EQ(igpu.driver, ORVIK_DRIVER_I915);

        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1100, 600);
        page = orvik_processes_page_new();
        state = orvik_processes_page_get(page);
        gtk_window_set_child(GTK_WINDOW(window), page);
    }

    void TearDown() override
    {
        gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
    }

    void show(bool own_readings = true)
    {
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(gui::wait_until([&] { return gtk_widget_get_mapped(page); }));
        gui::iterate();
        // The readings are the test's own: the page's one-second timer would
        // add one at the same simulated time on a slow machine.
        ASSERT_NE(state->refresh_id, 0u);
        if (own_readings)
            g_clear_handle_id(&state->refresh_id, g_source_remove);
    }

    // One second later on the machine, and a reading.
    void next_second()
    {
        machine.kernel().advance(SECOND);
        machine.tick();
        orvik_processes_page_refresh(page);
        gui::iterate();
    }

    GListModel *rows() { return G_LIST_MODEL(gtk_column_view_get_model(GTK_COLUMN_VIEW(state->view))); }

    // The row shown at a position, without a reference of its own (the
    // store keeps it).
    gpointer row(guint position)
    {
        gpointer item = g_list_model_get_item(rows(), position);
        g_object_unref(item);
        return item;
    }

    std::vector<std::string> column(size_t index)
    {
        std::vector<std::string> texts;
        for (guint i = 0; i < g_list_model_get_n_items(rows()); ++i) {
            gpointer row = g_list_model_get_item(rows(), i);
            texts.push_back(orvik_process_row_text(row, index));
            g_object_unref(row);
        }
        return texts;
    }

    std::vector<bool> visible_columns()
    {
        std::vector<bool> visible;
        for (GtkColumnViewColumn *entry : state->columns)
            visible.push_back(gtk_column_view_column_get_visible(entry));
        return visible;
    }

    std::string message() { return gtk_label_get_text(GTK_LABEL(state->message_label)); }

    // The header's title widgets, in column order.
    std::vector<GtkWidget *> header_titles()
    {
        std::vector<GtkWidget *> titles;
        GtkWidget *header = gtk_widget_get_first_child(state->view);
        for (GtkWidget *title = gtk_widget_get_first_child(header); title; title = gtk_widget_get_next_sibling(title))
            titles.push_back(title);
        return titles;
    }

    std::vector<std::string> header_tooltips()
    {
        std::vector<std::string> tips;
        for (GtkWidget *title : header_titles()) {
            const char *tip = gtk_widget_get_tooltip_text(title);
            tips.push_back(tip ? tip : "");
        }
        return tips;
    }

    // "TITLE ascending|descending" of the header that shows the sort
    // arrow, as GTK draws it (a widget with that style class).
    std::string sorted_header()
    {
        for (GtkWidget *title : header_titles()) {
            for (const char *order : {"ascending", "descending"}) {
                auto marked = gui::find(title, [&](GtkWidget *w) { return gtk_widget_has_css_class(w, order); });
                auto labels = gui::find(title, [](GtkWidget *w) { return GTK_IS_LABEL(w); });
                if (!marked.empty() && !labels.empty())
                    return gui::text(labels.front()) + " " + order;
            }
        }
        return "";
    }
    std::string shown() { return gtk_stack_get_visible_child_name(GTK_STACK(state->stack)); }

    sim::Machine machine{"a380,i915"};
    orvik_gpu arc{}, igpu{};
    GtkWidget *window = nullptr;
    GtkWidget *page = nullptr;
    orvik_processes_page *state = nullptr;
};

using Strings = std::vector<std::string>;

// Sizes as the window writes them everywhere.
std::string size(const char *number, const char *unit)
{
    return std::string(number) + " " + unit;
}

TEST_F(ProcessesPage, ClientsOfTheGpuBusiestFirst)
{
    orvik_processes_page_set_gpu(page, &arc);
    show();
    ASSERT_EQ(shown(), "list");
    // The first reading has no shares yet: a dash about as wide as a share,
    // not "Nicht verfügbar", which would widen the columns for a second.
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER), Strings(4, "—"));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_TOTAL), Strings(4, "—"));
    EXPECT_EQ(gui::find_label(window, "Nicht verfügbar"), nullptr);

    next_second();
    // The forked firefox shares its parent's client; the compositor's two
    // clients (card and render node) make one row.
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_NAME), (Strings{"blender", "mpv", "firefox", "gnome-shell"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_PID), (Strings{"2060", "2040", "2020", "2001"}));
    // The GPU column is the busiest class, never a sum past 100 %; the sum
    // is the cell's tooltip.
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_TOTAL), (Strings{"55,0 %", "45,0 %", "15,0 %", "8,0 %"}));
    for (const char *sum : {"Summe aller Engine-Anteile: 90,0 %", "Summe aller Engine-Anteile: 67,0 %"})
        EXPECT_EQ(gui::find(window,
                            [&](GtkWidget *w) {
                                return GTK_IS_LABEL(w) && gtk_widget_get_tooltip_text(w) &&
                                       strcmp(gtk_widget_get_tooltip_text(w), sum) == 0;
                            })
                      .size(),
                  1u)
            << sum;
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER), (Strings{"55,0 %", "2,0 %", "15,0 %", "8,0 %"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER + 2), (Strings{"0,0 %", "45,0 %", "10,0 %", "0,0 %"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER + 4), (Strings{"30,0 %", "0,0 %", "0,0 %", "0,0 %"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_GPU_MEMORY),
              (Strings{size("2,2", "GiB"), size("180,0", "MiB"), size("412,0", "MiB"), size("104,0", "MiB")}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY),
              (Strings{size("4,0", "MiB"), size("4,0", "MiB"), size("4,0", "MiB"), size("8,0", "MiB")}));
    // Every class the A380 has.
    EXPECT_EQ(visible_columns(), std::vector<bool>(ORVIK_PROCESS_COLUMNS, true));

    // What the window shows.
    for (const std::string &text :
         {std::string("Prozess"), std::string("PID"), std::string("GPU"), std::string("Render/3D"),
          std::string("Kopieren"), std::string("Video"), std::string("Verbess."), std::string("Rechnen"),
          std::string("VRAM"), std::string("RAM"), std::string("blender"), std::string("2060"),
          std::string("55,0 %"), size("2,2", "GiB"), std::string("Prozesse anderer Benutzer werden nicht angezeigt.")})
        EXPECT_NE(gui::find_label(window, text.c_str()), nullptr) << text;
    // Each short title names its column in full in its tooltip.
    const Strings full = {"Prozessname", "Prozess-ID",
                          "Am stärksten belastete Engine-Klasse (ihr Tooltip: Summe aller Anteile)",
                          "Render/3D-Engines", "Kopier-Engines", "Video-Engines",
                          "Video-Verbesserungs-Engines", "Rechen-Engines", "Grafikspeicher", "Systemspeicher"};
    EXPECT_EQ(header_tooltips(), full);
    // The order is shown: the total column, descending.
    EXPECT_EQ(sorted_header(), "GPU descending");
}

TEST_F(ProcessesPage, RowsStayAcrossReadingsWithTheSelection)
{
    orvik_processes_page_set_gpu(page, &arc);
    show();
    next_second();
    GtkSingleSelection *selection = GTK_SINGLE_SELECTION(gtk_column_view_get_model(GTK_COLUMN_VIEW(state->view)));
    gtk_single_selection_set_selected(selection, 1);
    gpointer mpv = gtk_single_selection_get_selected_item(selection);
    ASSERT_STREQ(orvik_process_row_client(mpv)->name, "mpv");
    gpointer blender = g_object_ref(row(0));

    // mpv's video load goes up and puts it first; then the browser ends.
    sim::Client video = machine.clients()[2];
    ASSERT_EQ(video.holders[0].first, 2040);
    video.classes[2].busy = 1.0;
    machine.kernel().advance(SECOND);
    machine.tick();
    sim::write_client(machine.tree(), video, machine.kernel().now());
    orvik_processes_page_refresh(page);
    gui::iterate();
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_NAME), (Strings{"mpv", "blender", "firefox", "gnome-shell"}));
    EXPECT_EQ(gtk_single_selection_get_selected_item(selection), mpv);
    EXPECT_EQ(gtk_single_selection_get_selected(selection), 0u);

    sim::remove_process(machine.tree(), 2020);
    sim::remove_process(machine.tree(), 2021);
    next_second();
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_NAME), (Strings{"blender", "mpv", "gnome-shell"}));
    EXPECT_EQ(row(0), blender);
    g_object_unref(blender);
    EXPECT_EQ(gtk_single_selection_get_selected_item(selection), mpv);
}

TEST_F(ProcessesPage, SortedByAnyColumn)
{
    orvik_processes_page_set_gpu(page, &arc);
    show();
    next_second();
    struct Case {
        size_t column;
        GtkSortType order;
        Strings pids;
    };
    const Case cases[] = {
        {ORVIK_PROCESS_COLUMN_PID, GTK_SORT_ASCENDING, {"2001", "2020", "2040", "2060"}},
        {ORVIK_PROCESS_COLUMN_NAME, GTK_SORT_DESCENDING, {"2040", "2001", "2020", "2060"}},
        {ORVIK_PROCESS_COLUMN_RENDER + 3, GTK_SORT_DESCENDING, {"2040", "2020", "2060", "2001"}},
        {ORVIK_PROCESS_COLUMN_GPU_MEMORY, GTK_SORT_ASCENDING, {"2001", "2040", "2020", "2060"}},
        // Equal system memory but the compositor's: busiest first.
        {ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY, GTK_SORT_ASCENDING, {"2060", "2040", "2020", "2001"}},
    };
    for (const Case &c : cases) {
        gtk_column_view_sort_by_column(GTK_COLUMN_VIEW(state->view), state->columns[c.column], c.order);
        gui::iterate();
        EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_PID), c.pids) << "column " << c.column;
    }
    // The order holds as values change.
    next_second();
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_PID), cases[4].pids);
}

TEST_F(ProcessesPage, ReadsOnlyWhileShown)
{
    orvik_processes_page_set_gpu(page, &arc);
    EXPECT_EQ(state->readings, 0u);
    EXPECT_EQ(state->refresh_id, 0u);
    show(false);
    EXPECT_EQ(state->readings, 1u);
    ASSERT_NE(state->refresh_id, 0u);
    ASSERT_TRUE(gui::wait_until([&] { return state->readings >= 2; }, 10));

    gtk_widget_set_visible(page, FALSE);
    gui::iterate();
    EXPECT_EQ(state->refresh_id, 0u);
    const uint64_t readings = state->readings;
    // Chosen while hidden: read when shown again.
    orvik_processes_page_set_gpu(page, &igpu);
    EXPECT_EQ(state->readings, readings);
    gtk_widget_set_visible(page, TRUE);
    gui::iterate();
    EXPECT_EQ(state->readings, readings + 1);
    EXPECT_NE(state->refresh_id, 0u);
}

TEST_F(ProcessesPage, FollowsTheGpu)
{
    orvik_processes_page_set_gpu(page, &arc);
    show();
    next_second();
    orvik_processes_page_set_gpu(page, &igpu);
    next_second();
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_NAME), (Strings{"totem", "Xwayland"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER + 2), (Strings{"25,0 %", "0,0 %"}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_SYSTEM_MEMORY), (Strings{size("150,0", "MiB"), size("64,0", "MiB")}));
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_GPU_MEMORY), (Strings{"0 B", "0 B"}));
    // No compute engines on this GPU.
    std::vector<bool> visible(ORVIK_PROCESS_COLUMNS, true);
    visible[ORVIK_PROCESS_COLUMN_RENDER + 4] = false;
    EXPECT_EQ(visible_columns(), visible);
    EXPECT_NE(gui::find_label(window, std::string(igpu.name).append(" (0000:00:02.0)").c_str()), nullptr);

    // Told the same GPU again: rows and shares stay.
    gpointer first = g_object_ref(row(0));
    const uint64_t readings = state->readings;
    orvik_processes_page_set_gpu(page, &igpu);
    EXPECT_EQ(state->readings, readings);
    EXPECT_EQ(row(0), first);
    g_object_unref(first);
    EXPECT_EQ(column(ORVIK_PROCESS_COLUMN_RENDER + 2), (Strings{"25,0 %", "0,0 %"}));
}

TEST_F(ProcessesPage, EmptyAndErrorStates)
{
    show();
    EXPECT_EQ(shown(), "message");
    EXPECT_EQ(message(), "Keine GPU ausgewählt.");

    for (int pid : {2001, 2020, 2021, 2040, 2060})
        sim::remove_process(machine.tree(), pid);
    orvik_processes_page_set_gpu(page, &arc);
    EXPECT_EQ(shown(), "message");
    EXPECT_EQ(message(), "Keiner Ihrer Prozesse verwendet diese GPU.");

    orvik_processes_page_set_gpu(page, &igpu);
    EXPECT_EQ(shown(), "list");
    EXPECT_EQ(g_list_model_get_n_items(rows()), 2u);

    // (The machine's tick writes the clients' fdinfo again.)
    machine.tree().remove("/proc");
    orvik_processes_page_refresh(page);
    EXPECT_EQ(shown(), "message");
    EXPECT_EQ(message(), "Die Prozessliste konnte nicht gelesen werden.");
    EXPECT_EQ(g_list_model_get_n_items(rows()), 0u);

    orvik_processes_page_set_gpu(page, nullptr);
    EXPECT_EQ(message(), "Keine GPU ausgewählt.");
    EXPECT_NE(gui::find_label(window, "Prozesse anderer Benutzer werden nicht angezeigt."), nullptr);
}

}  // namespace
