/*
 * Hands the arguments to RunWithoutWindow and exits with its status.
 */
#include "runner.h"

int main(int argc, char* argv[])
{
    return RunWithoutWindow(argc, argv);
}
