#include "orvik_sys.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

std::string root;

}  // namespace

const orvik_sys_ops orvik_sys_default = {
    real_ioctl,
    real_perf_event_open,
    read,
    real_perf_ioctl,
    real_fs_magic,
    clock_gettime,
};

orvik_sys_ops orvik_sys = orvik_sys_default;

const char *orvik_sys_root()
{
    return root.c_str();
}

void orvik_sys_set_root(const char *prefix)
{
    root = prefix ? prefix : "";
    while (!root.empty() && root.back() == '/')
        root.pop_back();
}

bool orvik_sys_path(char *out, size_t size, const char *format, ...)
{
    if (!out || size == 0)
        return false;
    size_t used = root.size();
    if (used >= size) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, root.data(), used);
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
    if (!root.empty() && strncmp(path, root.c_str(), root.size()) == 0 && path[root.size()] == '/')
        return path + root.size();
    return path;
}
