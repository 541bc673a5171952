#include "orvik_app.h"

int main(int argc, char **argv)
{
    return orvik_app_main(argc, argv);
}
