// Trust checks of the helper's path over private copies of the installation
// tree. The checks want root as owner, so this test keeps root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "orvik_config.h"
#include "orvik_helper_client.h"
#include "orvik_install_paths.h"

#include <vector>

namespace {

// <root>/opt/orvik/libexec/orvik-monitor-helper, laid out as installed.
class Install {
public:
    Install()
    {
        GError *error = nullptr;
        char *dir = g_dir_make_tmp("orvik-trust-XXXXXX", &error);
        if (!dir) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        root = dir;
        g_free(dir);
        chmod(root.c_str(), 0755);
        for (const char *sub : {"/opt", "/opt/orvik", "/opt/orvik/libexec"})
            mkdir((root + sub).c_str(), 0755);
        helper = root + "/opt/orvik/libexec/orvik-monitor-helper";
        FILE *file = fopen(helper.c_str(), "w");
        if (file)
            fclose(file);
        chmod(helper.c_str(), 0755);
        chain_paths[0] = root;
        chain_paths[1] = root + "/opt";
        chain_paths[2] = root + "/opt/orvik";
        chain_paths[3] = root + "/opt/orvik/libexec";
    }
    ~Install()
    {
        std::string command = "rm -rf '" + root + "'";
        if (!root.empty() && system(command.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << root;
    }
    Install(const Install &) = delete;
    Install &operator=(const Install &) = delete;

    gboolean check(GError **error) const
    {
        const char *chain[] = {chain_paths[0].c_str(), chain_paths[1].c_str(), chain_paths[2].c_str(),
                               chain_paths[3].c_str()};
        return orvik::helper::check_trust(chain, 4, helper.c_str(), error);
    }

    std::string root;
    std::string helper;
    std::string chain_paths[4];
};

struct Case {
    const char *name;
    std::function<void(const Install &)> change;
    const char *failing;  // path below the root named in the error; null: trusted
    orvik_helper_failure failure;
};

void must(int result)
{
    ASSERT_EQ(result, 0) << strerror(errno);
}

const Case cases[] = {
    {"installed tree", [](const Install &) {}, nullptr, orvik_helper_failure::none},
    {"directory writable by its group", [](const Install &i) { must(chmod((i.root + "/opt/orvik").c_str(), 0775)); },
     "/opt/orvik", orvik_helper_failure::path_untrusted},
    {"directory writable by others", [](const Install &i) { must(chmod((i.root + "/opt").c_str(), 01777)); }, "/opt",
     orvik_helper_failure::path_untrusted},
    {"directory owned by another user",
     [](const Install &i) { must(chown((i.root + "/opt/orvik").c_str(), 65534, 0)); }, "/opt/orvik",
     orvik_helper_failure::path_untrusted},
    {"directory as a symbolic link",
     [](const Install &i) {
         std::string libexec = i.root + "/opt/orvik/libexec";
         must(rename(libexec.c_str(), (i.root + "/real-libexec").c_str()));
         must(symlink((i.root + "/real-libexec").c_str(), libexec.c_str()));
     },
     "/opt/orvik/libexec", orvik_helper_failure::path_untrusted},
    {"helper set-user-id", [](const Install &i) { must(chmod(i.helper.c_str(), 04755)); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper set-group-id", [](const Install &i) { must(chmod(i.helper.c_str(), 02755)); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper without owner execute", [](const Install &i) { must(chmod(i.helper.c_str(), 0655)); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper writable by its group", [](const Install &i) { must(chmod(i.helper.c_str(), 0775)); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper owned by another user", [](const Install &i) { must(chown(i.helper.c_str(), 65534, 65534)); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper as a symbolic link",
     [](const Install &i) {
         must(rename(i.helper.c_str(), (i.root + "/real-helper").c_str()));
         must(symlink((i.root + "/real-helper").c_str(), i.helper.c_str()));
     },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"helper is a directory",
     [](const Install &i) {
         must(unlink(i.helper.c_str()));
         must(mkdir(i.helper.c_str(), 0755));
     },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_untrusted},
    {"directory missing", [](const Install &i) { must(system(("rm -rf '" + i.root + "/opt/orvik'").c_str())); },
     "/opt/orvik", orvik_helper_failure::path_missing},
    {"helper missing", [](const Install &i) { must(unlink(i.helper.c_str())); },
     "/opt/orvik/libexec/orvik-monitor-helper", orvik_helper_failure::path_missing},
};

class HelperTrust : public testing::TestWithParam<Case> {};

TEST_P(HelperTrust, FirstFailingPathIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root-owned trees need root";
    const Case &c = GetParam();
    Install install;
    c.change(install);
    GError *error = nullptr;
    gboolean trusted = install.check(&error);
    if (!c.failing) {
        EXPECT_TRUE(trusted) << (error ? error->message : "");
        EXPECT_EQ(error, nullptr);
        return;
    }
    EXPECT_FALSE(trusted);
    ASSERT_NE(error, nullptr);
    // The kind as the code, the path alone as the message: no text to
    // read the kind back from.
    EXPECT_TRUE(g_error_matches(error, ORVIK_HELPER_ERROR, static_cast<int>(c.failure))) << error->code;
    EXPECT_EQ(error->message, install.root + c.failing);
    g_error_free(error);
}

INSTANTIATE_TEST_SUITE_P(Helper, HelperTrust, testing::ValuesIn(cases), [](const testing::TestParamInfo<Case> &param) {
    std::string name = param.param.name;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

// The installed programs and the directories whose ownership guards them
// come from the build's libexec directory.
TEST(InstallPaths, ProgramsAndTheirChainComeFromTheLibexecDirectory)
{
    EXPECT_STREQ(orvik_program_path(orvik_program::monitor_helper), ORVIK_LIBEXECDIR "/orvik-monitor-helper");
    EXPECT_STREQ(orvik_program_path(orvik_program::control_service), ORVIK_LIBEXECDIR "/orvik-control-service");

    // The build writes the directory as pkexec compares it: absolute, no
    // empty, "." or ".." component, no trailing slash.
    const std::string libexec = ORVIK_LIBEXECDIR;
    ASSERT_GT(libexec.size(), 1u);
    EXPECT_EQ(libexec[0], '/');
    EXPECT_NE(libexec.back(), '/');
    EXPECT_EQ(libexec.find("//"), std::string::npos);
    EXPECT_EQ(libexec.find("/./"), std::string::npos);
    EXPECT_EQ(libexec.find("/../"), std::string::npos);

    // "/", then one component more per entry, down to the directory itself.
    orvik_directory_chain chain;
    ASSERT_TRUE(orvik_libexec_chain(&chain));
    ASSERT_GE(chain.count, 2u);
    EXPECT_STREQ(chain.paths[0], "/");
    EXPECT_EQ(chain.paths[chain.count - 1], libexec);
    for (size_t i = 2; i < chain.count; ++i) {
        const std::string parent = chain.paths[i - 1], path = chain.paths[i];
        EXPECT_EQ(path.rfind('/'), parent.size()) << path;
        EXPECT_EQ(path.compare(0, parent.size(), parent), 0) << path;
    }
}

TEST(InstallPaths, ChainOfADirectory)
{
    using paths = std::vector<std::string>;
    const struct {
        const char *directory;
        bool ok;
        paths chain;
    } chains[] = {
        {"/", true, {"/"}},
        {"/usr", true, {"/", "/usr"}},
        {"//usr///lib/", true, {"/", "/usr", "/usr/lib"}},
        {"/a/b/c/d", true, {"/", "/a", "/a/b", "/a/b/c", "/a/b/c/d"}},
        {"relative/dir", false, {}},
        {"", false, {}},
        {"/opt/./orvik", false, {}},
        {"/opt/../etc", false, {}},
        {"/opt/..", false, {}},
        {"/opt/.hidden/..x", true, {"/", "/opt", "/opt/.hidden", "/opt/.hidden/..x"}},
        // More levels than a chain holds.
        {"/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16", false, {}},
        {"/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15", true,
         {"/", "/1", "/1/2", "/1/2/3", "/1/2/3/4", "/1/2/3/4/5", "/1/2/3/4/5/6", "/1/2/3/4/5/6/7",
          "/1/2/3/4/5/6/7/8", "/1/2/3/4/5/6/7/8/9", "/1/2/3/4/5/6/7/8/9/10", "/1/2/3/4/5/6/7/8/9/10/11",
          "/1/2/3/4/5/6/7/8/9/10/11/12", "/1/2/3/4/5/6/7/8/9/10/11/12/13", "/1/2/3/4/5/6/7/8/9/10/11/12/13/14",
          "/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15"}},
    };
    for (const auto &c : chains) {
        orvik_directory_chain chain;
        EXPECT_EQ(orvik_directory_chain_of(c.directory, &chain), c.ok) << c.directory;
        EXPECT_EQ(paths(chain.paths, chain.paths + chain.count), c.chain) << c.directory;
    }
    // A path longer than a chain entry may be.
    const std::string long_path = "/" + std::string(ORVIK_CHAIN_PATH_MAX, 'x');
    orvik_directory_chain chain;
    EXPECT_FALSE(orvik_directory_chain_of(long_path.c_str(), &chain));
    EXPECT_EQ(chain.count, 0u);
    EXPECT_FALSE(orvik_directory_chain_of(nullptr, &chain));
}

}  // namespace
