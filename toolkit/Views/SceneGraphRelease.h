#pragma once

#include "FaceloomExport.h"

// Qt Quick's software scene graph deletes the texture of an image on the first frame after the
// image's texture factory goes. A factory lives as long as the image is shown or Qt Quick's pixmap
// cache keeps it; the textures of factories still alive at the last frame stay in the render
// context, which the application's end deletes without freeing them.
//
// Unloads the scenes of the views and Qt Quick widgets still there (closed message boxes left to
// the application's end), drops the pixmap cache's unused images and draws one frame of each
// widget and of an empty, never shown window, so the render contexts delete their textures. Call it
// before and once more after the windows go, while the application object still exists; without
// an application or with another scene graph it does nothing.
FACELOOM_EXPORT void releaseSceneGraphTextures();
