/*
 * Turns item entries into three forms: a compact network record (pack and unpack), a save record
 * (write and read) and Python classes. An entry pairs content with an entity and a quantity; a
 * unique item is told apart by its own entity, other items are counted. The record readers mirror
 * the writers field by field, so a change to one side needs the same change on the other. Tool
 * entries put the plain item record first and then a flag with an optional skill reference, which
 * is resolved by name against a player. Stacking merges two entries of equal content up to the
 * limit taken from the target's entity.
 */
#include "vd/items/Item.h"

#include <algorithm>
#include <sstream>

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/ItemUser.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

boost::shared_ptr<Entity> contentEntityOf(const boost::shared_ptr<Content>& content)
{
    return content ? content->getEntity() : boost::shared_ptr<Entity>();
}

// The content's prototype, asked of the entity manager when the content does not hold it yet.
boost::shared_ptr<Entity> contentEntityOf(const boost::shared_ptr<Content>& content,
                                          const boost::shared_ptr<EntityManager>& entityManager)
{
    boost::shared_ptr<Entity> entity = contentEntityOf(content);
    // With no content or no manager the result stays empty, so an entry can hold content and still
    // have no entity.
    if (!entity && content && entityManager) {
        entity = entityManager->getContentEntity(content);
    }
    return entity;
}

// Depends on the running game: until a GameManager with an entity manager exists, every name gives
// an empty pointer, and an Item built by name then has neither entity nor content.
boost::shared_ptr<Entity> contentEntityNamed(const std::string& contentName)
{
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!game || !game->getEntityManager()) {
        return boost::shared_ptr<Entity>();
    }
    return game->getEntityManager()->getContentEntity(contentName);
}

}  // namespace

// Takes only the entity the content already holds; the entity manager is not asked, so the entity
// may be empty even though the content is set.
Item::Item(const boost::shared_ptr<Content>& content, std::uint32_t quantity)
    : entity(contentEntityOf(content)), content(content), quantity(quantity)
{
}

Item::Item(const std::string& contentName, std::uint32_t quantity)
    : entity(contentEntityNamed(contentName)), quantity(quantity)
{
    // The content is reached through the entity, so a name that yields no entity leaves the
    // content empty while the quantity keeps the value passed in.
    if (entity) {
        content = entity->getContent();
    }
}

// Within the initialisers `entity` means the parameter, so the null test looks at the argument and
// does not depend on the order of the members.
Item::Item(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity)
    : entity(entity), content(entity ? entity->getContent() : boost::shared_ptr<Content>()), quantity(quantity)
{
}

// Stores both as given, without checking that the entity belongs to the content.
Item::Item(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Content>& content, std::uint32_t quantity)
    : entity(entity), content(content), quantity(quantity)
{
}

std::uint32_t Item::getContentId() const
{
    return content ? content->getId() : 0;
}

bool Item::operator==(const Item& other) const
{
    // Two entries that are not items are equal whatever quantity or entity they still carry; an
    // item never equals a non-item.
    if (!isItem() || !other.isItem()) {
        return !isItem() && !other.isItem();
    }
    if (getContentId() != other.getContentId() || quantity != other.quantity) {
        return false;
    }
    // Entity ids decide only when both sides have an entity. Content 7 with quantity 1 and no
    // entity therefore equals content 7 with quantity 1 and any entity.
    return !entity || !other.entity || entity->getId() == other.entity->getId();
}

// Needs an entity with an ItemComponent; without either the item counts as not unique, and pack
// then sends a quantity instead of an entity id.
bool Item::isUnique() const
{
    if (!entity) {
        return false;
    }
    boost::shared_ptr<ItemComponent> item = entity->getComponent<ItemComponent>();
    return item && item->isUnique();
}

void Item::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    contentStash->writeContent(content, stream);
    const bool unique = isUnique();
    // The flag tells unpack how to take the one number that follows: as an entity id if true, as a
    // quantity if false. A true flag implies an entity, since isUnique returns false without one.
    stream.writeBool(unique);
    if (unique) {
        stream.writeUint32(entity->getId());
    } else {
        stream.writeUint32(quantity);
    }
}

void Item::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                  const boost::shared_ptr<EntityManager>& entityManager)
{
    content = contentStash->loadContent(stream);
    if (stream.readBool()) {
        const std::uint32_t id = stream.readUint32();
        entity = entityManager ? entityManager->get(id) : boost::shared_ptr<Entity>();
        // A unique item's quantity is not in the record, so it is set to 1 here. Without an entity
        // manager the entity becomes empty while the content stays.
        quantity = 1;
    } else {
        entity = contentEntityOf(content, entityManager);
        quantity = stream.readUint32();
    }
}

void Item::write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    contentStash->writeContent(content, stream);
    // An id of 0 marks a record without an entity body, so an entity whose id is 0 is saved by
    // quantity just like a missing one.
    const std::uint32_t id = entity ? entity->getId() : 0;
    stream.writeUint32(id);
    if (id != 0) {
        // The entity's own data goes between diverge and converge as a nested record, which read
        // opens with begin and can skip as a whole.
        stream.diverge();
        entity->write(stream);
        stream.converge();
    } else {
        stream.writeUint32(quantity);
    }
}

void Item::read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                const boost::shared_ptr<EntityManager>& entityManager)
{
    content = contentStash->loadContent(stream);
    const std::uint32_t id = stream.readUint32();
    // A failed stream ends the read here: the content has already been replaced, but entity and
    // quantity keep their earlier values.
    if (!stream.good()) {
        return;
    }
    if (id == 0) {
        entity = contentEntityOf(content, entityManager);
        // The number is read in both cases so that the stream stands at the next record; without
        // content it is dropped and the quantity becomes 0.
        quantity = content ? stream.readUint32() : (stream.readUint32(), 0u);
        return;
    }
    stream.begin();
    // An entity can't be made without content and a manager, so its nested record is passed over
    // and the fields after it stay readable. Entity and quantity are left as they were.
    if (!content || !entityManager) {
        stream.skip();
        return;
    }
    // Inside an active ContentNameScope the saved id is not handed on to the new entity; otherwise
    // the entity is built under that id.
    if (ContentNameScope::isActive()) {
        entity = entityManager->createEntity(content);
    } else {
        entity = entityManager->buildEntity(id, content, bp::list());
    }
    if (entity) {
        entity->read(stream);
    }
    // The save form holds no quantity beside an entity record, so it is 1. This and the end()
    // below also run when no entity was made, which keeps begin paired.
    quantity = 1;
    stream.end();
}

// The caller passes the class name so that both Python classes share this text, for example
// <InventoryItem(contentId=7, name='x', quantity=3)>. The name part is left out without an entity.
std::string Item::toString(const std::string& className) const
{
    std::ostringstream text;
    text << "<" << className << "(contentId=" << getContentId() << ", ";
    if (entity) {
        text << "name='" << entity->getName() << "', ";
    }
    text << "quantity=" << quantity << ")>";
    return text.str();
}

// Falls back to 1 for a missing entity, an entity without an ItemComponent and a unique item, so
// such items never merge into a slot that already holds one.
std::uint32_t getStackLimit(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<ItemComponent> item = entity ? entity->getComponent<ItemComponent>() : nullptr;
    if (!item || item->isUnique()) {
        return 1;
    }
    // A limit of 0 would let no piece into a slot at all.
    return std::max<std::uint32_t>(item->getStack(), 1);
}

// Moves as much of source into target as fits and changes both. Returns false with both untouched
// when either is not an item, the contents differ or the target has no room.
bool stackItems(Item& target, Item& source)
{
    if (!target.isItem() || !source.isItem() || target.getContentId() != source.getContentId()) {
        return false;
    }
    const std::uint32_t limit = getStackLimit(target.entity);
    // Also keeps an overfull target whole: with a limit of 20, a target of 30 and a source of 5,
    // the code below would cut the target to 20 and push 15 back to the source.
    if (target.quantity >= limit) {
        return false;
    }
    // Summed in 64 bits because 32 could wrap: 4294967290 + 10 would become 4, pass as below the
    // limit and lose the pieces.
    const std::uint64_t sum = std::uint64_t(target.quantity) + source.quantity;
    // With a limit of 20, 15 + 10 gives 25, so the target becomes 20 and the source keeps 5. With
    // 15 + 5 the sum just fits, and the source is emptied.
    if (sum > limit) {
        target.quantity = limit;
        source.quantity = static_cast<std::uint32_t>(sum - limit);
    } else {
        target.quantity = static_cast<std::uint32_t>(sum);
        source.quantity = 0;
        // Dropping the content along with the quantity empties the source entry; its entity
        // pointer is left set.
        source.content.reset();
    }
    return true;
}

ToolItem::ToolItem(const boost::shared_ptr<ToolbarTalent>& talent, const boost::shared_ptr<ToolbarSkill>& skill)
    : talent(talent), skill(skill)
{
}

std::string ToolItem::getIconPath() const
{
    // The item side is settled first: an item without an entity or render component gives an empty
    // path and does not fall through to a skill's icon.
    if (isItem()) {
        boost::shared_ptr<RenderComponent> render = entity ? entity->getRender() : nullptr;
        return render ? render->getIconPath() : std::string();
    }
    return isSkill() ? skill->getIcon() : std::string();
}

Cooldown ToolItem::getCooldown() const
{
    if (isItem()) {
        boost::shared_ptr<ItemComponent> item = entity ? entity->getComponent<ItemComponent>() : nullptr;
        // An entry with nothing to ask gets a default-constructed Cooldown, so callers need no
        // null check.
        return item ? item->getCooldown() : Cooldown();
    }
    return isSkill() ? skill->getCooldown() : Cooldown();
}

// Shared tail of pack and write. The skill is stored by talent and skill name, not by pointer, so
// the reader can look it up in its own player's talents.
void ToolItem::writeSkill(DataStream& stream) const
{
    const bool isSkillEntry = isSkill();
    stream.writeBool(isSkillEntry);
    if (isSkillEntry) {
        stream.writeString(talent->getName());
        stream.writeString(skill->getName());
    }
}

void ToolItem::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    Item::pack(stream, contentStash);
    writeSkill(stream);
}

void ToolItem::write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    Item::write(stream, contentStash);
    writeSkill(stream);
}

// The item part must be read first, as pack wrote it. The player serves only to resolve the skill
// names.
void ToolItem::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player)
{
    Item::unpack(stream, contentStash, entityManager);
    readSkill(stream, player);
}

void ToolItem::read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                    const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player)
{
    Item::read(stream, contentStash, entityManager);
    readSkill(stream, player);
}

void ToolItem::readSkill(DataStream& stream, const boost::shared_ptr<ItemUser>& player)
{
    if (!stream.readBool()) {
        // A false flag clears both pointers, so a skill held before the read does not survive it.
        talent.reset();
        skill.reset();
        return;
    }
    // Both names are read before any lookup, so the stream is past the whole entry even when the
    // talent turns out to be unknown.
    const std::string talentName = stream.readString();
    const std::string skillName = stream.readString();
    if (!stream.good()) {
        return;
    }
    boost::shared_ptr<ToolbarTalent> found = player ? player->findTalent(talentName) : nullptr;
    // A player without that talent keeps the entry as it is.
    if (!found) {
        return;
    }
    talent = found;
    skill = found->findSkill(skillName);
    // A known talent without that skill clears the talent too, so a lookup never leaves a talent
    // without its skill.
    if (!skill) {
        talent.reset();
    }
}

// Two invalid entries are equal, items compare by the Item rules, and an item never equals a skill
// entry. Skills compare by name, so entries resolved against different players can be equal.
bool ToolItem::operator==(const ToolItem& other) const
{
    if (!isValid() && !other.isValid()) {
        return true;
    }
    if (isItem() && other.isItem()) {
        return Item::operator==(other);
    }
    if (isSkill() && other.isSkill()) {
        return talent->getName() == other.talent->getName() && skill->getName() == other.skill->getName();
    }
    return false;
}

namespace {

bool itemsEqual(const Item& a, const Item& b) { return a == b; }
bool itemsDiffer(const Item& a, const Item& b) { return a != b; }
bool toolItemsEqual(const ToolItem& a, const ToolItem& b) { return a == b; }
bool toolItemsDiffer(const ToolItem& a, const ToolItem& b) { return a != b; }
std::string itemRepr(const Item& item) { return item.toString("InventoryItem"); }
std::string toolItemRepr(const ToolItem& item) { return item.toString("ToolItem"); }

void packItem(const Item& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash)
{
    item.pack(stream, contentStash);
}

void writeItem(const Item& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash)
{
    item.write(stream, contentStash);
}

void unpackItem(Item& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                const boost::shared_ptr<EntityManager>& entityManager)
{
    // The qualified call fixes the plain item form, so no skill part is read here whatever the
    // object's actual type is.
    item.Item::unpack(stream, contentStash, entityManager);
}

void readItem(Item& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
              const boost::shared_ptr<EntityManager>& entityManager)
{
    item.Item::read(stream, contentStash, entityManager);
}

void writeToolItem(const ToolItem& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash)
{
    item.write(stream, contentStash);
}

// Takes the player as an extra argument, because the skill names in the record can only be
// resolved through one.
void readToolItem(ToolItem& item, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                  const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player)
{
    item.read(stream, contentStash, entityManager, player);
}

}  // namespace

void exportItem()
{
    using bp::arg;
    bp::class_<Item>("InventoryItem", bp::init<const boost::shared_ptr<Content>&, std::uint32_t>(
                                          (arg("content"), arg("quantity"))))
        .def(bp::init<>())
        .def(bp::init<const std::string&, std::uint32_t>((arg("contentName"), arg("quantity"))))
        .def(bp::init<const boost::shared_ptr<Entity>&, std::uint32_t>((arg("entity"), arg("quantity"))))
        .def(bp::init<const Item&>((arg("item"))))
        .def("getContentId", &Item::getContentId, "The content's id; 0 without content.")
        .def("pack", &packItem, (arg("self"), arg("stream"), arg("contentStash")), "Writes the network form.")
        .def("unpack", &unpackItem, (arg("self"), arg("stream"), arg("contentStash"), arg("entityManager")),
             "Reads the network form.")
        .def("write", &writeItem, (arg("self"), arg("stream"), arg("contentStash")), "Writes the save form.")
        .def("read", &readItem, (arg("self"), arg("stream"), arg("contentStash"), arg("entityManager")),
             "Reads the save form.")
        .def("__eq__", &itemsEqual)
        .def("__ne__", &itemsDiffer)
        .def("__bool__", &Item::isItem)
        .def("__repr__", &itemRepr)
        .def("__setattr__", &strictSetattr)
        .def_readwrite("content", &Item::content, "(Content)")
        .def_readwrite("quantity", &Item::quantity, "(int)")
        .def_readwrite("entity", &Item::entity, "(Entity)")
        // A mutable record compared by value: not to be hashed.
        .setattr("__hash__", bp::object());
}

// Must run after exportItem: Boost.Python needs the base class registered before a class that
// names it in bases. pack and unpack are inherited from the base binding, while read and write are
// replaced by the forms with the skill reference.
void exportToolItem()
{
    using bp::arg;
    bp::class_<ToolItem, bp::bases<Item>>("ToolItem", bp::init<>())
        .def(bp::init<const Item&>((arg("item"))))
        .def(bp::init<const boost::shared_ptr<ToolbarTalent>&, const boost::shared_ptr<ToolbarSkill>&>(
            (arg("talent"), arg("skill"))))
        .def_readwrite("talent", &ToolItem::talent, "(Talent)")
        .def_readwrite("skill", &ToolItem::skill, "(Skill)")
        .def("isItem", &ToolItem::isItem, "Whether the entry is an item.")
        .def("isSkill", &ToolItem::isSkill, "Whether the entry is a skill.")
        .def("getIconPath", &ToolItem::getIconPath, "The icon of the item or of the skill.")
        .def("getCooldown", &ToolItem::getCooldown, "A copy of the item's or the skill's cooldown.")
        .def("write", &writeToolItem, (arg("self"), arg("stream"), arg("contentStash")),
             "Writes the save form with the skill reference.")
        .def("read", &readToolItem,
             (arg("self"), arg("stream"), arg("contentStash"), arg("entityManager"), arg("player")),
             "Reads the save form with the skill reference.")
        .def("__eq__", &toolItemsEqual)
        // Kept as the negation of __eq__, which scripts already rely on.
        .def("__ne__", &toolItemsDiffer)
        .def("__bool__", &ToolItem::isValid)
        .def("__repr__", &toolItemRepr)
        .def("__setattr__", &strictSetattr)
        .setattr("__hash__", bp::object());
}

}  // namespace vd
