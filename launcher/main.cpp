// PerivoxLauncher: moves an old installation's data into the data folder once, then starts the
// main program from the current directory.

#include "Launcher.h"

int main()
{
    return launcher::launcherWinMain(launcher::LauncherParts::defaults());
}
