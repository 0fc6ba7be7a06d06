#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "util/Map.h"
#include "vd/render/ModularAnimation.h"

namespace vd {

// What a sprite data file (".dat") holds: the part images by part key and the modular
// animations, as read; the modular render component places them.
struct SpriteDataFile {
    struct Image {
        std::int32_t key = 0;
        // The entry's name: the part name.
        std::string name;
        // The name joined to the file's folder.
        boost::filesystem::path path;
    };

    // sheet x 1000 + index + 1000; false when that leaves 32 bits.
    static bool partKey(std::int64_t sheet, std::int64_t index, std::int32_t& key);

    // Raises FileNotFound for a missing file and FileReadError for a damaged one. Entries
    // whose name leaves the file's folder, and entries whose part key does not fit, are
    // logged and left out.
    static SpriteDataFile read(const boost::filesystem::path& file);

    std::vector<Image> images;
    util::Map<std::string, ModularAnimation> animations;
};

// Converts the SCML project at path into the sprite data file beside it (the path with
// the extension ".dat"). Raises the property-tree errors and writes nothing on failure.
void convertScmlToData(const boost::filesystem::path& path);

// Registers the function convertScmlToData into the current scope.
void exportConvertScmlToData();

}  // namespace vd
