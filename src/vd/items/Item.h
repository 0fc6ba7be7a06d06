#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/items/Cooldown.h"

namespace vd {

class Content;
class ContentStash;
class DataStream;
class Entity;
class EntityManager;
class ItemUser;
class ToolbarSkill;
class ToolbarTalent;

// What an item container holds: a content, the entity that stands for it and a quantity.
// Stackable items share their content's prototype entity; a unique item owns its own.
class Item {
public:
    Item() = default;
    // The entity is the content's prototype entity.
    Item(const boost::shared_ptr<Content>& content, std::uint32_t quantity);
    // The entity manager's prototype entity of that content name, and its content.
    Item(const std::string& contentName, std::uint32_t quantity);
    Item(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity);
    Item(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Content>& content, std::uint32_t quantity);
    Item(const Item&) = default;
    Item& operator=(const Item&) = default;
    virtual ~Item() = default;

    bool isItem() const { return static_cast<bool>(content); }
    std::uint32_t getContentId() const;

    // Equal without content on both sides; with content, equal ids and quantities and,
    // when both have an entity, equal entity ids.
    bool operator==(const Item& other) const;
    bool operator!=(const Item& other) const { return !(*this == other); }

    // The network form: the quantity goes whole (32 bits), a unique item as its entity id.
    virtual void pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    virtual void unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                        const boost::shared_ptr<EntityManager>& entityManager);
    // The save form: a unique item carries its entity's own record.
    virtual void write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    virtual void read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager);

    // "<Class(contentId=.., name='..', quantity=..)>"
    std::string toString(const std::string& className) const;

    boost::shared_ptr<Entity> entity;
    boost::shared_ptr<Content> content;
    std::uint32_t quantity = 0;

protected:
    // Unique when the entity's item component says so.
    bool isUnique() const;
};

// The stack limit of an item entity: its item component's stack, at least 1; 1 without one.
std::uint32_t getStackLimit(const boost::shared_ptr<Entity>& entity);

// Moves as much of source onto target as the target's stack limit allows; false when
// nothing could move (other content, no content or a full target).
bool stackItems(Item& target, Item& source);

// A toolbar entry: an item, or a skill of one of the player's talents.
class ToolItem : public Item {
public:
    ToolItem() = default;
    explicit ToolItem(const Item& item) : Item(item) {}
    ToolItem(const boost::shared_ptr<ToolbarTalent>& talent, const boost::shared_ptr<ToolbarSkill>& skill);

    bool isSkill() const { return talent && skill; }
    bool isValid() const { return isItem() || isSkill(); }

    // Of the item when it has content, else of the skill; empty for neither.
    std::string getIconPath() const;
    Cooldown getCooldown() const;

    void pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const override;
    void write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const override;
    using Item::read;
    using Item::unpack;
    // A skill reference is resolved through the player's talents: an unknown talent
    // leaves talent and skill as they were, an unknown skill ends with no skill.
    void unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player);
    void read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
              const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player);

    // Items by their item equality, skills by the talent's and the skill's names.
    bool operator==(const ToolItem& other) const;
    bool operator!=(const ToolItem& other) const { return !(*this == other); }

    boost::shared_ptr<ToolbarTalent> talent;
    boost::shared_ptr<ToolbarSkill> skill;

private:
    void writeSkill(DataStream& stream) const;
    void readSkill(DataStream& stream, const boost::shared_ptr<ItemUser>& player);
};

// Registers InventoryItem into the current scope.
void exportItem();
// Registers ToolItem into the current scope; InventoryItem first.
void exportToolItem();

}  // namespace vd
