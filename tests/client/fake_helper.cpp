// A scripted stand-in for orvik-monitor-helper. The client gives every helper
// the same argument vector and environment, so the behaviour is chosen by the
// program's own name: tests link this binary under a scenario name.
//
//   helper    well-behaved: header, a frame every 100 ms (--samples N or
//             --continuous until SIGTERM), DONE; also writes its argument
//             vector, environment and working directory to <argv0>.record
//   silent    header, then nothing until killed
//   stubborn  ignores SIGTERM; header, one frame, then nothing
//   tab, cr, high, empty, long, long256
//             header, then one bad line, then waits to be stopped
//   older, newer
//             the header of the protocol version before or after the
//             client's, then waits to be stopped
//   trailing  header, "DONE 0", then characters without a line feed, exit 0
//   failing   header, "DONE 0", exit 3
//   refusing  no output; its reason as one line on standard error, exit 2,
//             as the real helper refuses at start
//   extra     one frame more than asked for
//   short     one frame less than asked for, with a matching DONE
// Faults after frames, for the window: frames every 100 ms until the file
// <argv0>.fault exists, then
//   midframe  half a frame, then SIGKILL to itself
//   quiet     nothing more until stopped
//   flood     garbage lines without pause until stopped
//   vanish    exit 0 without DONE
//   withdrawn end as the installed helper does when polkit's answer turns
//             to no while it streams: its line on standard error, exit 6
// and
//   deaf      frames every 100 ms, ignoring SIGTERM
//   long-deaf, silent-deaf
//             ignore SIGTERM; header, then a line of 257 characters or
//             nothing at all
//   refused, no-authority
//             end as the installed helper does when polkit refuses or cannot
//             be asked: its line on standard error, exit 6 or 7, no output
#include "orvik_helper_protocol.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern char **environ;

namespace {

// The header of the protocol version the client reads.
const std::string HEADER = "ORVIK_HELPER " + std::to_string(ORVIK_HELPER_PROTOCOL_VERSION) + "\n";

volatile sig_atomic_t running = 1;

void stop_handler(int)
{
    running = 0;
}

void out(const std::string &text)
{
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

void frame(unsigned long sequence, const char *pci)
{
    char text[1024];
    snprintf(text, sizeof text,
             "BEGIN %lu %s i915\n"
             "MEM vram_total 1 8000\n"
             "MEM vram_used 1 2000\n"
             "MEM vram_free 1 6000\n"
             "MEM vram_visible 1 4000\n"
             "VAL vram_percent 1 25.000000\n"
             "POWER rapl_gpu_power 3 0.000000\n"
             "POWER rapl_package_power 3 0.000000\n"
             "ENGINE rcs0-busy 1 12.500000\n"
             "ENGINE bcs0-busy 3 0.000000\n"
             "FUNCTION 0 rcs 1 12.500000\n"
             "FUNCTION 1 rcs 1 60.000000\n"
             "END %lu\n",
             sequence, pci, sequence);
    out(text);
}

void nap(long milliseconds)
{
    timespec span{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&span, nullptr);  // a signal ends it early
}

void wait_forever()
{
    for (;;)
        pause();
}

void record(const char *self, int argc, char **argv)
{
    std::string path = std::string(self) + ".record";
    FILE *file = fopen(path.c_str(), "w");
    if (!file)
        return;
    for (int i = 0; i < argc; ++i)
        fprintf(file, "arg %s\n", argv[i]);
    for (char **entry = environ; *entry; ++entry)
        fprintf(file, "env %s\n", *entry);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        fprintf(file, "cwd %s\n", cwd);
    fclose(file);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    std::string scenario = name;
    if (argc < 4)
        return 2;
    const char *pci = argv[2];
    bool continuous = strcmp(argv[3], "--continuous") == 0;
    unsigned long count = continuous || argc < 5 ? 0 : strtoul(argv[4], nullptr, 10);

    if (scenario == "refusing") {
        fputs("Root or changed identity refused\n", stderr);
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = stop_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (scenario == "stubborn") {
        signal(SIGTERM, SIG_IGN);
        out(HEADER);
        frame(1, pci);
        for (;;)
            nap(1000);
    }
    if (scenario == "refused" || scenario == "no-authority") {
        const bool refused = scenario == "refused";
        fputs(refused ? "Not authorized to read hardware counters\n" : "Cannot ask polkit for authorization\n", stderr);
        return refused ? 6 : 7;
    }
    if (scenario == "long-deaf" || scenario == "silent-deaf") {
        signal(SIGTERM, SIG_IGN);
        out(HEADER);
        if (scenario == "long-deaf")
            out(std::string(257, 'A') + "\n");
        for (;;)
            nap(1000);
    }
    if (scenario == "deaf") {
        signal(SIGTERM, SIG_IGN);
        out(HEADER);
        for (unsigned long sequence = 1;; ++sequence) {
            frame(sequence, pci);
            nap(100);
        }
    }
    if (scenario == "midframe" || scenario == "quiet" || scenario == "flood" || scenario == "vanish" ||
        scenario == "withdrawn") {
        const std::string fault = std::string(argv[0]) + ".fault";
        out(HEADER);
        unsigned long sequence = 0;
        while (access(fault.c_str(), F_OK) != 0) {
            frame(++sequence, pci);
            nap(100);
        }
        if (scenario == "midframe") {
            out("BEGIN " + std::to_string(sequence + 1) + " " + pci + " i915\nMEM vram_total 1 8000\nENGINE rcs0-bu");
            kill(getpid(), SIGKILL);
        }
        if (scenario == "vanish")
            return 0;
        // polkit's answer changed while it ran.
        if (scenario == "withdrawn") {
            fputs("Not authorized to read hardware counters\n", stderr);
            return 6;
        }
        const std::string garbage = "\x01\x02 garbage \xff\xfe " + std::string(200, '#') + "\n";
        while (running) {
            if (scenario == "flood")
                fputs(garbage.c_str(), stdout);
            else
                nap(100);
        }
        return 0;
    }
    if (scenario == "silent") {
        signal(SIGTERM, SIG_DFL);
        out(HEADER);
        wait_forever();
    }

    const char *bad = nullptr;
    std::string long_line;
    if (scenario == "tab")
        bad = "ORVIK_HELPER\t2\n";
    else if (scenario == "cr")
        bad = "DONE 0\r\n";
    else if (scenario == "high")
        bad = "DONE \x80\n";
    else if (scenario == "empty")
        bad = "\n";
    else if (scenario == "older" || scenario == "newer") {
        long_line = "ORVIK_HELPER " +
                    std::to_string(ORVIK_HELPER_PROTOCOL_VERSION + (scenario == "newer" ? 1 : -1)) + "\n";
        bad = long_line.c_str();
    } else if (scenario == "long" || scenario == "long256") {
        long_line = std::string(scenario == "long" ? 257 : 256, 'A') + "\n";
        bad = long_line.c_str();
    }
    if (bad) {
        signal(SIGTERM, SIG_DFL);
        if (scenario != "older" && scenario != "newer")
            out(HEADER);
        out(bad);
        wait_forever();
    }
    if (scenario == "trailing") {
        out(std::string(HEADER) + "DONE 0\nxyz");
        return 0;
    }
    if (scenario == "failing") {
        out(std::string(HEADER) + "DONE 0\n");
        return 3;
    }

    if (scenario == "helper")
        record(argv[0], argc, argv);
    if (scenario == "extra")
        ++count;
    if (scenario == "short" && count > 0)
        --count;

    out(HEADER);
    unsigned long sequence = 0;
    while (running && (continuous || sequence < count)) {
        frame(++sequence, pci);
        if (!continuous && sequence == count)
            break;
        nap(100);
    }
    char done[64];
    snprintf(done, sizeof done, "DONE %lu\n", sequence);
    out(done);
    return 0;
}
