// Live graphs of the monitoring page. Placeholder until the graphs are
// built: the monitoring page already calls these.
#include "orvik_graph.h"

void graph_build(GtkWidget *)
{
}

void graph_add_sample(uint32_t, const orvik_sample *)
{
}

void graph_reset(uint32_t)
{
}

void graph_refresh(void)
{
}

void graph_relayout(void)
{
}
