// What the graph tests share: the fixed graphs' positions, readings and
// series in the test's storage, and the graph panel in a plain window
// (the Graph fixture) with the readers of its parts.
#pragma once

#include "gui.h"
#include "orvik_graph_math.h"
#include "orvik_graph_panel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace graph_test {

inline constexpr uint32_t TEMPERATURE = 0, VRAM_TEMPERATURE = 1, POWER = 2, CLOCK = 3, VRAM_PERCENT = 4, FAN1 = 5,
                          FAN2 = 6, IDLE = 7;
inline constexpr int64_t SECOND = 1000000;

orvik_reading valid(double value);
// An empty series of the fixed graph at `position`, in storage of the test.
orvik_graph_series &fresh(uint32_t position);
const orvik_graph_point &newest(const orvik_graph_series &series);

orvik_sample sample_with(std::initializer_list<const char *> engines = {}, double busy = 37.5);

// The panel of the running Graph test.
extern GtkWidget *panel;
orvik_graph_panel *P();
orvik_graph_series *fixed(uint32_t position);
// Class c's series on engine group g (0: all GTs).
orvik_graph_series *engine(unsigned c, uint32_t g = 0);

enum { RENDER, COMPUTE, COPY, VIDEO, VIDEO_ENHANCE };

// Chooses the range as the user does.
void choose_seconds(uint32_t seconds);

class Graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gdk_display_get_default())
            GTEST_SKIP() << "no display";
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 900);
        page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
        gtk_box_append(GTK_BOX(page), gtk_label_new("Live-Monitoring"));
        gtk_window_set_child(GTK_WINDOW(window), page);
        panel = orvik_graph_panel_new();
        gtk_box_append(GTK_BOX(page), panel);
        gtk_window_present(GTK_WINDOW(window));
        gui::iterate();
    }

    void TearDown() override
    {
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
        gui::iterate();
        panel = nullptr;
    }

    // Adds a sample as a tick 400 ms after the previous one would.
    void add(uint32_t position, const orvik_sample &sample)
    {
        if (P()->last_time != 0)
            P()->last_time -= 400000;
        orvik_graph_panel_add_sample(panel, position, &sample);
    }

    static std::string text(GtkWidget *label) { return gui::text(label); }

    GtkWidget *window = nullptr;
    GtkWidget *page = nullptr;
};

}  // namespace graph_test
