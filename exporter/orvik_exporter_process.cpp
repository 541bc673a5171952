#include "orvik_exporter_process.h"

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
    // statm: sizes in pages, the whole program first, then the resident part.
    if (orvik_sys_path(path, sizeof path, "/proc/self/statm")) {
        if (FILE *statm = fopen(path, "re")) {
            unsigned long long size = 0, resident = 0;
            const long page = sysconf(_SC_PAGESIZE);
            if (fscanf(statm, "%llu %llu", &size, &resident) == 2 && page > 0) {
                out->have_memory = true;
                out->virtual_bytes = size * static_cast<unsigned long long>(page);
                out->resident_bytes = resident * static_cast<unsigned long long>(page);
            }
            fclose(statm);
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
