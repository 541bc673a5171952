#include "orvik_exporter_process.h"

#include "orvik_number.h"
#include "orvik_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

void orvik_exporter_process_read(orvik_exporter_process *out, double start_time)
{
    if (!out)
        return;
    *out = orvik_exporter_process{};
    out->start_time = start_time;
    timespec cpu{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
        out->have_cpu = true;
        out->cpu_seconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        out->have_max_fds = true;
        out->max_fds = files.rlim_cur;
    }
    char path[4096];
    // statm: sizes in pages, the whole program first, then the resident
    // part, separated by one blank; read in one piece, without a stdio
    // stream and its buffer at every scrape.
    char statm[128] = {};
    const long page = sysconf(_SC_PAGESIZE);
    ssize_t got = -1;
    if (orvik_sys_path(path, sizeof path, "/proc/self/statm")) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            got = read(fd, statm, sizeof statm - 1);
            close(fd);
        }
    }
    if (got > 0 && page > 0) {
        uint64_t size = 0, resident = 0;
        const size_t first = orvik_read_decimal(statm, UINT64_MAX / static_cast<uint64_t>(page), &size);
        if (first > 0 && statm[first] == ' ' &&
            orvik_read_decimal(statm + first + 1, UINT64_MAX / static_cast<uint64_t>(page), &resident) > 0) {
            out->have_memory = true;
            out->virtual_bytes = size * static_cast<uint64_t>(page);
            out->resident_bytes = resident * static_cast<uint64_t>(page);
        }
    }
    if (orvik_sys_path(path, sizeof path, "/proc/self/fd")) {
        if (DIR *fds = opendir(path)) {
            uint64_t count = 0;
            while (const dirent *entry = readdir(fds))
                if (entry->d_name[0] != '.')
                    ++count;
            // Without the directory's own descriptor.
            out->open_fds = count > 0 ? count - 1 : 0;
            out->have_fds = true;
            closedir(fds);
        }
    }
}
