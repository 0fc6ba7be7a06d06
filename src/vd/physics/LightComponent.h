#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/RenderComponent.h"

namespace vd {

class LightDefinition;
class LightSource;

// An entity's light: a source made from the definition that follows the render
// component, offset by the center. The realm's light handler files the source.
class LightComponent : public Component {
public:
    static constexpr std::uint16_t CID = 20;

    // The render component must exist; the system refuses an entity without one.
    LightComponent(const LightDefinition& definition, boost::shared_ptr<RenderComponent> render);
    ~LightComponent() override;

    std::string getType() const override { return "light"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    boost::shared_ptr<RenderComponent> render;
    boost::shared_ptr<LightSource> source;
    // Taken up at the next move of the render component.
    Vector center;

private:
    static void handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after);

    RenderComponent::MoveListeners::Handle m_moves;
};

// Registers LightComponent into the current scope.
void exportLightComponent();

}  // namespace vd
