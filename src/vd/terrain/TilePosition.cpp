#include "vd/terrain/TilePosition.h"

namespace vd {

TilePosition::TilePosition(int x, int y, const RealmSize& size)
    : realmSize(size)
{
    set(x, y);
}

void TilePosition::set(int tileX, int tileY)
{
    const int width = realmSize.tileWidth;
    if (tileY < 0 || tileY >= realmSize.tileHeight || width <= 0 || realmSize.segmentHeight <= 0) {
        invalidate();
        return;
    }
    // One remainder in place of repeated additions: far columns cost nothing more.
    tileX %= width;
    if (tileX < 0) {
        tileX += width;
    }
    x = static_cast<std::uint8_t>(tileX % Sizes::SEGMENT_TILE);
    y = static_cast<std::uint8_t>(tileY % Sizes::SEGMENT_TILE);
    segment = static_cast<std::uint32_t>(tileX / Sizes::SEGMENT_TILE) * static_cast<std::uint32_t>(realmSize.segmentHeight) +
              static_cast<std::uint32_t>(tileY / Sizes::SEGMENT_TILE);
    isValid = true;
}

void TilePosition::invalidate()
{
    segment = INVALID_SEGMENT;
    x = 0;
    y = 0;
    isValid = false;
}

float toDegrees(float radians)
{
    return static_cast<float>(radians * 57.29578f);
}

float toRadians(float degrees)
{
    return static_cast<float>(degrees * 0.017453292f);
}

}  // namespace vd
