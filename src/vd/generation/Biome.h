#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// A kind of biome that the script packages define for a realm.
struct Biome {
    std::string name;
};

// One placed biome: a biome kind on a rectangle of tiles.
struct BiomeData {
    explicit BiomeData(boost::shared_ptr<Biome> biome = boost::shared_ptr<Biome>()) : biome(std::move(biome)) {}

    std::uint32_t uid = 0;
    TileRect area;
    boost::shared_ptr<Biome> biome;
    Vector ratio{1.0f, 1.0f};
};

}  // namespace vd
