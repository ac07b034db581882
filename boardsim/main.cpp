// boardsim: a loader against the simulated interface card and board.
#include "boardsim.h"

int main(int argc, char** argv)
{
    return boardsim_main(argc, argv);
}
