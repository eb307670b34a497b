/*
 * Finds the shell by casting the running application object, giving null when there is none or it
 * is of another type.
 */
#include "IShell.h"

#include <QCoreApplication>

IShell* IShell::current()
{
    return dynamic_cast<IShell*>(QCoreApplication::instance());
}
