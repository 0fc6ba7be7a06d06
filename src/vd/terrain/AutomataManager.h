#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/render/Renderable.h"

namespace vd {

class Realm;
class TileLayer;
struct RealmSize;

// The liquid automaton of a realm: water and lava cells flowing over the ground.
class AutomataManager : public Renderable {
public:
    explicit AutomataManager(const boost::shared_ptr<Realm>& realm);
    ~AutomataManager() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    void update(std::uint32_t frameTime);

    boost::shared_ptr<TileLayer> getGround() const { return m_ground; }

private:
    boost::shared_ptr<TileLayer> m_ground;
    const RealmSize* m_realmSize;
    boost::weak_ptr<Realm> m_realm;
};

// Registers AutomataManager into the current scope.
void exportAutomataManager();

}  // namespace vd
