#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

class DroppedHandler;
class Entity;
class ItemBag;

// Declares a reserves component; it carries nothing.
class ReservesDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "reserves"; }
};

// Named item bags of an entity, apart from its inventory, made and sized by scripts.
// Every change of a reserve marks the component and records the reserve's name, which
// the next pack sends and the next clean forgets.
class ReservesComponent : public Component {
public:
    static constexpr std::uint16_t CID = 33;
    // The bag's change form and the reserve requests address a slot with one byte.
    static constexpr std::uint32_t MAX_SLOTS = 256;
    // The pack counts the names it carries in one byte: existing reserves and those
    // removed since the last clean together stay within it.
    static constexpr std::size_t MAX_RESERVES = 255;
    // Milliseconds before a restored item that was dropped can be picked up.
    static constexpr std::uint32_t DROP_DELAY = 500;

    using ReserveMap = util::Map<std::string, boost::shared_ptr<ItemBag>>;
    using ObserverMap = util::Map<std::string, std::vector<boost::python::object>>;

    ReservesComponent() = default;
    ReservesComponent(const ReservesComponent&) = delete;
    ~ReservesComponent() override;

    // The factory of the key "reserves".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "reserves"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // Records every reserve, with every slot, for a full state.
    void fullDirty() override;
    void clean() override;
    void pack(DataStream& stream) override;
    // Each record is checked before it changes anything: a slot count above MAX_SLOTS or
    // a reserve beyond MAX_RESERVES raises FileReadError, the records before it stay.
    void unpack(DataStream& stream) override;
    void write(DataStream& stream) override;
    // All or nothing: a damaged stream raises FileReadError and changes no reserve.
    void read(DataStream& stream, std::uint16_t version) override;

    // A new bag under the name, with the name's observers and this component's dirty.
    boost::shared_ptr<ItemBag> createReserve(const std::string& name, std::uint32_t size);
    // Empties the reserve's bag and gives it that many empty slots; the bag stays the same.
    void resizeReserve(const std::string& name, std::uint32_t size);

    // Creates the reserve or empties and resizes it; its items are discarded. False,
    // nothing changed, for more than MAX_SLOTS slots or a reserve beyond MAX_RESERVES.
    bool resize(const std::string& name, std::uint32_t size);
    // Gives the reserve's items to the entity's inventory, drops what does not fit at the
    // body's centre (the entity's position without a body) and removes the reserve. A
    // missing handler is refused (BasicException) while there is anything to drop; an item
    // the handler refuses stays in the reserve, which then stays too.
    void restore(const std::string& name, const boost::shared_ptr<DroppedHandler>& dropped);
    void restoreAll(const boost::shared_ptr<DroppedHandler>& dropped);
    // Attached to the name's bag whenever one is created; a bag that exists does not get it.
    void observe(const std::string& name, const boost::python::object& observer);

    bool has(const std::string& name) const { return m_reserves.count(name) > 0; }
    // Empty when there is no such reserve.
    boost::shared_ptr<ItemBag> get(const std::string& name) const;
    const ReserveMap& getReserves() const { return m_reserves; }
    const std::set<std::string>& getChanged() const { return m_changed; }

private:
    // Reserves and names removed since the last clean: what the next pack may carry.
    std::size_t namesInPlay() const;
    bool isRoomFor(const std::string& name) const;
    void install(const std::string& name, const boost::shared_ptr<ItemBag>& bag);

    ReserveMap m_reserves;
    ObserverMap m_observers;
    std::set<std::string> m_changed;
};

// Registers Reserves and ReservesComponent into the current scope.
void exportReservesComponent();

}  // namespace vd
