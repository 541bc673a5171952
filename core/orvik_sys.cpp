#include "orvik_sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int real_ioctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

int real_perf_event_open(void *attr, pid_t pid, int cpu, int group_fd, unsigned long flags)
{
    return static_cast<int>(syscall(SYS_perf_event_open, attr, pid, cpu, group_fd, flags));
}

int real_perf_ioctl(int fd, unsigned long request, unsigned long argument)
{
    return ioctl(fd, request, argument);
}

int real_fs_magic(int fd, unsigned long *magic)
{
    struct statfs info;
    if (fstatfs(fd, &info) != 0)
        return -1;
    *magic = static_cast<unsigned long>(info.f_type);
    return 0;
}

// The root prefix, without a trailing '/'. A prefix that does not fit
// leaves no room for any path, so every path built below it fails.
char root[4096];
size_t root_length;
bool root_fits = true;

}  // namespace

const orvik_sys_ops orvik_sys_default = {
    real_ioctl,
    real_perf_event_open,
    read,
    real_perf_ioctl,
    real_fs_magic,
    clock_gettime,
    read,
};

orvik_sys_ops orvik_sys = orvik_sys_default;

const char *orvik_sys_root()
{
    return root;
}

void orvik_sys_set_root(const char *prefix)
{
    size_t length = prefix ? strlen(prefix) : 0;
    while (length > 0 && prefix[length - 1] == '/')
        --length;
    root_fits = length < sizeof root;
    root_length = root_fits ? length : 0;
    if (root_length > 0)
        memcpy(root, prefix, root_length);
    root[root_length] = '\0';
}

bool orvik_sys_path(char *out, size_t size, const char *format, ...)
{
    if (!out || size == 0)
        return false;
    size_t used = root_length;
    if (!root_fits || used >= size) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, root, used);
    va_list args;
    va_start(args, format);
    int written = vsnprintf(out + used, size - used, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= size - used) {
        out[0] = '\0';
        return false;
    }
    return true;
}

const char *orvik_sys_strip(const char *path)
{
    if (!path)
        return path;
    if (root_length > 0 && strncmp(path, root, root_length) == 0 && path[root_length] == '/')
        return path + root_length;
    return path;
}

int orvik_sys_open_attribute(int directory, const char *name)
{
    int fd = openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}
