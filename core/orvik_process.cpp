#include "orvik_process.h"

#include "orvik_read.h"
#include "orvik_sys.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

bool orvik_stat_start_time(const char *stat, char *out, size_t size)
{
    // The command name is in parentheses and may itself hold ")" and blanks:
    // only the last ")" ends it.
    const char *end = strrchr(stat, ')');
    if (!end || end[1] != ' ' || size == 0)
        return false;
    // Counting from the state field (field 3) as piece 0, the start time
    // (field 22) is piece 19. Fields are separated by single blanks.
    const char *piece = end + 2;
    for (int index = 0; index < 19; ++index) {
        piece = strchr(piece, ' ');
        if (!piece)
            return false;
        ++piece;
    }
    // Reaching piece 19 means there are more than 19 pieces. A start time
    // that ends the text would carry the line feed; it is not part of it.
    const size_t length = strcspn(piece, " \n");
    if (length + 1 > size)
        return false;
    memcpy(out, piece, length);
    out[length] = '\0';
    return true;
}

namespace {

bool subject(const char *entry, pid_t pid, uid_t uid, char *out, size_t size)
{
    char path[64];
    // 52 numbers and a command name of at most 64 bytes fit well.
    char stat[2048];
    char start[32];
    if (pid <= 0 || !orvik_sys_path(path, sizeof path, "/proc/%s/stat", entry) ||
        !orvik::read_text(path, stat, sizeof stat) || !orvik_stat_start_time(stat, start, sizeof start) ||
        start[0] == '\0' || strspn(start, "0123456789") != strlen(start))
        return false;
    const int length =
        snprintf(out, size, "%ld,%s,%lu", static_cast<long>(pid), start, static_cast<unsigned long>(uid));
    return length > 0 && static_cast<size_t>(length) < size;
}

}  // namespace

bool orvik_process_subject(pid_t pid, uid_t uid, char *out, size_t size)
{
    char entry[24];
    snprintf(entry, sizeof entry, "%ld", static_cast<long>(pid));
    return subject(entry, pid, uid, out, size);
}

bool orvik_own_subject(char *out, size_t size)
{
    return subject("self", getpid(), getuid(), out, size);
}

bool orvik_own_effective_capabilities(uint64_t *mask)
{
    char path[64];
    // About 1.5 KiB on current kernels; the capability lines come early.
    char status[8192];
    if (!orvik_sys_path(path, sizeof path, "/proc/self/status") || !orvik::read_text(path, status, sizeof status))
        return false;
    for (const char *line = status; *line;) {
        if (strncmp(line, "CapEff:", 7) == 0) {
            const char *digits = line + 7 + strspn(line + 7, " \t");
            const size_t length = strspn(digits, "0123456789abcdef");
            if (length == 0 || length > 16 || (digits[length] != '\n' && digits[length] != '\0'))
                return false;
            uint64_t value = 0;
            for (size_t i = 0; i < length; ++i)
                value = value << 4 | static_cast<uint64_t>(digits[i] <= '9' ? digits[i] - '0' : digits[i] - 'a' + 10);
            *mask = value;
            return true;
        }
        const char *end = strchr(line, '\n');
        if (!end)
            break;
        line = end + 1;
    }
    return false;
}

bool orvik_own_perfmon()
{
    constexpr uint64_t CAP_SYS_ADMIN_BIT = 1ULL << 21;
    constexpr uint64_t CAP_PERFMON_BIT = 1ULL << 38;
    uint64_t mask = 0;
    return orvik_own_effective_capabilities(&mask) && (mask & (CAP_SYS_ADMIN_BIT | CAP_PERFMON_BIT)) != 0;
}
