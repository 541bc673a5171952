// Small owners for the C resources the core and the service handle.
#pragma once

#include <glob.h>
#include <unistd.h>

#include <cstdio>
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

struct file_closer {
    void operator()(FILE *file) const { fclose(file); }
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

}  // namespace orvik
