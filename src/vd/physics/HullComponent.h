#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/foundation/Rectangle.h"
#include "vd/render/RenderComponent.h"

namespace vd {

class Entity;
class HullDefinition;

// The light-blocking shape of an entity: its body, or its render rectangle without one,
// kept up to date as the entity moves. The light handler files hulls; no light reads them.
class HullComponent : public Component {
public:
    static constexpr std::uint16_t CID = 17;

    // The entity must have a render component; the system refuses one without.
    HullComponent(const HullDefinition& definition, const boost::shared_ptr<Entity>& entity);
    ~HullComponent() override;

    std::string getType() const override { return "hull"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    boost::shared_ptr<RenderComponent> render;
    Rect bounds;
    std::uint32_t opacity = 0;
    bool enabled = true;
    // Set whenever the bounds are updated.
    bool dirty = true;

private:
    static void handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after);

    RenderComponent::MoveListeners::Handle m_moves;
};

}  // namespace vd
