// A stand-in for /usr/bin/pkcheck in the helper's tests. The helper gives
// pkcheck a fixed environment, so the answer is chosen by the program's own
// name (tests link this binary under these names):
//
//   grant 0, refuse 1, challenge 2, dismiss 3, usage 126, error 127,
//   killed   ends by SIGKILL,
//   hang     never answers (a system bus that accepts and never replies),
//   stopped  stops itself with SIGSTOP (a user stopping pkcheck),
//   parent   2 when asked about the process that ran it (the helper), 0
//            when asked about any other (the helper's parent).
//
// Every run appends what it was given to <argv0>.record: a "run" line, its
// arguments, its environment, its open descriptors and where they lead, and
// its capability sets, blocked and ignored signals as /proc/self/status
// shows them.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::vector<std::string> open_descriptors()
{
    std::vector<std::string> lines;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return lines;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own)
            continue;
        char target[256] = "";
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0)
            target[length] = '\0';
        lines.push_back(std::string("fd ") + entry->d_name + " " + target);
    }
    closedir(dir);
    return lines;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything else opens a descriptor.
    const std::vector<std::string> descriptors = open_descriptors();
    const char *name = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];

    const std::string record = std::string(argv[0]) + ".record";
    if (FILE *file = fopen(record.c_str(), "a")) {
        fputs("run\n", file);
        fprintf(file, "pid %ld\n", static_cast<long>(getpid()));
        for (int i = 1; i < argc; ++i)
            fprintf(file, "arg %s\n", argv[i]);
        for (char **entry = environ; *entry; ++entry)
            fprintf(file, "env %s\n", *entry);
        for (const std::string &line : descriptors)
            fprintf(file, "%s\n", line.c_str());
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cap", 0) == 0 || line.rfind("SigBlk", 0) == 0 || line.rfind("SigIgn", 0) == 0)
                fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }

    const std::string scenario = name;
    if (scenario == "grant")
        return 0;
    if (scenario == "refuse")
        return 1;
    if (scenario == "challenge")
        return 2;
    if (scenario == "dismiss")
        return 3;
    if (scenario == "usage")
        return 126;
    if (scenario == "killed")
        raise(SIGKILL);
    if (scenario == "stopped")
        raise(SIGSTOP);
    if (scenario == "hang" || scenario == "stopped")
        for (;;)
            pause();
    if (scenario == "parent") {
        // argv: --action-id ACTION --process PID,START,UID
        const long pid = argc == 5 ? atol(argv[4]) : 0;
        return pid == static_cast<long>(getppid()) ? 2 : 0;
    }
    return 127;
}
