#include "vd/items/Item.h"

#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"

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

void ToolItem::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    Item::pack(stream, contentStash);
    stream.writeBool(isSkill());
}

void ToolItem::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<Player>&)
{
    Item::unpack(stream, contentStash, entityManager);
    if (stream.readBool()) {
        // Talent and skill names; a player without that talent keeps the entry as it is.
        stream.readString();
        stream.readString();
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
    return false;
}

}  // namespace vd
