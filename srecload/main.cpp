// srecload: load Motorola S-record files into the target board.
#include "hwports.h"
#include "srec.h"

int main(int argc, char** argv)
{
    LoaderState state;
    HwPorts ports;
    return loader_run(SREC_PROGRAM, state, ports, argc, argv);
}
