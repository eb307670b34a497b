#include "Skinvault.h"

#include <QtGlobal>

// rcc names the registration functions after the tree ("skinvault"); the static initialiser of the
// generated source calls them at library load and unload.
void loadResources()
{
    Q_INIT_RESOURCE(skinvault);
}

void unloadResources()
{
    Q_CLEANUP_RESOURCE(skinvault);
}

void loadTestAppResources()
{
    loadResources();
}

void unloadTestAppResources()
{
    unloadResources();
}
