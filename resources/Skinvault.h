#pragma once

#include "SkinvaultExport.h"

// The UI's data (translations, themes, icons, device pictures, the splash clip) as one compiled Qt
// resource tree. Loading the library registers it, so it resolves before main() runs; unloading the
// library or ending the process unregisters it.
//
// Registering is not counted: a second load has no further effect, and one unload removes the tree
// however often it was loaded. Translators and images made from the tree keep their own copies.
SKINVAULT_EXPORT void loadResources();
SKINVAULT_EXPORT void unloadResources();
// The same tree, for test programs.
SKINVAULT_EXPORT void loadTestAppResources();
SKINVAULT_EXPORT void unloadTestAppResources();
