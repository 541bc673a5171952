// The one sample assembly: which readings a plan takes, in which order,
// and that a runtime-suspended card is asked for nothing but the CPU's
// energy.
#include "orvik_sample_read.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the backend and the hooks were asked for, in order.
std::string calls;

// The fake backend's functions and the hooks each append one word with a trailing space to calls,
// so an expected string must end in a space too unless it is empty. Returning 1 reports that the
// reading was taken.
int log_sensors(const orvik_gpu *, orvik_sample *)
{
    calls += "sensors ";
    return 1;
}
int log_frequencies(const orvik_gpu *, orvik_sample *)
{
    calls += "frequencies ";
    return 1;
}
// Writes vram_total and leaves vram_used alone. The stale vram_used planted by the test can
// therefore be cleared only by orvik_read_sample itself, not by this function overwriting it.
int log_memory(const orvik_gpu *, orvik_sample *sample)
{
    calls += "memory ";
    sample->vram_total = {1000, ORVIK_STATE_VALID};
    return 1;
}
int log_engines(orvik_engine_counters *, const orvik_gpu *, orvik_sample *)
{
    calls += "engines ";
    return 1;
}
int log_gts(orvik_gt_history *, const orvik_gpu *, orvik_sample *)
{
    calls += "gts ";
    return 1;
}
// The initializer is positional: memory and engines come before gts here, while the plans expect
// gts to be read before memory. The order in the expected strings therefore comes from
// orvik_read_sample, not from this table.
const orvik_backend logging = {"logging", ORVIK_DRIVER_XE, log_sensors, log_frequencies, log_memory, log_engines,
                               log_gts};

void hook_memory(void *, const orvik_backend *, const orvik_gpu *, orvik_sample *)
{
    calls += "own-memory ";
}
void hook_rapl(void *data, const orvik_backend *, const orvik_gpu *, orvik_sample *)
{
    calls += "own-rapl ";
    EXPECT_EQ(data, &calls) << "the state's owner reaches the hooks";
}
// A true return means the helper has supplied the privileged readings: memory, engines and the
// energy hook must then be skipped, so the expected string ends at "helper ".
bool helper_answers(void *, const orvik_gpu *, orvik_sample *)
{
    calls += "helper ";
    return true;
}
// With false the reading goes on as if there were no hook: "helper " is logged once and memory,
// engines and own-rapl follow it.
bool helper_absent(void *, const orvik_gpu *, orvik_sample *)
{
    calls += "helper ";
    return false;
}

constexpr uint32_t ALL = ORVIK_READ_SENSORS | ORVIK_READ_FREQUENCIES | ORVIK_READ_GTS | ORVIK_READ_MEMORY |
                         ORVIK_READ_ENGINES | ORVIK_READ_RAPL;

// One plan and the conditions it runs under. The rows are positional with five bools in a row, so
// a swapped pair still compiles and changes what the row tests.
struct PlanCase {
    const char *name;
    uint32_t readings;
    orvik_sample_hook memory;
    orvik_sample_hook rapl;
    orvik_privileged_hook privileged;
    // Goes into the card's runtime_status file as "suspended" or "active". With wake false a
    // suspended card yields ORVIK_SAMPLE_ASLEEP and at most the energy hook runs; with wake true
    // the same card is read in full.
    bool asleep;
    bool wake;
    bool render_node;
    // When false the state carries null pointers for both. The plan still asks for ALL, yet gts
    // and engines drop out of the expected string while memory stays.
    bool counters;  // the state has engine counters and a GT history
    bool backend;
    const char *expected;
    orvik_sample_outcome outcome;
};

TEST(SampleRead, PlansReadTheirReadingsInOneOrder)
{
    const PlanCase cases[] = {
        {"everything", ALL, nullptr, hook_rapl, nullptr, false, false, true, true, true,
         "sensors frequencies gts memory engines own-rapl ", ORVIK_SAMPLE_READ},
        // The window, the helper and the exporter over a sleeping card.
        {"asleep", ALL, nullptr, hook_rapl, nullptr, true, false, true, true, true, "own-rapl ", ORVIK_SAMPLE_ASLEEP},
        {"asleep without counting", ALL, nullptr, nullptr, nullptr, true, false, true, true, true, "",
         ORVIK_SAMPLE_ASLEEP},
        {"asleep, woken on purpose", ALL, nullptr, hook_rapl, nullptr, true, true, true, true, true,
         "sensors frequencies gts memory engines own-rapl ", ORVIK_SAMPLE_READ},
        {"no render node", ALL, nullptr, hook_rapl, nullptr, false, false, false, true, true,
         "sensors frequencies gts engines own-rapl ", ORVIK_SAMPLE_READ},
        {"no counters, no GT history", ALL, nullptr, hook_rapl, nullptr, false, false, true, false, true,
         "sensors frequencies memory own-rapl ", ORVIK_SAMPLE_READ},
        {"the program's own memory", ALL, hook_memory, hook_rapl, nullptr, false, false, true, true, true,
         "sensors frequencies gts own-memory engines own-rapl ", ORVIK_SAMPLE_READ},
        {"helper's frame", ORVIK_READ_MEMORY | ORVIK_READ_ENGINES | ORVIK_READ_RAPL, nullptr, hook_rapl, nullptr,
         false, false, true, true, true, "memory engines own-rapl ", ORVIK_SAMPLE_READ},
        {"privileged readings from the helper", ALL, nullptr, hook_rapl, helper_answers, false, false, true, true,
         true, "sensors frequencies gts helper ", ORVIK_SAMPLE_READ},
        {"no helper", ALL, nullptr, hook_rapl, helper_absent, false, false, true, true, true,
         "sensors frequencies gts helper memory engines own-rapl ", ORVIK_SAMPLE_READ},
        {"no backend", ALL, nullptr, hook_rapl, nullptr, false, false, true, true, false, "own-rapl ",
         ORVIK_SAMPLE_READ},
    };
    for (const PlanCase &c : cases) {
        sim::Tree tree;
        const sim::Gpu arc = sim::arc_a380();
        sim::add_gpu(tree, arc);
        tree.write(sim::device_dir(arc) + "/power/runtime_status", c.asleep ? "suspended\n" : "active\n", 0444);
        tree.activate();
        orvik_gpu gpu = sim::detected(arc);
        // An empty render node path takes away just the memory reading; the engines are still
        // read.
        if (!c.render_node)
            gpu.render_node[0] = '\0';
        // These are static and so outlive a case. The two init calls below give every row fresh
        // counters and history, while sample deliberately still holds what the previous row left
        // in it.
        static orvik_engine_counters counters;
        static orvik_gt_history history;
        static orvik_sample sample;
        orvik_engine_counters_init(&counters);
        orvik_gt_history_init(&history);
        orvik_runtime_pm pm;
        const orvik_sample_plan plan = {c.readings, 0, c.memory, nullptr, c.rapl, c.privileged};
        // The last member is the pointer handed to the hooks as data, which hook_rapl compares
        // with &calls. The pm pointer lets the test see the runtime status that orvik_read_sample
        // found.
        orvik_sample_state state = {&pm,    c.counters ? &history : nullptr, c.counters ? &counters : nullptr,
                                    nullptr, nullptr, nullptr, c.wake ? 1 : 0, &calls};
        sample.vram_used = {5, ORVIK_STATE_VALID};  // left from an earlier reading
        // The log is a global that the previous row has filled, so it is emptied right before the
        // call under test.
        calls.clear();
        EXPECT_EQ(orvik_read_sample(&plan, &state, &gpu, c.backend ? &logging : nullptr, &sample), c.outcome)
            << c.name;
        EXPECT_EQ(calls, c.expected) << c.name;
        EXPECT_EQ(sample.vram_used.state, ORVIK_STATE_UNAVAILABLE) << c.name << ": the sample starts cleared";
        // No case counts the CPU's energy but through the hook, which
        // writes nothing: a sleeping card's plan without it reads none.
        EXPECT_EQ(sample.rapl_gpu_power.state, ORVIK_STATE_UNAVAILABLE) << c.name;
        // The status is filled in for sleeping and awake cards alike, and also when there is no
        // backend.
        EXPECT_EQ(pm.status, c.asleep ? ORVIK_RUNTIME_SUSPENDED : ORVIK_RUNTIME_ACTIVE) << c.name;
        orvik_engine_counters_cleanup(&counters);
    }
}

// Without the CPU's counters a plan that reads them says what a program
// without the privilege has, never a number: a discrete card has none.
TEST(SampleRead, EnergyWithoutCountersIsNoNumber)
{
    sim::Tree tree;
    const sim::Gpu arc = sim::arc_a380();
    sim::add_gpu(tree, arc);
    tree.activate();
    const orvik_gpu gpu = sim::detected(arc);
    static orvik_sample sample;
    const orvik_sample_plan plan = {ORVIK_READ_RAPL, 0, nullptr, nullptr, nullptr, nullptr};
    // The whole state is null, pm included, so a caller that does not want the runtime status may
    // leave it out. With no energy hook in the plan, the built-in energy reading is the one that
    // runs.
    orvik_sample_state state = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(orvik_read_sample(&plan, &state, &gpu, &logging, &sample), ORVIK_SAMPLE_READ);
    // UNSUPPORTED shows that the energy was asked for and found missing. In the test above the
    // field stays UNAVAILABLE, since its hook replaces the built-in reading and writes nothing.
    EXPECT_EQ(sample.rapl_gpu_power.state, ORVIK_STATE_UNSUPPORTED);
    EXPECT_EQ(sample.rapl_package_power.state, ORVIK_STATE_UNSUPPORTED);
}

}  // namespace
