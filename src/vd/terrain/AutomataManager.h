#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/render/Renderable.h"

namespace vd {

class DataStream;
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

    // The node list of the region's cell columns (512 per region): a u32 count, then the
    // nodes. The cells stay in memory.
    void save(DataStream& stream, std::uint32_t region);
    // Reads one node list; returns how many nodes it held. A list that ends early raises
    // FileReadError.
    std::uint32_t load(DataStream& stream);
    // The region's cells leave memory (its region was saved and unloaded).
    void release(std::uint32_t region);

    boost::shared_ptr<TileLayer> getGround() const { return m_ground; }

private:
    boost::shared_ptr<TileLayer> m_ground;
    const RealmSize* m_realmSize;
    boost::weak_ptr<Realm> m_realm;
};

// Registers AutomataManager into the current scope.
void exportAutomataManager();

}  // namespace vd
