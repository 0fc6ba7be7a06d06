#pragma once

#include <string>
#include <vector>

#include "util/Map.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// One part image of a named sheet and the rectangle it is cut with.
struct SheetEntry {
    SheetEntry() = default;
    SheetEntry(std::string image, const PixelRect& textureRect, const Vector& origin = Vector())
        : image(std::move(image)), textureRect(textureRect), origin(origin)
    {
    }

    // The origin does not take part.
    bool operator==(const SheetEntry& other) const
    {
        return image == other.image && textureRect == other.textureRect;
    }

    // A part name: a file entry name, an alias or an addTexture path.
    std::string image;
    PixelRect textureRect;
    Vector origin;
};

// What a modular render component is made of (script class ModularRender).
class ModularRenderDefinition : public ComponentDefinition {
public:
    using SpriteSheet = std::vector<SheetEntry>;
    using SpriteSheetsMap = util::Map<std::string, SpriteSheet>;

    ModularRenderDefinition() = default;
    explicit ModularRenderDefinition(std::string characterFile) : characterFile(std::move(characterFile)) {}

    std::string getType() const override { return "modularRender"; }

    // Every part key loaded for name is also listed under alias.
    void addMapping(const std::string& alias, const std::string& name) { mappings[name].push_back(alias); }

    // The sprite data file; may be empty.
    std::string characterFile;
    util::Map<std::string, std::vector<std::string>> mappings;
    // The animation groups drawn, bottom first.
    std::vector<std::string> groups;
    // The pivot about which flipped parts are mirrored.
    Vector origin;
    SpriteSheetsMap sheets;
};

// Registers SheetEntry, SpriteSheet, SpriteSheetsMap and ModularRender into the current
// scope.
void exportModularRenderDefinition();

}  // namespace vd
