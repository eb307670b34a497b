#pragma once

#include "toolkit/Views/SceneGraphRelease.h"

namespace testing_support {

// The program's own release of the scene graph's textures (toolkit/Views/SceneGraphRelease.h), for
// tests that end their windows and application objects themselves.
inline void releaseSceneGraphTextures()
{
    ::releaseSceneGraphTextures();
}

} // namespace testing_support
