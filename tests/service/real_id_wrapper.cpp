// Test-only wrapper: runs a program as root with exactly one of its four
// ids (real or effective user or group id) changed to nobody, so that the
// service's privilege check can be shown to look at each of them; or, with
// "userns", as root of a child user namespace whose maps real root wrote
// "0 0 4294967295", the text of the first namespace's maps.
//   real_id_wrapper ruid|euid|rgid|egid|userns PROGRAM [ARGS...]
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool write_map(pid_t child, const char *name)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(child), name);
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char map[] = "0 0 4294967295\n";
    const bool written = write(fd, map, sizeof map - 1) == static_cast<ssize_t>(sizeof map - 1);
    return close(fd) == 0 && written;
}

// The child enters a new user namespace and waits; the parent, still in
// the first namespace, writes the maps, lets the child run the program and
// passes on its exit status.
int run_in_child_namespace(char **program)
{
    int entered[2], mapped[2];
    if (pipe2(entered, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
        perror("pipe2");
        return 121;
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 121;
    }
    char byte = 0;
    if (child == 0) {
        close(entered[0]);
        close(mapped[1]);
        if (unshare(CLONE_NEWUSER) != 0) {
            perror("unshare");
            _exit(121);
        }
        if (write(entered[1], "u", 1) != 1 || read(mapped[0], &byte, 1) != 1)
            _exit(121);
        execv(program[0], program);
        perror("execv");
        _exit(122);
    }
    close(entered[1]);
    close(mapped[0]);
    if (read(entered[0], &byte, 1) != 1 || !write_map(child, "uid_map") || !write_map(child, "gid_map")) {
        perror("user namespace maps");
        return 121;
    }
    if (write(mapped[1], "m", 1) != 1)
        return 121;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return 121;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s ruid|euid|rgid|egid|userns PROGRAM [ARGS...]\n", argv[0]);
        return 120;
    }
    if (strcmp(argv[1], "userns") == 0)
        return run_in_child_namespace(argv + 2);
    const uid_t nobody = 65534;
    int result;
    // Group ids first: changing them needs the effective root user id.
    if (strcmp(argv[1], "ruid") == 0)
        result = setresuid(nobody, 0, 0);
    else if (strcmp(argv[1], "euid") == 0)
        result = setresuid(0, nobody, 0);
    else if (strcmp(argv[1], "rgid") == 0)
        result = setresgid(nobody, 0, 0);
    else if (strcmp(argv[1], "egid") == 0)
        result = setresgid(0, nobody, 0);
    else
        return 120;
    if (result != 0) {
        perror("setres[ug]id");
        return 121;
    }
    execv(argv[2], argv + 2);
    perror("execv");
    return 122;
}
