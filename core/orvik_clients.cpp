#include "orvik_clients.h"

#include "orvik_runtime_pm.h"

#include "orvik_number.h"
#include "orvik_read.h"
#include "orvik_sys.h"
#include "orvik_utf8.h"
#include "orvik_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orvik;

namespace {

constexpr size_t MAX_PROCESSES = 8192;
constexpr size_t MAX_DESCRIPTORS = 262144;
// Listing a process's fd/ costs about as much as a readlink per entry, so a
// reading lists only the processes where a new GPU descriptor is likely:
// new and young ones (programs open the GPU while they start) and those that
// already hold one. The others are looked at whole, in turn, this many
// descriptors per reading; that also finds a number that was closed and
// reopened on a GPU.
constexpr uint32_t YOUNG_READINGS = 10;
constexpr size_t RECHECK_BUDGET = 256;
constexpr uint32_t DRM_BIT = 1;

struct process {
    int32_t pid;
    uint32_t first;  // into the descriptor pool
    uint32_t count;
    uint32_t age;   // readings that saw it, up to YOUNG_READINGS
    bool drm;       // holds a DRM descriptor
    // When it started (/proc/PID/stat, field 22), looked up for the
    // processes that hold a DRM descriptor; 0 when not known. Another start
    // time under the same pid is another process that got the pid anew.
    uint64_t start;
};

// A client's counters at its last reading.
struct counters {
    uint64_t client_id;
    uint64_t at;  // monotonic ns
    uint64_t busy[ORVIK_ENGINE_CLASSES];
    uint64_t total[ORVIK_ENGINE_CLASSES];
    uint32_t busy_present;
    uint32_t total_present;
    uint32_t cycles_classes;  // the unit of busy per class (orvik::fdinfo)
};

bool parse_id(const char *name, int32_t *value)
{
    uint64_t number = 0;
    if (!orvik_parse_decimal(name, INT32_MAX, &number))
        return false;
    *value = static_cast<int32_t>(number);
    return true;
}

uint64_t monotonic_ns()
{
    struct timespec now{};
    orvik_sys.clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// When the process started, in clock ticks after boot: the 22nd field of
// /proc/PID/stat, after the name in parentheses (which may itself hold
// blanks and parentheses: the last ')' ends it). 0 when it cannot be read.
uint64_t start_time(int proc, int32_t pid, char *buffer, size_t size)
{
    char name[32];
    snprintf(name, sizeof name, "%d/stat", pid);
    unique_fd file(openat(proc, name, O_RDONLY | O_CLOEXEC));
    if (!file)
        return 0;
    ssize_t got;
    do
        got = read(file.get(), buffer, size - 1);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return 0;
    buffer[got] = '\0';
    const char *p = strrchr(buffer, ')');
    if (!p)
        return 0;
    ++p;
    // Fields 3 (state) to 21 stand between the name and the start time.
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 22) {
            uint64_t start = 0;
            return orvik_read_decimal(p, UINT64_MAX, &start) > 0 ? start : 0;
        }
        while (*p && *p != ' ')
            ++p;
    }
    return 0;
}

}  // namespace

struct orvik_clients {
    // Processes (sorted by pid) and their descriptors (sorted per process,
    // fd << 1 | DRM_BIT), as of the last reading and being built.
    process processes[2][MAX_PROCESSES];
    size_t process_count[2];
    uint32_t descriptors[2][MAX_DESCRIPTORS];
    int current;
    int32_t recheck_from;  // the next process to look at again

    counters previous[ORVIK_MAX_CLIENTS];
    size_t previous_count;
    counters latest[ORVIK_MAX_CLIENTS];

    // The start time of each listed client's process when its descriptor
    // was read, to tell at the end of the reading whether the pid still
    // names that process.
    uint64_t client_starts[ORVIK_MAX_CLIENTS];

    int32_t pids[MAX_PROCESSES];
    alignas(8) char entries[32768];
    char text[8192];
};

orvik_clients *orvik_clients_new(void)
{
    auto *reader = static_cast<orvik_clients *>(calloc(1, sizeof(orvik_clients)));
    return reader;
}

void orvik_clients_free(orvik_clients *reader)
{
    free(reader);
}

namespace {

template <typename Reading> void add_reading(Reading &sum, const Reading &more)
{
    if (more.state != ORVIK_STATE_VALID)
        return;
    sum.value = sum.state == ORVIK_STATE_VALID ? sum.value + more.value : more.value;
    sum.state = ORVIK_STATE_VALID;
}

}  // namespace

void orvik_clients_by_process(orvik_client_list *list)
{
    size_t kept = 0;
    for (size_t i = 0; i < list->count; ++i) {
        const orvik_client &client = list->clients[i];
        size_t k = 0;
        while (k < kept && list->clients[k].pid != client.pid)
            ++k;
        if (k == kept) {
            if (k != i)
                list->clients[k] = client;
            ++kept;
            continue;
        }
        orvik_client &process = list->clients[k];
        for (size_t c = 0; c < ORVIK_ENGINE_CLASSES; ++c)
            add_reading(process.busy[c], client.busy[c]);
        process.total_busy += client.total_busy;
        add_reading(process.gpu_memory, client.gpu_memory);
        add_reading(process.system_memory, client.system_memory);
    }
    list->count = kept;
}

void orvik_clients_restart(orvik_clients *reader)
{
    reader->previous_count = 0;
}

const char *orvik_engine_class_name(orvik_engine_class engine_class)
{
    static const char *const names[ORVIK_ENGINE_CLASSES] = {"render", "copy", "video",
                                                            "video-enhance", "compute", "other"};
    return engine_class >= 0 && static_cast<size_t>(engine_class) < ORVIK_ENGINE_CLASSES ? names[engine_class]
                                                                                         : "unknown";
}

namespace {

// The numeric entries of an open directory, in ascending order.
size_t list_numbers(orvik_clients *reader, int directory, int32_t *out, size_t capacity, bool *full)
{
    size_t count = 0;
    for (;;) {
        ssize_t got = getdents64(directory, reader->entries, sizeof reader->entries);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(reader->entries + offset);
            offset += entry->d_reclen;
            int32_t number;
            if (!parse_id(entry->d_name, &number))
                continue;
            if (count == capacity) {
                *full = true;
                continue;
            }
            out[count++] = number;
        }
    }
    // procfs lists in order already; other file systems do not.
    if (!std::is_sorted(out, out + count))
        std::sort(out, out + count);
    return count;
}

struct scan {
    orvik_clients *reader;
    const char *pci;
    orvik_client_list *list;
    int proc;
    size_t recheck_left;
    // The process being looked at and its start time, looked up at its
    // first DRM descriptor.
    int32_t pid = -1;
    uint64_t start = 0;
    // The DRM nodes whose card was looked at in this reading.
    struct node {
        char name[24];
        bool asleep;
    } nodes[16];
    size_t node_count = 0;
};

// Whether the card behind a descriptor's DRM node sleeps, from the PM core's
// files of the node's device (no read of them wakes it); each node looked
// at once a reading.
bool on_sleeping_card(scan &s, int32_t pid, int32_t fd)
{
    char name[64], target[64];
    snprintf(name, sizeof name, "%d/fd/%d", pid, fd);
    const ssize_t length = readlinkat(s.proc, name, target, sizeof target - 1);
    if (length <= 9)
        return false;
    target[length] = '\0';
    const char *node = target + 9;  // after "/dev/dri/"
    if (strncmp(target, "/dev/dri/", 9) != 0 || strchr(node, '/') || strlen(node) >= sizeof s.nodes[0].name)
        return false;
    for (size_t i = 0; i < s.node_count; ++i)
        if (strcmp(s.nodes[i].name, node) == 0)
            return s.nodes[i].asleep;
    orvik_gpu card{};
    snprintf(card.sysfs_path, sizeof card.sysfs_path, "/sys/class/drm/%s/device", node);
    const bool asleep = orvik_gpu_asleep(&card) != 0;
    if (s.node_count < sizeof s.nodes / sizeof s.nodes[0]) {
        snprintf(s.nodes[s.node_count].name, sizeof s.nodes[0].name, "%s", node);
        s.nodes[s.node_count++].asleep = asleep;
    }
    return asleep;
}

// The start time of the scan's current process, looked up once.
uint64_t process_start(scan &s, int32_t pid)
{
    if (s.pid != pid) {
        s.pid = pid;
        s.start = start_time(s.proc, pid, s.reader->text, sizeof s.reader->text);
    }
    return s.start;
}

// Reads one DRM descriptor's fdinfo and merges it into the list.
// False when the descriptor is gone.
bool read_client(scan &s, int32_t pid, int32_t fd)
{
    orvik_clients *reader = s.reader;
    char name[64];
    snprintf(name, sizeof name, "%d/fdinfo/%d", pid, fd);
    if (on_sleeping_card(s, pid, fd)) {
        ++s.list->sleeping;
        return true;
    }
    const uint64_t start = process_start(s, pid);
    unique_fd file(openat(s.proc, name, O_RDONLY | O_CLOEXEC));
    if (!file)
        return errno != ENOENT;
    // The whole text, whatever its length: the kernel makes it once at the
    // first read (fs/proc/fd.c, single_open) and hands it out in pieces.
    fdinfo info;
    fdinfo_parser parser(&info);
    for (;;) {
        ssize_t got;
        do
            got = read(file.get(), reader->text, sizeof reader->text);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return true;
        if (got == 0)
            break;
        parser.feed(reader->text, static_cast<size_t>(got));
    }
    parser.finish();
    if (info.driver == ORVIK_DRIVER_UNKNOWN || !info.has_client_id || !info.pdev[0] ||
        strcmp(info.pdev, s.pci) != 0)
        return true;

    orvik_client_list *list = s.list;
    list->classes |= info.busy_present;
    for (size_t i = 0; i < list->count; ++i)
        if (list->clients[i].client_id == info.client_id)
            return true;
    if (list->count == ORVIK_MAX_CLIENTS) {
        list->truncated = 1;
        return true;
    }
    const size_t index = list->count++;
    orvik_client &client = list->clients[index];
    client = orvik_client{};
    client.client_id = info.client_id;
    client.pid = pid;
    reader->client_starts[index] = start;
    // A size beyond 64 bits is no size: an error, never the sum it wraps to.
    auto memory = [&info](uint64_t value, bool refused) {
        if (!info.has_memory)
            return orvik_size_reading{0, ORVIK_STATE_UNSUPPORTED};
        return refused ? orvik_size_reading{0, ORVIK_STATE_ERROR} : orvik_size_reading{value, ORVIK_STATE_VALID};
    };
    client.gpu_memory = memory(info.gpu_memory, info.gpu_memory_overflow);
    client.system_memory = memory(info.system_memory, info.system_memory_overflow);

    counters &now = reader->latest[index];
    now = counters{};
    now.client_id = info.client_id;
    now.at = monotonic_ns();
    now.busy_present = info.busy_present;
    now.total_present = info.total_present;
    now.cycles_classes = info.cycles_classes;
    memcpy(now.busy, info.busy, sizeof now.busy);
    memcpy(now.total, info.total, sizeof now.total);

    const counters *before = nullptr;
    for (size_t i = 0; i < reader->previous_count; ++i)
        if (reader->previous[i].client_id == info.client_id)
            before = &reader->previous[i];
    for (size_t c = 0; c < ORVIK_ENGINE_CLASSES; ++c) {
        orvik_reading &busy = client.busy[c];
        busy = {0, ORVIK_STATE_UNAVAILABLE};
        const uint32_t bit = 1u << c;
        // Both readings in the same unit: cycles against cycles,
        // nanoseconds against nanoseconds.
        if (!before || !(now.busy_present & before->busy_present & bit) ||
            ((now.cycles_classes ^ before->cycles_classes) & bit))
            continue;
        // A counter below the value read before gives no share, and the
        // larger value stays the baseline until the counter passes it (the
        // kernel's DRM usage-stats rule): a reading measured from the dip
        // would show load the client never had. The same for xe's total
        // cycles.
        bool dipped = false;
        if (now.busy[c] < before->busy[c]) {
            now.busy[c] = before->busy[c];
            dipped = true;
        }
        if ((now.total_present & before->total_present & bit) && now.total[c] < before->total[c]) {
            now.total[c] = before->total[c];
            dipped = true;
        }
        if (dipped)
            continue;
        double elapsed;
        if (now.cycles_classes & bit) {
            if (!(now.total_present & before->total_present & bit) || now.total[c] <= before->total[c])
                continue;
            elapsed = static_cast<double>(now.total[c] - before->total[c]);
        } else {
            if (now.at <= before->at)
                continue;
            elapsed = static_cast<double>(now.at - before->at);
        }
        double share = static_cast<double>(now.busy[c] - before->busy[c]) / elapsed * 100.0 / info.capacity[c];
        busy = {std::min(share, 100.0), ORVIK_STATE_VALID};
        client.total_busy += busy.value;
    }
    return true;
}

// Whether a descriptor refers to a DRM node; false with errno when it is gone.
bool is_drm(int fd_directory, int32_t fd, bool *drm)
{
    char name[16], target[64];
    snprintf(name, sizeof name, "%d", fd);
    ssize_t length = readlinkat(fd_directory, name, target, sizeof target - 1);
    if (length < 0)
        return errno != ENOENT;
    target[length] = '\0';
    *drm = strncmp(target, "/dev/dri/", 9) == 0;
    return true;
}

// How closely a reading looks at a process.
enum class look {
    known,  // only its known DRM descriptors, no listing
    listed, // lists fd/, looks at new numbers only
    whole,  // lists fd/, looks at every descriptor
};

// Scans one process's descriptors into the pool being built.
void scan_process(scan &s, int32_t pid, const process *known, const uint32_t *known_fds, look how)
{
    orvik_clients *reader = s.reader;
    const int next = 1 - reader->current;
    size_t &count = reader->process_count[next];
    if (count == MAX_PROCESSES) {
        s.list->truncated = 1;
        return;
    }
    const uint32_t first = count == 0 ? 0 : reader->processes[next][count - 1].first +
                                                reader->processes[next][count - 1].count;
    uint32_t *pool = reader->descriptors[next];
    size_t kept = 0;
    bool drm_held = false;

    if (how == look::known) {
        for (size_t k = 0; k < known->count; ++k) {
            const uint32_t entry = known_fds[k];
            if ((entry & DRM_BIT) && !read_client(s, pid, static_cast<int32_t>(entry >> 1)))
                continue;
            drm_held |= entry & DRM_BIT;
            pool[first + kept++] = entry;
        }
    } else {
        char name[32];
        snprintf(name, sizeof name, "%d/fd", pid);
        unique_fd directory(openat(s.proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory) {
            if (errno == EACCES || errno == EPERM)
                ++s.list->hidden;
            return;  // otherwise it has ended
        }
        bool full = false;
        // The listing goes to the free end of the pool, as plain numbers.
        auto *fds = reinterpret_cast<int32_t *>(pool + first);
        const size_t listed = list_numbers(reader, directory.get(), fds, MAX_DESCRIPTORS - first, &full);
        if (full)
            s.list->truncated = 1;
        size_t k = 0;
        const size_t known_count = known ? known->count : 0;
        for (size_t i = 0; i < listed; ++i) {
            const int32_t fd = fds[i];
            while (k < known_count && static_cast<int32_t>(known_fds[k] >> 1) < fd)
                ++k;
            bool drm = false;
            if (how == look::listed && k < known_count && static_cast<int32_t>(known_fds[k] >> 1) == fd)
                drm = known_fds[k] & DRM_BIT;
            else if (!is_drm(directory.get(), fd, &drm))
                continue;  // closed meanwhile
            if (drm && !read_client(s, pid, fd))
                continue;
            drm_held |= drm;
            pool[first + kept++] = static_cast<uint32_t>(fd) << 1 | (drm ? DRM_BIT : 0);
        }
    }
    const uint32_t age = known ? std::min(known->age + 1, YOUNG_READINGS) : 1;
    const uint64_t start = drm_held && s.pid == pid ? s.start : 0;
    reader->processes[next][count++] = {pid, first, static_cast<uint32_t>(kept), age, drm_held, start};
}

// The clients' names; a client whose pid names another process by now
// (the one that held it ended during the reading and the pid was given
// anew) leaves the list with its counters, as a process that ended does.
void read_names(orvik_clients *reader, int proc, orvik_client_list *list)
{
    size_t kept = 0;
    for (size_t i = 0; i < list->count; ++i) {
        orvik_client &client = list->clients[i];
        char name[32];
        snprintf(name, sizeof name, "%d/comm", client.pid);
        unique_fd file(openat(proc, name, O_RDONLY | O_CLOEXEC));
        ssize_t got = file ? read(file.get(), reader->text, sizeof client.name - 1) : -1;
        if (got < 0)
            got = 0;
        while (got > 0 && reader->text[got - 1] == '\n')
            --got;
        memcpy(client.name, reader->text, static_cast<size_t>(got));
        client.name[got] = '\0';
        // The kernel cuts a name at 15 bytes, also inside a character.
        orvik_utf8_make_valid(client.name);
        // After the name: a process that replaced the one read before
        // between the two has another start time.
        const uint64_t before = reader->client_starts[i];
        if (before != 0 && start_time(proc, client.pid, reader->text, sizeof reader->text) != before)
            continue;
        if (kept != i) {
            list->clients[kept] = client;
            reader->latest[kept] = reader->latest[i];
            reader->client_starts[kept] = before;
        }
        ++kept;
    }
    list->count = kept;
}

}  // namespace

void orvik_clients_read(orvik_clients *reader, const char *pci_address, orvik_client_list *list)
{
    list->count = 0;
    list->truncated = 0;
    list->classes = 0;
    list->hidden = 0;
    list->sleeping = 0;
    char path[PATH_SIZE];
    unique_fd proc;
    if (orvik_sys_path(path, sizeof path, "/proc"))
        proc.reset(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) {
        list->state = open_state(errno);
        return;
    }
    list->state = ORVIK_STATE_VALID;

    bool full = false;
    const size_t pid_count = list_numbers(reader, proc.get(), reader->pids, MAX_PROCESSES, &full);
    if (full)
        list->truncated = 1;

    scan s{reader, pci_address ? pci_address : "", list, proc.get(), RECHECK_BUDGET};
    const int now = reader->current, next = 1 - now;
    const process *known = reader->processes[now];
    const size_t known_count = reader->process_count[now];
    reader->process_count[next] = 0;

    // Known processes are looked at whole in turn, from recheck_from on,
    // until the budget is spent; then the turn wraps around.
    int32_t recheck_next = 0;
    bool rechecking = true;
    size_t k = 0;
    for (size_t i = 0; i < pid_count; ++i) {
        const int32_t pid = reader->pids[i];
        while (k < known_count && known[k].pid < pid)
            ++k;
        const process *old = k < known_count && known[k].pid == pid ? &known[k] : nullptr;
        // A pid given anew to another process since the last reading: the
        // descriptors known under it are not this process's.
        if (old && old->start != 0 && process_start(s, pid) != old->start)
            old = nullptr;
        look how = look::whole;
        if (old) {
            how = old->drm || old->age < YOUNG_READINGS ? look::listed : look::known;
            if (rechecking && pid >= reader->recheck_from) {
                if (s.recheck_left > 0) {
                    how = look::whole;
                    s.recheck_left -= std::min<size_t>(s.recheck_left, std::max<uint32_t>(old->count, 1));
                    recheck_next = pid + 1;
                } else {
                    rechecking = false;
                }
            }
        }
        scan_process(s, pid, old, old ? reader->descriptors[now] + old->first : nullptr, how);
    }
    reader->recheck_from = rechecking ? 0 : recheck_next;
    reader->current = next;

    read_names(reader, proc.get(), list);
    memcpy(reader->previous, reader->latest, list->count * sizeof(counters));
    reader->previous_count = list->count;
}
