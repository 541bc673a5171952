// Small owners for the C resources the core and the service handle, and the
// name rules (PCI address, DRM card) that every program applies alike.
#pragma once

#include <glob.h>
#include <string.h>
#include <unistd.h>

#include <utility>

namespace orvik {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A glob_t that is released when it leaves scope. run() returns glob's status.
class glob_result {
public:
    glob_result() = default;
    glob_result(const glob_result &) = delete;
    glob_result &operator=(const glob_result &) = delete;
    ~glob_result()
    {
        if (ran_)
            globfree(&result_);
    }

    int run(const char *pattern, int flags = 0)
    {
        if (ran_)
            globfree(&result_);
        ran_ = true;
        return glob(pattern, flags, nullptr, &result_);
    }
    size_t size() const { return ran_ ? result_.gl_pathc : 0; }
    const char *operator[](size_t index) const { return result_.gl_pathv[index]; }

private:
    glob_t result_{};
    bool ran_ = false;
};

// Last component of a path (after the last '/').
inline const char *base_name(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/')
            last = p + 1;
    return last;
}

// The strict PCI address rule of the command lines and requests: exactly 12
// characters DDDD:BB:SS.F, lower-case hexadecimal digits, device 00 to 1f,
// function 0 to 7.
inline bool pci_address_valid(const char *text)
{
    if (!text)
        return false;
    for (int i = 0; i < 12; ++i) {
        const char c = text[i];
        bool ok;
        switch (i) {
        case 4:
        case 7:
            ok = c == ':';
            break;
        case 8:
            ok = c == '0' || c == '1';
            break;
        case 10:
            ok = c == '.';
            break;
        case 11:
            ok = c >= '0' && c <= '7';
            break;
        default:
            ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            break;
        }
        if (!ok)
            return false;
    }
    return text[12] == '\0';
}

// A DRM card's name in /sys/class/drm: "card" and digits only, not one of
// its connectors ("card0-DP-1").
inline bool drm_card_name(const char *name)
{
    if (!name || strncmp(name, "card", 4) != 0 || name[4] == '\0')
        return false;
    for (const char *p = name + 4; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

}  // namespace orvik
