// elfload: load 68000-family ELF executables into the target board.
#include "elf.h"
#include "hwports.h"

int main(int argc, char** argv)
{
    LoaderState state;
    HwPorts ports;
    return loader_run(ELF_PROGRAM, state, ports, argc, argv);
}
