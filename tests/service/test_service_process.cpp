// orvik-control-service as a real process: exit status and the exact texts
// on standard output and standard error for every form of command line, as
// an ordinary user, with half a root identity, and as root.
//
// Usage: test_service_process SERVICE REAL_ID_WRAPPER [gtest options]
// Runs with the caller's identity (it does not drop root): the rows that
// need root are skipped for an ordinary user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string service_path;
std::string wrapper_path;

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs args and collects both streams; with stdout_file, standard output
// goes to that file instead (and outcome.out stays empty).
Outcome run(const std::vector<std::string> &args, const char *stdout_file = nullptr)
{
    Outcome outcome;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_file)
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return outcome;
    }
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::vector<std::string> service(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {service_path};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The service as an ordinary user (nobody); only root can arrange that.
std::vector<std::string> as_nobody(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    for (const std::string &arg : service(args))
        all.push_back(arg);
    return all;
}

std::string describe(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &arg : args)
        text += "'" + arg + "' ";
    return text;
}

bool root()
{
    return geteuid() == 0;
}

const char *const PCI = "0000:03:00.0";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct Row {
    std::vector<std::string> args;
    const char *error;  // nullptr: a valid request
};

const Row rows[] = {
    // the number of arguments selects the form
    {{}, "INVALID_ARGUMENTS"},
    {{""}, "INVALID_ARGUMENTS"},
    {{"--VERSION"}, "INVALID_ARGUMENTS"},
    {{"--version", "x"}, "INVALID_ARGUMENTS"},
    {{"--help", "--version"}, "INVALID_ARGUMENTS"},
    {{"--set-frequency"}, "INVALID_ARGUMENTS"},
    {{"--set-frequency", PCI, "300"}, "INVALID_ARGUMENTS"},
    {{"--set-frequency", PCI, "300", "2450", "x"}, "INVALID_ARGUMENTS"},
    {{"--set-profile", PCI}, "INVALID_ARGUMENTS"},
    {{"--set-profile", PCI, "base", "x"}, "INVALID_ARGUMENTS"},
    {{"--set-profile", PCI, "300", "2450"}, "INVALID_ARGUMENTS"},
    {{"--set-frequency", PCI, "base"}, "INVALID_ARGUMENTS"},
    {{"--set-frequency=1", PCI, "300", "2450"}, "INVALID_ARGUMENTS"},
    {{"x", "y", "z", "w"}, "INVALID_ARGUMENTS"},
    // the strict address
    {{"--set-frequency", "0000:0A:00.0", "300", "2450"}, "INVALID_PCI"},
    {{"--set-frequency", "0000:03:20.0", "300", "2450"}, "INVALID_PCI"},
    {{"--set-frequency", "0000:03:00.8", "300", "2450"}, "INVALID_PCI"},
    {{"--set-frequency", "0000:03:00.0 ", "300", "2450"}, "INVALID_PCI"},
    {{"--set-frequency", "0000:03:00", "300", "2450"}, "INVALID_PCI"},
    {{"--set-frequency", "", "300", "2450"}, "INVALID_PCI"},
    {{"--set-profile", "0000:03:1f.8", "base"}, "INVALID_PCI"},
    {{"--set-profile", "../../../x/", "base"}, "INVALID_PCI"},
    // address before numbers
    {{"--set-frequency", "0000:03:00.8", "0", "x"}, "INVALID_PCI"},
    // numbers
    {{"--set-frequency", PCI, "0", "2450"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "0", "0"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "900", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "300", ""}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "+300", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "300 ", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, " 300", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "-1", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "0x12c", "600"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "300", "4294967296"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "300", "99999999999999999999"}, "INVALID_FREQUENCY"},
    {{"--set-frequency", PCI, "0300", "0300"}, nullptr},
    {{"--set-frequency", PCI, "300", "2450"}, nullptr},
    {{"--set-frequency", PCI, "1", "4294967295"}, nullptr},
    {{"--set-frequency", PCI, "4294967295", "4294967295"}, nullptr},
    {{"--set-frequency", "0000:00:02.0", "300", "2450"}, nullptr},
    // profile names
    {{"--set-profile", PCI, "Base"}, "INVALID_PROFILE"},
    {{"--set-profile", PCI, "power-saving"}, "INVALID_PROFILE"},
    {{"--set-profile", PCI, ""}, "INVALID_PROFILE"},
    {{"--set-profile", PCI, "base "}, "INVALID_PROFILE"},
    {{"--set-profile", PCI, "performance"}, "INVALID_PROFILE"},
    {{"--set-profile", PCI, "base"}, nullptr},
    {{"--set-profile", PCI, "power_saving"}, nullptr},
};

void expect_error(const Outcome &outcome, int status, const std::string &code, const std::string &label)
{
    EXPECT_EQ(outcome.status, status) << label;
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(outcome.err, "ERROR " + code + "\n") << label;
}

TEST(ServiceProcess, VersionAndHelp)
{
    Outcome version = run(service({"--version"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvik-control-service protocol=1 development\n");
    EXPECT_EQ(version.err, "");

    Outcome help = run(service({"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "Usage:\n"
                        "  --set-frequency PCI MIN MAX\n"
                        "  --set-profile PCI PROFILE\n"
                        "Hardware writes are disabled.\n");
    EXPECT_EQ(help.err, "");
}

// An answer that standard output cannot take is not a success.
TEST(ServiceProcess, VersionAndHelpIntoAFullDevice)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    for (const char *argument : {"--version", "--help"}) {
        const Outcome outcome = run(service({argument}), "/dev/full");
        EXPECT_EQ(outcome.status, 1) << argument;
        EXPECT_EQ(outcome.err, "") << argument;
    }
}

// A reader that is gone before the answer: the failed write is reported by
// the exit status, the program is not ended by SIGPIPE.
TEST(ServiceProcess, VersionAndHelpIntoAClosedPipe)
{
    for (const char *argument : {"--version", "--help"}) {
        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        close(pipe_fds[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        const std::vector<std::string> args = service({argument});
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << argument << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1) << argument;
    }
}

// Root in a user namespace of its own, or root without its capabilities,
// is not the administrator: the request is refused before hardening, as
// for an ordinary user.
TEST(ServiceProcess, RootWithoutItsPowers)
{
    if (!root())
        GTEST_SKIP() << "needs root";
    struct Case {
        const char *what;
        std::vector<std::string> prefix;
    };
    const Case cases[] = {
        {"root of a new user namespace", {"/usr/bin/unshare", "--user", "--map-root-user", "--"}},
        // Maps written by real root read "0 0 4294967295", as the first
        // namespace's do: still not the system's root.
        {"root of a child user namespace with the whole id range mapped", {wrapper_path, "userns"}},
        {"root without any capability", {"/usr/sbin/capsh", "--drop=all", "--", "-c", "exec \"$0\" \"$@\""}},
        {"root without CAP_DAC_OVERRIDE", {"/usr/sbin/capsh", "--drop=cap_dac_override", "--", "-c", "exec \"$0\" \"$@\""}},
    };
    for (const Case &c : cases) {
        if (access(c.prefix[0].c_str(), X_OK) != 0) {
            ADD_FAILURE() << c.prefix[0] << " is missing (scripts/deps test installs it)";
            continue;
        }
        // The wrapper itself must run here, or the row proves nothing.
        std::vector<std::string> probe = c.prefix;
        probe.push_back("/usr/bin/id");
        probe.push_back("-u");
        const Outcome id = run(probe);
        if (id.status != 0) {
            ADD_FAILURE() << c.what << ": cannot run here: " << id.err;
            continue;
        }
        EXPECT_EQ(id.out, "0\n") << c.what;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--set-frequency", PCI, "300", "2450"},
              std::vector<std::string>{"--set-profile", PCI, "base"}}) {
            std::vector<std::string> command = c.prefix;
            for (const std::string &arg : service(args))
                command.push_back(arg);
            expect_error(run(command), 3, "PRIVILEGE_REQUIRED", std::string(c.what) + " " + describe(args));
        }
    }
}

// Root of a user and mount namespace of its own that kept a descriptor on
// the first user namespace's file and bound it over its own
// /proc/PID/ns/user (on a tmpfs over /proc/PID/ns; /proc stays procfs)
// before it execs the service: the path now reads as the first namespace,
// the process is not in it, and the service says so.
TEST(ServiceProcess, ForgedNamespaceFileLendsNothing)
{
    if (!root())
        GTEST_SKIP() << "needs root";
    const std::string outer = "inner=$1; shift; exec 3</proc/self/ns/user; "
                              "exec /usr/bin/unshare --user --map-root-user --mount -- /bin/sh -c \"$inner\" sh \"$@\"";
    const std::string inner = "mount -t tmpfs none /proc/$$/ns && : > /proc/$$/ns/user && "
                              "mount --bind /proc/self/fd/3 /proc/$$/ns/user && exec \"$@\"";
    const auto forged = [&](const std::vector<std::string> &command) {
        std::vector<std::string> all = {"/bin/sh", "-c", outer, "sh", inner};
        all.insert(all.end(), command.begin(), command.end());
        return all;
    };
    // The forgery must hold here, or the row proves nothing: root by id,
    // and the path names the first namespace.
    const Outcome id = run(forged({"/usr/bin/id", "-u"}));
    ASSERT_EQ(id.status, 0) << id.err;
    ASSERT_EQ(id.out, "0\n");
    const Outcome inode = run(forged({"/usr/bin/stat", "-L", "-c", "%i", "/proc/self/ns/user"}));
    ASSERT_EQ(inode.status, 0) << inode.err;
    ASSERT_EQ(inode.out, "4026531837\n") << "the path names the first user namespace";
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--set-frequency", PCI, "300", "2450"},
                                                 std::vector<std::string>{"--set-profile", PCI, "base"}})
        expect_error(run(forged(service(args))), 3, "PRIVILEGE_REQUIRED", describe(args));
}

TEST(ServiceProcess, CallerIdentity)
{
    // Malformed requests get status 2 whoever asks; valid ones need root.
    for (const Row &row : rows) {
        const std::string label = describe(row.args);
        const Outcome outcome = run(service(row.args));
        if (row.error)
            expect_error(outcome, 2, row.error, label);
        else if (root())
            expect_error(outcome, 5, "WRITE_DISABLED", label);
        else
            expect_error(outcome, 3, "PRIVILEGE_REQUIRED", label);
    }
}

TEST(ServiceProcess, OrdinaryUser)
{
    if (!root())
        GTEST_SKIP() << "needs root to start the service as nobody";
    for (const Row &row : rows) {
        const std::string label = describe(row.args);
        const Outcome outcome = run(as_nobody(row.args));
        if (row.error)
            expect_error(outcome, 2, row.error, label);
        else
            expect_error(outcome, 3, "PRIVILEGE_REQUIRED", label);
    }
}

TEST(ServiceProcess, PartialRootIdentity)
{
    if (!root())
        GTEST_SKIP() << "needs root to arrange a partial root identity";
    // real uid, effective uid, real gid, effective gid: each alone non-zero
    for (const char *which : {"ruid", "euid", "rgid", "egid"}) {
        if (strcmp(which, "euid") == 0 && sanitized) {
            // Under AddressSanitizer the leak checker of a process with an
            // ordinary effective user cannot read its options or stop
            // itself at exit and adds its own lines; the plain build
            // covers this row.
            continue;
        }
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"--set-frequency", PCI, "300", "2450"},
              std::vector<std::string>{"--set-profile", PCI, "base"}}) {
            std::vector<std::string> command = {wrapper_path, which};
            for (const std::string &arg : service(args))
                command.push_back(arg);
            expect_error(run(command), 3, "PRIVILEGE_REQUIRED", std::string(which) + " " + describe(args));
        }
        // the request is still checked first
        std::vector<std::string> command = {wrapper_path, which};
        for (const std::string &arg : service({"--set-profile", PCI, "Base"}))
            command.push_back(arg);
        expect_error(run(command), 2, "INVALID_PROFILE", which);
    }
    // the wrapper really keeps effective root
    const Outcome id = run({wrapper_path, "ruid", "/usr/bin/id", "-u"});
    EXPECT_EQ(id.out, "0\n");
    const Outcome real = run({wrapper_path, "ruid", "/usr/bin/id", "-ru"});
    EXPECT_EQ(real.out, "65534\n");
}

TEST(ServiceProcess, RootRunHardensAndOpensNothingForWriting)
{
    if (!root())
        GTEST_SKIP() << "needs root";
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    char log_path[] = "/tmp/orvik-service-strace-XXXXXX";
    const int log_fd = mkstemp(log_path);
    ASSERT_GE(log_fd, 0);
    close(log_fd);

    for (const std::vector<std::string> &args : {std::vector<std::string>{"--set-frequency", PCI, "300", "2450"},
                                                 std::vector<std::string>{"--set-profile", PCI, "power_saving"}}) {
        std::vector<std::string> command = {
            "/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat,umask,prlimit64,setrlimit,prctl,chdir",
            "-o", log_path};
        for (const std::string &arg : service(args))
            command.push_back(arg);
        const Outcome outcome = run(command);
        if (outcome.status != 5 && outcome.err.find("ptrace") != std::string::npos) {
            unlink(log_path);
            GTEST_SKIP() << "ptrace is not permitted here: " << outcome.err;
        }
        expect_error(outcome, 5, "WRITE_DISABLED", describe(args));

        std::ifstream log(log_path);
        std::string line;
        int opens = 0;
        // the hardening steps, each succeeding, in this order
        const char *const hardening[] = {"umask(077)", "RLIMIT_CORE, {rlim_cur=0, rlim_max=0}, NULL) = 0",
                                         "prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE) = 0",
                                         "prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) = 0", "chdir(\"/\") = 0"};
        size_t hardening_seen = 0;
        while (std::getline(log, line)) {
            if (hardening_seen < std::size(hardening)) {
                std::string squeezed;  // strace pads the result column
                for (char c : line)
                    if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' '))
                        squeezed += c;
                if (squeezed.find(hardening[hardening_seen]) != std::string::npos)
                    ++hardening_seen;
            }
            if (line.find("open") == std::string::npos)
                continue;
            ++opens;
            EXPECT_EQ(line.find("\"/sys"), std::string::npos) << line;
            EXPECT_EQ(line.find("\"/dev/dri"), std::string::npos) << line;
            for (const char *flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
                EXPECT_EQ(line.find(flag), std::string::npos) << line;
        }
        EXPECT_GT(opens, 0) << "the trace saw no open at all";
        EXPECT_EQ(hardening_seen, std::size(hardening))
            << "hardening step missing or out of order: " << hardening[std::min(hardening_seen, std::size(hardening) - 1)];
    }
    unlink(log_path);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s SERVICE REAL_ID_WRAPPER\n", argv[0]);
        return 2;
    }
    service_path = argv[1];
    wrapper_path = argv[2];
    if (sanitized) {
        // The leak checker stops its process through ptrace at exit, which
        // fails under strace and would add its own lines to standard error.
        std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (options.empty() ? options : options + ":").append("detect_leaks=0").c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
