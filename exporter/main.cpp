#include "orvik_exporter.h"

int main(int argc, char **argv)
{
    return orvik_exporter_run(argc, argv);
}
