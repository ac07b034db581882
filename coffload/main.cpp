// coffload: load 68000-family COFF executables into the target board.
#include "coff.h"
#include "hwports.h"

int main(int argc, char** argv)
{
    LoaderState state;
    HwPorts ports;
    return loader_run(COFF_PROGRAM, state, ports, argc, argv);
}
