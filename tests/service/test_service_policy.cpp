// The polkit policy that authorizes running the control service: the action,
// administrator authentication in every session state, and the program path
// that pkexec must find. Validated against polkit's document type when
// xmllint and the DTD are installed.
#include "orvik_config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string policy_path;

std::string policy()
{
    std::ifstream in(policy_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServicePolicy, ControlAction)
{
    const std::string text = policy();
    ASSERT_FALSE(text.empty()) << policy_path;
    EXPECT_NE(text.find("<action id=\"org.orvik.control\">"), std::string::npos);
    for (const char *state : {"allow_any", "allow_inactive", "allow_active"}) {
        const std::regex rule(std::string("<") + state + ">\\s*auth_admin\\s*</" + state + ">");
        EXPECT_TRUE(std::regex_search(text, rule)) << state;
    }
    const std::string exec_path = std::string("<annotate key=\"org.freedesktop.policykit.exec.path\">") +
                                  ORVIK_LIBEXECDIR + "/orvik-control-service</annotate>";
    EXPECT_NE(text.find(exec_path), std::string::npos);
    // one action per file: the monitoring action lives in its own policy
    EXPECT_EQ(text.find("<action", text.find("<action") + 1), std::string::npos);
}

TEST(ServicePolicy, ValidDocument)
{
    const char *dtd = "/usr/share/polkit-1/policyconfig-1.dtd";
    if (access("/usr/bin/xmllint", X_OK) != 0 || access(dtd, R_OK) != 0)
        GTEST_SKIP() << "xmllint or polkit's policyconfig DTD is not installed";
    const std::string command =
        std::string("/usr/bin/xmllint --noout --nonet --dtdvalid ") + dtd + " '" + policy_path + "'";
    const int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2)
        return 2;
    policy_path = argv[1];
    return RUN_ALL_TESTS();
}
