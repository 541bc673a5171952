/*
 * Writes executable shell scripts into a fresh temporary directory and hands their paths to the
 * control client. Test and script then talk through files there: the script leaves its arguments
 * and process id, and the test creates a release file to let it go on. No pkexec script exists
 * until pkexec_body or pkexec_script is called.
 */
#include "stand_in.h"

#include "orvik_control_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

void write_script(const std::string &path, const std::string &content)
{
    std::ofstream(path) << content;
    chmod(path.c_str(), 0755);
}

}  // namespace

// On failure dir_ stays empty, which tells the destructor there is nothing to remove.
StandIns::StandIns()
{
    GError *error = nullptr;
    char *dir = g_dir_make_tmp("orvik-control-XXXXXX", &error);
    if (!dir) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return;
    }
    dir_ = dir;
    g_free(dir);
    chmod(dir_.c_str(), 0755);
    write_service();
}

void StandIns::write_service() const
{
    write_script(service(), "#!/bin/sh\nexit 99\n");
}

StandIns::~StandIns()
{
    orvik_client_set_programs_for_testing(nullptr, nullptr);
    if (!dir_.empty()) {
        // Quoted so that the shell passes the path to rm as one word.
        g_autofree char *quoted = g_shell_quote(dir_.c_str());
        g_autofree char *command = g_strdup_printf("rm -rf %s", quoted);
        if (system(command) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }
}

// printf repeats its format for each argument, and the pid file appears only after args is
// complete.
void StandIns::pkexec_body(const std::string &body) const
{
    pkexec_script("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir_ + "/args'\necho $$ > '" + pid_file() + "'\n" + body +
                  "\n");
}

void StandIns::pkexec_script(const std::string &script) const
{
    write_script(pkexec(), script);
    orvik_client_set_programs_for_testing(pkexec().c_str(), service().c_str());
}

std::string StandIns::args() const
{
    std::ifstream in(dir_ + "/args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Removing the release file makes the next wait block again.
void StandIns::clear_args() const
{
    unlink((dir_ + "/args").c_str());
    unlink(pid_file().c_str());
    unlink((dir_ + "/release").c_str());
}

std::string StandIns::wait_for_release() const
{
    return "while [ ! -e '" + dir_ + "/release' ]; do sleep 0.02; done";
}

void StandIns::release() const
{
    std::ofstream(dir_ + "/release") << "";
}

bool wait_for_idle_client()
{
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (orvik_client_is_busy()) {
        if (g_get_monotonic_time() > end)
            return false;
        // Iterating without blocking keeps the deadline checked even when no event arrives.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return true;
}
