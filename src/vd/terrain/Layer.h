#pragma once

#include <cstdint>

#include "vd/render/Renderable.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/RealmSize.h"

namespace vd {

// Base of every layer of a realm: a renderable that knows its type and the realm's size.
class Layer : public Renderable {
public:
    Layer(LayerType type, const RealmSize& realmSize);
    ~Layer() override;

    virtual void update(std::uint32_t frameTime);

    LayerType getType() const { return m_type; }
    const RealmSize& getRealmSize() const { return m_realmSize; }

protected:
    LayerType m_type;
    RealmSize m_realmSize;
};

}  // namespace vd
