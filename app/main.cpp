/*
 * Passes the command line to runTessaryApp and exits with its result.
 */
#include "Shell/ProgramEntry.h"

int main(int argc, char** argv)
{
    return runTessaryApp(argc, argv);
}
