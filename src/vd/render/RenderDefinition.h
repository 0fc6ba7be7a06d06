#pragma once

#include <string>

#include <boost/filesystem/path.hpp>
#include <SFML/Graphics/Color.hpp>

#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/SpriteData.h"

namespace vd {

// What a render component is made of (script class Render). Paths are stored resolved.
class RenderDefinition : public ComponentDefinition {
public:
    RenderDefinition() = default;
    // image is resolved against the folder of base, or of the calling script without one;
    // the icon, world icon and mask are the image's "_icon", "_wicon" and "_mask"
    // siblings with its extension, where such files exist.
    explicit RenderDefinition(const boost::filesystem::path& image,
                              const boost::filesystem::path& base = boost::filesystem::path());

    std::string getType() const override { return "render"; }

    std::string image;
    std::string icon;
    std::string wicon;
    std::string mask;
    SpriteData data;
    // Kept with the definition; the component does not apply it.
    Vector position;
    Vector scale{1.0f, 1.0f};
    float rotation = 0.0f;
    // (0, 0, 0, 0) means not set: the sprite keeps its own colour.
    sf::Color color{0, 0, 0, 0};
    bool flipX = false;
    bool flipY = false;
};

// Registers Render into the current scope.
void exportRenderDefinition();

}  // namespace vd
