// orvik-monitor-helper as installed (the pkcheck of the system, asked
// about the helper's own process only), except that
// it asks polkit again every 2 s instead of every minute, so that the
// system test sees a withdrawn answer end the stream without waiting a
// minute. Never installed.
#include "orvik_monitor_helper.h"

namespace {

orvik_helper_authorization installed_check(pid_t helper, pid_t)
{
    return orvik_helper_polkit_check_for("/usr/bin/pkcheck", helper);
}

}  // namespace

int main(int argc, char **argv)
{
    return orvik_helper_run_rechecked(argc, argv, orvik_backend_get, installed_check, 2000);
}
