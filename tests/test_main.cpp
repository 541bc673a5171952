// Test main for unit tests: permission cases need an ordinary user, so a
// run as root re-executes itself as nobody (the build tree must be readable
// for that user). ORVIK_TEST_KEEP_ROOT=1 keeps root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (geteuid() == 0 && !getenv("ORVIK_TEST_KEEP_ROOT") && access("/usr/bin/setpriv", X_OK) == 0) {
        std::vector<char *> args = {const_cast<char *>("/usr/bin/setpriv"), const_cast<char *>("--reuid=65534"),
                                    const_cast<char *>("--regid=65534"), const_cast<char *>("--clear-groups"),
                                    const_cast<char *>("--")};
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            self[length] = '\0';
            args.push_back(self);
            for (int i = 1; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            setenv("ORVIK_TEST_KEEP_ROOT", "1", 1);
            execv(args[0], args.data());
            perror("setpriv");
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
