#include "orvik_monitor_helper.h"

int main(int argc, char **argv)
{
    return orvik_helper_run(argc, argv);
}
