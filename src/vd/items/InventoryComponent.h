#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"
#include "vd/items/Item.h"

namespace vd {

class Entity;
class ItemBag;

// The starting bags: one content name per bag slot, empty for a slot without a bag.
class InventoryDefinition : public ComponentDefinition {
public:
    InventoryDefinition() = default;
    explicit InventoryDefinition(const boost::python::list& bags) : bags(bags) {}

    std::string getType() const override { return "inventory"; }

    boost::python::list bags;
};

// A row of bag slots. Additions spread over the bags, every bag change is relayed as the
// component's own onChange, and bag slots that got or lost a bag are recorded for the
// change-only form.
class InventoryComponent : public Component {
public:
    static constexpr std::uint16_t CID = 18;
    using BagList = std::vector<boost::shared_ptr<ItemBag>>;
    // The change-only form counts and addresses bag slots with one byte.
    static constexpr std::uint32_t MAX_CAPACITY = 255;

    // While one lives, reading a save form keeps the inventory's own bag slots and each bag's
    // own size, taking only the bags and items the record names: for a peer's records,
    // whose numbers are claims. Scopes nest.
    class OwnSizes {
    public:
        OwnSizes();
        ~OwnSizes();
        OwnSizes(const OwnSizes&) = delete;
        OwnSizes& operator=(const OwnSizes&) = delete;
        static bool active();

    private:
        bool m_outer;
    };

    InventoryComponent() = default;
    // Unknown or bagless contents leave their slot without a bag, with a WARN.
    explicit InventoryComponent(const InventoryDefinition& definition);
    ~InventoryComponent() override;

    // The factory of the key "inventory".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "inventory"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void fullDirty() override;
    void clean() override;
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    std::uint32_t getCapacity() const { return static_cast<std::uint32_t>(m_bags.size()); }
    // A cut drops the bags beyond it as they are, with an INFO line; above MAX_CAPACITY
    // is clamped with a WARN.
    void setCapacity(std::uint32_t capacity);
    const BagList& getBags() const { return m_bags; }
    // Empty for an index out of range or a slot without a bag.
    boost::shared_ptr<ItemBag> getBag(std::uint32_t bagIndex) const;
    std::uint32_t getBagCount() const;
    bool exists(std::uint32_t bagIndex) const { return static_cast<bool>(getBag(bagIndex)); }
    bool isEmpty(std::uint32_t bagIndex) const;
    bool isFull() const;
    bool isFull(std::uint32_t bagIndex) const;
    bool canAdd(const boost::shared_ptr<Entity>& entity) const;
    bool canAdd(std::uint32_t bagIndex, const boost::shared_ptr<Entity>& entity) const;
    // Returns the quantity that did not fit.
    std::uint32_t add(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity);
    // Returns the quantity that was not found.
    std::uint32_t remove(const boost::shared_ptr<Content>& content, std::uint32_t quantity);
    std::uint32_t getContentQuantity(const boost::shared_ptr<Content>& content) const;

    // Empty when the bag is missing; the bag refuses a slot it lacks.
    boost::shared_ptr<ItemBag> addBag(std::uint32_t bagIndex, const boost::shared_ptr<Entity>& bagEntity);
    void removeBag(std::uint32_t bagIndex);
    void handleChange(std::uint32_t bagIndex, std::uint32_t index, const Item& previous, const Item& item);

    const std::set<std::uint32_t>& getChangedBags() const { return m_changedBags; }

    Event onBagChange;
    Event onCapacityChange;
    Event onChange;

private:
    // Sets the bag's preChange to this component's dirty and listens on its changes.
    void connect(const boost::shared_ptr<ItemBag>& bag, std::uint32_t bagIndex);

    BagList m_bags;
    std::set<std::uint32_t> m_changedBags;
    // Per bag slot, the listener put on its bag, to be taken off again.
    std::vector<boost::python::object> m_listeners;
};

// Registers Inventory, InventoryComponent and ItemBags into the current scope.
void exportInventoryComponent();

}  // namespace vd
