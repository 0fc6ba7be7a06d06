#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <SFML/Graphics/Color.hpp>

#include "vd/render/KeptDrawing.h"
#include "vd/render/Renderable.h"

namespace vd {

struct RealmSize;

// One picture of a background layer: a horizontal strip of images repeated in turn,
// aligned on the first image's width, scrolled by the scroll factors for parallax.
class BackLayerDetails : public Renderable, public KeptDrawing {
public:
    BackLayerDetails();
    ~BackLayerDetails() override;

    // Nothing without images, when transparent or when the first image has no width. An
    // image missing at drawing time is skipped and reported once.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    bool drawsAsBefore() override;
    using Renderable::updateView;
    // A move of more than half the realm is a jump across its wrap: the background moves
    // by the wrapped amount.
    void updateView(const Vector& offset, float zoom, const RealmSize& realmSize);

    std::vector<std::string> images;
    float y = 0.0f;
    sf::Color tint{0, 0, 0, 255};
    std::uint32_t imageWidth = 0;

private:
    std::set<std::string> m_reported;
    // What the last render drew from.
    struct Drawn {
        std::vector<std::string> images;
        float y = 0.0f;
        sf::Color tint;
        std::uint32_t imageWidth = 0;
    };
    Drawn m_drawn;
    bool m_hasDrawn = false;
};

}  // namespace vd
