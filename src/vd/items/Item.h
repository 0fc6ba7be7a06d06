#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace vd {

class Content;
class ContentStash;
class DataStream;
class Entity;
class EntityManager;
class Player;
class Skill;
class Talent;

// What an item container holds: a content, the entity that stands for it and a quantity.
// Stackable items share their content's prototype entity; a unique item owns its own.
class Item {
public:
    Item() = default;
    virtual ~Item() = default;

    bool isItem() const { return static_cast<bool>(content); }
    std::uint32_t getContentId() const;

    // The network form.
    virtual void pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    virtual void unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                        const boost::shared_ptr<EntityManager>& entityManager);

    boost::shared_ptr<Entity> entity;
    boost::shared_ptr<Content> content;
    std::uint32_t quantity = 0;

protected:
    bool isUnique() const;
};

// A toolbar entry: an item, or a skill of one of the player's talents.
class ToolItem : public Item {
public:
    ToolItem() = default;
    explicit ToolItem(const Item& item) : Item(item) {}
    ToolItem(const boost::shared_ptr<Talent>& talent, const boost::shared_ptr<Skill>& skill);

    bool isSkill() const { return talent && skill; }
    bool isValid() const { return isItem() || isSkill(); }

    void pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const override;
    using Item::unpack;
    // A skill reference is resolved through the player's talents: an unknown talent
    // leaves talent and skill as they were, an unknown skill ends with no skill.
    void unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<Player>& player);

    // Items by their item equality, skills by the talent's and the skill's names.
    bool operator==(const ToolItem& other) const;
    bool operator!=(const ToolItem& other) const { return !(*this == other); }

    boost::shared_ptr<Talent> talent;
    boost::shared_ptr<Skill> skill;
};

// Registers ToolItem into the current scope.
void exportToolItem();

}  // namespace vd
