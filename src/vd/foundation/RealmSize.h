#pragma once

#include "vd/foundation/Vec2.h"

namespace vd {

// The size of one realm in every unit the engine works with, computed once.
struct RealmSize {
    RealmSize();
    // The realm's width and height in pixels.
    explicit RealmSize(const PixelVector& pixels);

    Vec2<unsigned int, Sizes::PIXEL> size;
    int width = 0;
    int height = 0;
    int halfWidth = 0;
    int halfHeight = 0;
    int subtileWidth = 0;
    int subtileHeight = 0;
    int subtileCount = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    int tileCount = 0;
    int segmentHeight = 0;
    int segmentWidth = 0;
    int segmentCount = 0;
    int chunkHeight = 0;
    int chunkWidth = 0;
    int chunkCount = 0;
    int regionHeight = 0;
    int regionWidth = 0;
    int regionCount = 0;
};

// Registers RealmSize into the current scope.
void exportRealmSize();

}  // namespace vd
