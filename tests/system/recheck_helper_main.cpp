// orvik-monitor-helper as installed (the pkcheck of the system, the
// installed orvik as the only parent that lends its answer), except that
// it asks polkit again every 2 s instead of every minute, so that the
// system test sees a withdrawn answer end the stream without waiting a
// minute. Never installed.
#include "orvik_config.h"
#include "orvik_monitor_helper.h"

namespace {

orvik_helper_authorization installed_check(pid_t helper, pid_t parent)
{
    return orvik_helper_polkit_check_for("/usr/bin/pkcheck", ORVIK_DESKTOP_PROGRAM, helper, parent);
}

}  // namespace

int main(int argc, char **argv)
{
    return orvik_helper_run_rechecked(argc, argv, orvik_backend_get, installed_check, 2000);
}
