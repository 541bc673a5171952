// Which of a simulated GPU's files and calls would resume it from runtime
// suspend on a real kernel, and a watch that counts what the programs open
// and read below it. The table is the kernel's (docs/runtime-pm.md gives
// the same with the source lines); the watch uses inotify, so it sees every
// open and read of the tree whatever path the reader took, the seam's or
// its own.
#pragma once

#include "clients.h"
#include "sim.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Kernel;

// One kind of file below a GPU's PCI device directory.
struct WakeRule {
    enum Match {
        prefix,       // the path relative to the device directory starts with pattern
        directory,    // a directory on the way is named pattern
        name,         // the file is named pattern
        name_prefix,  // the file's name starts with pattern
        glob,         // fnmatch(3) of pattern and the relative path, '/' matched only by '/'
    };
    const char *reading;  // what Orvik reads there
    Match match;
    const char *pattern;
    bool resumes;         // reading it resumes a suspended device
    const char *kernel;   // where the kernel says so
};

// The rules, most specific first.
const std::vector<WakeRule> &wake_rules();
// The first rule a path (relative to the device directory) falls under;
// null for a path the table does not know.
const WakeRule *wake_rule(const std::string &relative);

// Counts the opens and reads of every file below a GPU's PCI device
// directory and of its /dev/dri nodes from its construction on.
class OpenWatch {
public:
    OpenWatch(const Tree &tree, const Gpu &gpu);
    ~OpenWatch();
    // Also counts the reads of the fdinfo files of the GPU's xe clients
    // (as "/proc/PID/fdinfo/FD", each read as an open): each one resumes
    // the card.
    void watch_clients(const Tree &tree, const std::vector<Client> &clients);
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    struct Count {
        size_t opens = 0;
        size_t reads = 0;
    };
    // Takes the events queued so far. Call it often enough (after every
    // tick, frame or scrape) that the kernel's queue does not overflow;
    // an overflow fails the test that asks overflowed().
    void collect();
    // Forgets what was counted (after the test's own writes to the tree).
    void clear();
    bool overflowed() const { return overflowed_; }
    // Files (not directories) by path relative to the device directory;
    // DRM nodes as "/dev/dri/NAME".
    const std::map<std::string, Count> &files() const { return files_; }

private:
    void watch_tree(const std::string &real_directory, const std::string &relative);

    int fd_ = -1;
    std::map<int, std::string> directories_;  // watch descriptor -> relative directory ("" for the device)
    std::map<std::string, Count> files_;
    std::string pci_;
    std::set<std::string> client_files_;
    bool overflowed_ = false;
};

// What programs did to one GPU, by the table's readings, with the files no
// rule names.
struct WakeTally {
    std::map<std::string, size_t> opens;  // by reading
    std::map<std::string, size_t> waking_opens;
    size_t unknown = 0;
    std::string unknown_files;
    size_t ioctls = 0;
    size_t perf_opens = 0;
    // Opens and calls that resume a suspended device.
    size_t wakes() const;
    // Opens of one reading (0 when there were none).
    size_t of(const char *reading) const;
    // Opens of one reading that resumed (or would resume) the device.
    size_t waking(const char *reading) const;
    // The tally, a line per reading, under title on stdout.
    void print(const char *title) const;
};

// The watch's files and the kernel's ioctls and perf counter opens of gpu.
WakeTally tally_wakes(const OpenWatch &watch, const Gpu &gpu, const Kernel &kernel);

}  // namespace sim
