#include "vd/items/Item.h"

#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

std::uint32_t Item::getContentId() const
{
    return content ? content->getId() : 0;
}

bool Item::isUnique() const
{
    return entity && !entity->isContentEntity();
}

void Item::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    contentStash->writeContent(content, stream);
    const bool unique = isUnique();
    stream.writeBool(unique);
    if (unique) {
        stream.writeUint32(entity->getId());
    } else {
        stream.writeUint16(static_cast<std::uint16_t>(quantity));
    }
}

void Item::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                  const boost::shared_ptr<EntityManager>& entityManager)
{
    content = contentStash->loadContent(stream);
    if (stream.readBool()) {
        entity = entityManager->get(stream.readUint32());
        quantity = 1;
    } else {
        entity = content ? content->getEntity() : boost::shared_ptr<Entity>();
        quantity = stream.readUint16();
    }
}

ToolItem::ToolItem(const boost::shared_ptr<Talent>& talent, const boost::shared_ptr<Skill>& skill)
    : talent(talent), skill(skill)
{
}

void ToolItem::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    Item::pack(stream, contentStash);
    const bool isSkillEntry = isSkill();
    stream.writeBool(isSkillEntry);
    if (isSkillEntry) {
        stream.writeString(talent->getName());
        stream.writeString(skill->getName());
    }
}

void ToolItem::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<Player>& player)
{
    Item::unpack(stream, contentStash, entityManager);
    if (!stream.readBool()) {
        talent.reset();
        skill.reset();
        return;
    }
    const std::string talentName = stream.readString();
    const std::string skillName = stream.readString();
    boost::shared_ptr<TalentsComponent> talents;
    if (player && player->entity) {
        talents = player->entity->getComponent<TalentsComponent>();
    }
    // A player without that talent keeps the entry as it is.
    if (!talents || !talents->has(talentName)) {
        return;
    }
    talent = talents->get(talentName);
    if (talent->has(skillName)) {
        skill = talent->get(skillName);
    } else {
        talent.reset();
    }
}

bool ToolItem::operator==(const ToolItem& other) const
{
    if (!isValid() && !other.isValid()) {
        return true;
    }
    if (isItem() && other.isItem()) {
        if (getContentId() != other.getContentId() || quantity != other.quantity) {
            return false;
        }
        return !entity || !other.entity || entity->getId() == other.entity->getId();
    }
    if (isSkill() && other.isSkill()) {
        return talent->getName() == other.talent->getName() && skill->getName() == other.skill->getName();
    }
    return false;
}

namespace {

bool toolItemsEqual(const ToolItem& a, const ToolItem& b) { return a == b; }
bool toolItemsDiffer(const ToolItem& a, const ToolItem& b) { return a != b; }

}  // namespace

void exportToolItem()
{
    bp::class_<ToolItem>("ToolItem", bp::init<>())
        .def(bp::init<const boost::shared_ptr<Talent>&, const boost::shared_ptr<Skill>&>(
            (bp::arg("talent"), bp::arg("skill"))))
        .def_readwrite("talent", &ToolItem::talent, "(Talent)")
        .def_readwrite("skill", &ToolItem::skill, "(Skill)")
        .def("isItem", &ToolItem::isItem)
        .def("isSkill", &ToolItem::isSkill)
        .def("__eq__", &toolItemsEqual)
        .def("__ne__", &toolItemsDiffer)
        .def("__bool__", &ToolItem::isValid)
        .def("__setattr__", &strictSetattr)
        // A mutable record compared by value: not to be hashed.
        .setattr("__hash__", bp::object());
}

}  // namespace vd
