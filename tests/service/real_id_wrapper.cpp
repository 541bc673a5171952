// Test-only wrapper: runs a program as root with exactly one of its four
// ids (real or effective user or group id) changed to nobody, so that the
// service's privilege check can be shown to look at each of them.
//   real_id_wrapper ruid|euid|rgid|egid PROGRAM [ARGS...]
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s ruid|euid|rgid|egid PROGRAM [ARGS...]\n", argv[0]);
        return 120;
    }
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
