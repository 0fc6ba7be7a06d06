#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/Range.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

struct RealmSize;

// One parallax background layer of a biome.
struct BiomeBackground {
    // Empty: the biome has no image for this layer.
    std::vector<std::string> images;
    // Vertical position in pixels.
    std::int32_t offset = 0;
    Vector scroll{0.0f, 0.0f};
};

// A kind of biome that the script packages define for a realm; script classes derive one
// class per kind. The engine reads only the name, the sky and the backgrounds; the
// operations are for the generation scripts.
class Biome {
public:
    virtual ~Biome();

    virtual void reset(const TileRect& area);
    virtual bool isCompatible(const boost::shared_ptr<Biome>& biome);
    virtual Range<std::uint32_t> getOccurrences(const RealmSize& realmSize);
    virtual boost::python::list getStamps(std::uint32_t remainingSpace);
    virtual boost::python::dict getRules();
    virtual boost::python::list getActions();
    virtual boost::python::list getPostActions();

    std::string name;
    std::string layer;
    std::uint32_t frequency = 0;
    Range<std::uint32_t> width;
    Range<std::uint32_t> height;
    // Empty: the sky stays as it is.
    std::string sky;
    // The nearest layer first: back1 goes to BG1.
    BiomeBackground back1;
    BiomeBackground back2;
    BiomeBackground back3;
};

// One placed biome: a biome kind on a rectangle of tiles.
struct BiomeData {
    explicit BiomeData(boost::shared_ptr<Biome> biome = boost::shared_ptr<Biome>()) : biome(std::move(biome)) {}

    std::uint32_t uid = 0;
    TileRect area;
    boost::shared_ptr<Biome> biome;
    Vector ratio{1.0f, 1.0f};
};

// Registers Biome into the current scope (the worldgen module).
void exportBiome();
// Registers BiomeBackground into the current scope (the realm module).
void exportBiomeBackground();

}  // namespace vd
