#include "orvik_app.h"
#include "orvik_config.h"

int main(int argc, char **argv)
{
    return orvik_app_main(argc, argv, ORVIK_LOCALEDIR);
}
