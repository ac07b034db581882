// aoutload: load big-endian a.out executables into the target board.
#include "aout.h"
#include "hwports.h"

int main(int argc, char** argv)
{
    LoaderState state;
    HwPorts ports;
    return loader_run(AOUT_PROGRAM, state, ports, argc, argv);
}
