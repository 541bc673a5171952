#include "orvik_control_service.h"

int main(int argc, char **argv)
{
    return orvik_control_service_main(argc, argv);
}
