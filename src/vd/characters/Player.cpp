/*
 * Builds a player's entity from a body content, reads and writes the character record, and answers
 * questions about tools, gear and look. setup makes or extends the entity, attaches the body and
 * applies the customizations. read goes through setup, lets the entity read its state over the
 * fresh contents, then brings the claimed figures within what those contents allow and destroys
 * entities the character does not hold. write produces the record in the order read expects, with
 * skills and light taken off for that time. heldEntities defines what belongs to the character,
 * and both read and destroyEntities rely on it.
 */
#include "vd/characters/Player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/characters/BodyComponent.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/CustomizationComponent.h"
#include "vd/characters/ReservesComponent.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/characters/Skill.h"
#include "vd/characters/Talent.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/Component.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptInterface.h"
#include "vd/foundation/ScriptPath.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/GearComponent.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ToolComponent.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/Substitution.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// SavedShape takes the component with this id off the entity during a write.
constexpr std::uint16_t LIGHT_CID = 20;
// A content whose own entity has this component counts as a kind of customization.
constexpr std::uint16_t CUSTOMIZATION_CID = 12;

// Throws in every case, so callers put no return after it.
[[noreturn]] void refuseRecord(const std::string& reason)
{
    BOOST_THROW_EXCEPTION(FileReadError() << tag_content_info(reason) << boost::errinfo_api_function("vd::Player::read"));
}

// The body's own list of extra component definitions; none when it has no such list.
bp::list bodyComponents(const boost::shared_ptr<Component>& body)
{
    bp::object component(body);
    if (hasattr(component, "components")) {
        // A components attribute that is no list counts as none.
        bp::extract<bp::list> list(component.attr("components"));
        if (list.check()) {
            return list();
        }
    }
    return bp::list();
}

// value, or the whole number a listener of the entity's event leaves in the arg's final,
// not below 0; a final that is no number keeps value.
std::int32_t adjustedByEvent(const boost::shared_ptr<Entity>& entity, const char* name, std::int32_t value,
                             const boost::shared_ptr<ToolComponent>& tool)
{
    boost::shared_ptr<EventComponent> events = entity ? entity->getComponent<EventComponent>() : nullptr;
    // Without a listener the value goes back exactly as it came, even below 0; the floor of 0
    // applies to an event's result only.
    if (!events || !events->has(name)) {
        return value;
    }
    EventArg arg{bp::object(value)};
    (*events)[name].invoke(bp::object(tool), arg);
    bp::extract<double> final(arg.final);
    if (!final.check()) {
        VD_WARN("The event " << name << " left no number; " << value << " is kept");
        return value;
    }
    // Fractions are cut off: a final of 7.9 gives 7, and -3 gives 0.
    return std::max(0, detail::truncateTo<std::int32_t>(final()));
}

// What the contents give a fresh player entity and a peer's character may not overrule.
struct ContentState {
    bool hasCombat = false;
    bool invincible = false;
    bool targetable = true;
};

ContentState contentState(Entity& entity)
{
    // Without a combat component hasCombat stays false, and keepWithinContent then leaves combat
    // alone.
    ContentState state;
    if (boost::shared_ptr<CombatComponent> combat = entity.getComponent<CombatComponent>()) {
        state.hasCombat = true;
        state.invincible = combat->getInvincible().get();
        state.targetable = combat->isTargetable();
    }
    return state;
}

// Quantities above their stack limit are cut to it; true when one was.
bool cutStacks(ItemBag& bag)
{
    bool cut = false;
    for (Item& item : bag.getItems()) {
        // The limit belongs to the item's entity, so an entry without one keeps its quantity.
        const std::uint32_t limit = getStackLimit(item.entity);
        if (item.entity && item.quantity > limit) {
            item.quantity = limit;
            cut = true;
        }
    }
    return cut;
}

// A talent's progress up to what its level needs, its stored points up to what the skill
// levels not yet learned cost: what the talent's tables can account for. True when a
// figure was cut.
bool keepPointsWithin(Talent& talent)
{
    std::int64_t toLevel = 0;
    std::int64_t spendable = 0;
    // The figures come from script tables, so reading them can raise a Python error.
    try {
        toLevel = talent.getPointsToLevel();
        for (const boost::shared_ptr<Skill>& skill : talent.getSkills()) {
            // Adds the cost of each level still to be learned. A skill at level 1 with cap 3 and
            // costs 1, 2, 3 adds costs[1] + costs[2] = 5. A negative level starts at 0, and a
            // negative cost counts as 0.
            for (std::int32_t level = std::max(0, skill->getLevel()); level < skill->getLevelCap(); ++level) {
                spendable += std::max(0, bp::extract<std::int32_t>(skill->getCosts()[level])());
            }
        }
    } catch (const bp::error_already_set&) {
        // Tables that are no numbers bound nothing.
        PyErr_Clear();
        // Returns before any change, so a talent with unusable tables keeps its figures.
        return false;
    }
    bool cut = false;
    for (auto [property, most] : {std::pair{&talent.points, toLevel}, std::pair{&talent.stored, spendable}}) {
        // With 100 points needed for the level, 250 become 100 and -5 become 0. The sums are 64
        // bits wide, and capping them at INT32_MAX makes the cast back exact.
        const auto kept = static_cast<std::int32_t>(std::clamp<std::int64_t>(property->get(), 0, std::min<std::int64_t>(most, INT32_MAX)));
        // Set only on a difference, so a talent within its bounds is not touched or reported.
        if (kept != property->get()) {
            property->set(kept);
            cut = true;
        }
    }
    return cut;
}

// A peer's character read over a fresh entity: flags back to the contents' values, levels
// into their tables, stacks cut to their limits. One WARN per kind of claim.
void keepWithinContent(Entity& entity, const ContentState& given, const std::string& name)
{
    const std::string who = printable(name);
    // Flags and level are compared only when the contents gave a combat component, since otherwise
    // there are no values to go back to.
    if (boost::shared_ptr<CombatComponent> combat = entity.getComponent<CombatComponent>(); combat && given.hasCombat) {
        if (combat->getInvincible().get() != given.invincible || combat->isTargetable() != given.targetable) {
            VD_WARN("The character " << who << " claimed combat flags its contents do not give; they are kept");
            combat->setInvincible(given.invincible);
            combat->setTargetable(given.targetable);
        }
        // Stays 1 when the script fails to give a cap, which brings the character to level 1.
        std::int32_t cap = 1;
        try {
            cap = std::max(1, combat->getLevelCap());
        } catch (const bp::error_already_set&) {
            PyErr_Clear();
        }
        const std::int32_t level = combat->getLevel().get();
        // With a cap of 50, a claimed level of 80 becomes 50 and -3 becomes 1.
        if (level < 1 || level > cap) {
            VD_WARN("The character " << who << " claimed the combat level " << level << "; it is brought to "
                                     << std::clamp(level, 1, cap));
            combat->setLevel(static_cast<std::uint32_t>(std::clamp(level, 1, cap)));
        }
    }
    bool cut = false;
    if (boost::shared_ptr<InventoryComponent> inventory = entity.getComponent<InventoryComponent>()) {
        for (const boost::shared_ptr<ItemBag>& bag : inventory->getBags()) {
            // The call stands before the "|| cut", so a bag already found too full does not keep
            // the later ones from being cut.
            cut = (bag && cutStacks(*bag)) || cut;
        }
    }
    if (boost::shared_ptr<ReservesComponent> reserves = entity.getComponent<ReservesComponent>()) {
        for (const auto& [reserveName, bag] : reserves->getReserves()) {
            cut = (bag && cutStacks(*bag)) || cut;
        }
    }
    if (cut) {
        VD_WARN("The character " << who << " claimed stacks above their limits; they are cut to them");
    }
    bool beyond = false;
    if (boost::shared_ptr<TalentsComponent> talents = entity.getComponent<TalentsComponent>()) {
        for (const auto& [talentName, talent] : talents->getTalents()) {
            // Same order as for the stacks: each talent is checked even after one was beyond its
            // bounds.
            beyond = (talent && keepPointsWithin(*talent)) || beyond;
        }
    }
    if (beyond) {
        VD_WARN("The character " << who << " claimed talent points beyond what its talents can use; they are cut to it");
    }
}

// The toolbar names items the character holds: an entry naming an entity it does not hold
// (a copy read with the toolbar) names the held item of that content, or the content.
void referToHeld(ToolbarComponent& toolbar, const std::vector<boost::shared_ptr<Entity>>& held,
                 EntityManager& entities)
{
    for (std::uint16_t index = 0; index < toolbar.size(); ++index) {
        for (Tool::Slot slot : {Tool::LEFT, Tool::RIGHT}) {
            ToolItem side = toolbar.get(index, slot);
            // Left as they are: sides that are no item, sides naming a content's own entity (id
            // 0), and sides whose very entity is held.
            if (!side.isItem() || !side.entity || side.entity->getId() == 0 ||
                std::find(held.begin(), held.end(), side.entity) != held.end()) {
                continue;
            }
            // The first held item of the same content wins, in the order heldEntities found them.
            auto same = std::find_if(held.begin(), held.end(), [&](const boost::shared_ptr<Entity>& item) {
                return item->getContent() && item->getContent()->getId() == side.getContentId();
            });
            side.entity = same != held.end() ? *same : entities.getContentEntity(side.content);
            // side is a local copy, so the change has to be set back into the toolbar.
            toolbar.set(index, slot, side);
        }
    }
}

}  // namespace

Player::Player() = default;

Player::~Player() = default;

fs::path Player::getPath() const
{
    // The name comes from a character file or from the host: it must stay one file name.
    const std::string& name = info.name;
    // The explicit length 3 makes the zero byte one of the characters searched for; without it the
    // string would end before that byte. An empty path is the sign of refusal that write tests
    // for. "Hero" gives characters/Hero.cpf, while "../Hero" gives an empty path because of its
    // slash.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return fs::path();
    }
    return fs::path("characters") / fs::path(name + ".cpf");
}

// Needs info filled in first, since the body, the entity's name and the customizations come from
// it. An entity that exists is extended; otherwise one is made, under entityId or, when that is 0,
// through createPlayer.
void Player::setup(const boost::shared_ptr<ContentStash>& contentStash,
                   const boost::shared_ptr<EntityManager>& entityManager, std::uint32_t entityId)
{
    boost::shared_ptr<Content> bodyContent = contentStash->get(info.body);
    if (!bodyContent) {
        VD_REFUSE(BasicException(), "Cannot set up a player with the unknown body: " + info.body);
    }
    boost::shared_ptr<Entity> bodyEntity = entityManager->getContentEntity(bodyContent);
    // Returns without making an entity when the content is no body, so callers must check entity
    // afterwards, as read does.
    if (!bodyEntity || !bodyEntity->has("body")) {
        return;
    }
    boost::shared_ptr<Component> body = bodyEntity->get("body");
    bp::list definitions = bodyComponents(body);

    if (entity) {
        // An error ends the loop but not the setup: components added before it stay, and the body
        // is still attached below.
        try {
            for (bp::ssize_t i = 0; i < bp::len(definitions); ++i) {
                entityManager->addComponent(entity, definitions[i]);
            }
        } catch (const bp::error_already_set&) {
            VD_WARN("Failed to add components to player entity: " << getPythonError());
        }
    } else {
        boost::shared_ptr<Content> playerContent = contentStash->get("player");
        if (!playerContent) {
            VD_REFUSE(BasicException(), std::string("Cannot set up a player without the player content"));
        }
        entity = entityId != 0 ? entityManager->buildEntity(entityId, playerContent, definitions)
                               : entityManager->createPlayer(playerContent, definitions);
    }
    // Shared with the body's own entity, not copied.
    entity->add(body);
    entity->setName(info.name);
    // Comes after the body was added, because applyCustomizations looks for the BodyComponent on
    // the entity.
    applyCustomizations(contentStash, entityManager);
}

// Takes the record in the order write produces it: info, play mode, world records, entity. It is
// meant for a player without an entity, because the checks after reading compare with what setup
// has freshly built. The player must be owned by a shared pointer, since shared_from_this is used.
void Player::read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                  const boost::shared_ptr<EntityManager>& entityManager)
{
    info.read(stream, customizationLimit(*contentStash));
    // Done before setup, which applies the customizations that remain.
    keepKnownCustomizations(*contentStash);
    const std::uint8_t mode = stream.readUint8();
    // The comparison relies on Creative being the greatest enumerator of PlayMode.
    if (mode <= Creative) {
        playMode = static_cast<PlayMode>(mode);
    } else {
        VD_WARN("The character " << printable(info.name) << " claimed the unknown play mode " << int(mode)
                                 << "; it plays Normal");
        playMode = Normal;
    }
    const std::uint32_t count = stream.readUint32();
    // Both checks on count stand before the loop, so a wild figure in the record cannot drive it.
    if (count > MAX_WORLD_RECORDS) {
        refuseRecord("Refused a character with records in " + std::to_string(count) + " worlds: at most " +
                     std::to_string(MAX_WORLD_RECORDS) + " are allowed");
    }
    // Each entry is two u32; a count the bytes cannot hold is damage, not a table size.
    if (count > (stream.size() - stream.readPosition()) / 8) {
        refuseRecord("Refused a character with records in " + std::to_string(count) + " worlds: the record ends early");
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t world = stream.readUint32();
        // A world named twice keeps the later uid.
        worldUids[world] = stream.readUint32();
    }
    // The entity's own name is the character's: as bounded as the record's.
    if (stream.good() && stream.size() - stream.readPosition() >= 4) {
        // The length is only peeked at: the read position does not move, so entity->read still
        // finds the whole name. It is stored with its high byte first, so bytes 00 00 00 05 load
        // as 0x05000000 on a little-endian machine and the swap gives 5.
        std::uint32_t length = 0;
        std::memcpy(&length, stream.data() + stream.readPosition(), sizeof(length));
        length = __builtin_bswap32(length);
        if (length > CharacterInfo::MAX_NAME_LENGTH) {
            refuseRecord("Refused a player entity name of " + std::to_string(length) + " bytes: at most " +
                         std::to_string(CharacterInfo::MAX_NAME_LENGTH) + " are allowed");
        }
    }
    // Declared outside the try block, because the catch below needs its list of entities made.
    EntityManager::Budget budget(*entityManager, MAX_CHARACTER_ENTITIES);
    // Bags and their sizes are the body's and the bag items', not the peer's numbers.
    InventoryComponent::OwnSizes ownSizes;
    try {
        // Id 0 leaves the choice of the entity's id to createPlayer.
        setup(contentStash, entityManager, 0);
        if (!entity) {
            VD_REFUSE(BasicException(), "The body " + printable(info.body) + " made no player entity");
        }
        boost::shared_ptr<Player> self = shared_from_this();
        // Tool items read next resolve their skills through the owner.
        if (boost::shared_ptr<ToolbarComponent> toolbar = entity->getComponent<ToolbarComponent>()) {
            toolbar->player = self;
        }
        // The entity is fresh from its contents: what they give is what a peer may not overrule.
        const ContentState given = contentState(*entity);
        // The counter runs on across reads, so only the difference from here belongs to this
        // character.
        const std::uint32_t unknownBefore = ContentNameScope::unknownNames();
        // Stats are never the peer's say: they stay the body's, with what the gear read
        // here and the talents activated below give them.
        entity->read(stream, {"stats"});
        if (budget.exceeded()) {
            refuseRecord("Refused a character that makes more than " + std::to_string(MAX_CHARACTER_ENTITIES) +
                         " entities");
        }
        if (const std::uint32_t unknown = ContentNameScope::unknownNames() - unknownBefore; unknown != 0) {
            VD_WARN("The character " << printable(info.name) << " named " << unknown
                                     << " contents this world does not have; what they made is left out");
        }
        // Runs before the skills are activated at the end, so they start from levels and points
        // already brought within bounds.
        keepWithinContent(*entity, given, info.name);
        const std::vector<boost::shared_ptr<Entity>> held = heldEntities();
        // Must come before the loop that destroys what is not held: the toolbar's copies go there,
        // and its entries have to name held items or contents by then.
        if (boost::shared_ptr<ToolbarComponent> toolbar = entity->getComponent<ToolbarComponent>()) {
            referToHeld(*toolbar, held, *entityManager);
        }
        // What reading built and the character does not hold (read past, or the toolbar's
        // copies) costs nothing from here on.
        for (const boost::weak_ptr<Entity>& made : budget.made()) {
            boost::shared_ptr<Entity> built = made.lock();
            // Compared by pointer with the held entities. The player's own entity is excepted by
            // name, because heldEntities does not list it.
            if (built && built != entity && std::find(held.begin(), held.end(), built) == held.end()) {
                built->destroy(false);
            }
        }
        // Last of all, so skills act on the final set of items.
        if (boost::shared_ptr<TalentsComponent> talents = entity->getComponent<TalentsComponent>()) {
            talents->activateSkills(self);
        }
    } catch (...) {
        // A refused character leaves nothing it built behind.
        for (const boost::weak_ptr<Entity>& made : budget.made()) {
            if (boost::shared_ptr<Entity> built = made.lock()) {
                built->destroy(false);
            }
        }
        throw;
    }
}

// Walks outward from the player's entity and the grabbed item through bags, reserves and gear. The
// result leaves out the player's own entity, names each item once and puts a container before what
// was found in it.
std::vector<boost::shared_ptr<Entity>> Player::heldEntities() const
{
    std::vector<boost::shared_ptr<Entity>> held;
    std::vector<boost::shared_ptr<Entity>> holders;
    // Keeps an item reached by two ways from being listed twice, and ends the walk should
    // containers hold each other.
    std::set<const Entity*> seen;
    auto hold = [&](const boost::shared_ptr<Entity>& item) {
        // A content's own entity (id 0) is nobody's.
        if (item && item->getId() != 0 && seen.insert(item.get()).second) {
            held.push_back(item);
            holders.push_back(item);
        }
    };
    auto holdBag = [&](ItemBag& bag) {
        for (const Item& item : bag.getItems()) {
            hold(item.entity);
        }
    };
    if (entity) {
        // Marked as seen without going into held, so the player's entity is searched but never
        // counted as its own item.
        seen.insert(entity.get());
        holders.push_back(entity);
    }
    // A toolbar entry on the cursor only names an item held elsewhere.
    if (grabbed.location != GrabbedItem::TOOLBAR) {
        hold(grabbed.item.entity);
    }
    // What an item holds is held too: a bag of its own may carry more.
    for (std::size_t next = 0; next < holders.size(); ++next) {
        // A copy of the pointer for the same reason: a reference into holders would dangle once
        // hold makes the vector grow.
        const boost::shared_ptr<Entity> holder = holders[next];
        if (boost::shared_ptr<InventoryComponent> inventory = holder->getComponent<InventoryComponent>()) {
            for (const boost::shared_ptr<ItemBag>& bag : inventory->getBags()) {
                if (bag) {
                    // The bag's own item is held as well as its contents; it becomes a holder in
                    // turn, but seen keeps it from being listed again.
                    hold(bag->getEntity());
                    holdBag(*bag);
                }
            }
        }
        if (boost::shared_ptr<ReservesComponent> reserves = holder->getComponent<ReservesComponent>()) {
            for (const auto& [name, bag] : reserves->getReserves()) {
                if (bag) {
                    holdBag(*bag);
                }
            }
        }
        if (boost::shared_ptr<GearComponent> gear = holder->getComponent<GearComponent>()) {
            for (const boost::shared_ptr<GearSlot>& slot : gear->ordered) {
                if (slot) {
                    hold(slot->item.entity);
                }
            }
        }
    }
    return held;
}

// Ends the character's entity together with what it holds, then unties the links between their
// components.
void Player::destroyEntities()
{
    // Collected before anything is destroyed, since the walk needs the bags and gear intact. The
    // shared pointers also keep the entities alive while their components are cleared below.
    std::vector<boost::shared_ptr<Entity>> gone = heldEntities();
    if (entity) {
        // heldEntities leaves the player's entity out, so it is added here and goes last, after
        // its items.
        gone.push_back(entity);
    }
    for (const boost::shared_ptr<Entity>& each : gone) {
        each->destroy(false);
        // The components hold each other and the player through their events and back
        // references, on purpose while they live; gone, they let go, so that all is freed.
        if (boost::shared_ptr<ToolbarComponent> toolbar = each->getComponent<ToolbarComponent>()) {
            toolbar->destroy();
        }
        if (boost::shared_ptr<GearComponent> gear = each->getComponent<GearComponent>()) {
            gear->destroy();
        }
        if (boost::shared_ptr<InventoryComponent> inventory = each->getComponent<InventoryComponent>()) {
            // Listeners can hold pointers back to their owners; clearing them breaks such cycles,
            // which reference counting alone would never free.
            inventory->onBagChange.clear();
            inventory->onChange.clear();
            for (const boost::shared_ptr<ItemBag>& bag : inventory->getBags()) {
                if (bag) {
                    bag->onChange.clear();
                }
            }
        }
    }
}

// The greatest number of customizations a record may carry in this world, which read passes to
// CharacterInfo::read.
std::uint32_t Player::customizationLimit(ContentStash& contentStash)
{
    std::uint32_t kinds = 0;
    for (const auto& entry : contentStash.getContents()) {
        boost::shared_ptr<Entity> prototype = entry.second ? entry.second->getEntity() : nullptr;
        // Adds 1 for a content whose own entity is a customization, otherwise 0.
        kinds += prototype && prototype->has(CUSTOMIZATION_CID);
    }
    // Each kind chosen once, and per kind at most one entry of the body's own colour or of
    // none chosen in its group; the body's colour once more for a body without kinds.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(CharacterInfo::MAX_CUSTOMIZATIONS, 2ull * kinds + 1));
}

void Player::keepKnownCustomizations(ContentStash& contentStash)
{
    std::set<std::string> kinds;
    std::set<std::string> groups;
    for (const auto& entry : contentStash.getContents()) {
        boost::shared_ptr<Entity> prototype = entry.second ? entry.second->getEntity() : nullptr;
        if (!prototype || !prototype->has(CUSTOMIZATION_CID)) {
            continue;
        }
        kinds.insert(entry.second->getName());
        // The name counts even if the cast fails; only the group is then left out.
        if (auto kind = boost::dynamic_pointer_cast<CustomizationComponent>(prototype->get(CUSTOMIZATION_CID))) {
            groups.insert(kind->group);
        }
    }
    // A body may have groups that no customization content names, so its own slots are added to
    // the groups allowed.
    boost::shared_ptr<Content> bodyContent = contentStash.get(info.body);
    boost::shared_ptr<Entity> bodyEntity = bodyContent ? bodyContent->getEntity() : nullptr;
    if (bodyEntity && bodyEntity->has("body")) {
        if (auto body = boost::dynamic_pointer_cast<BodyComponent>(bodyEntity->get("body"))) {
            for (const BodyCustomization& slot : body->customizations) {
                groups.insert(slot.group);
            }
        }
    }
    // Names nothing of this world can use are dropped: they would have no effect, and every
    // player would be sent them.
    const std::size_t before = info.customizations.size();
    std::erase_if(info.customizations, [&](const CustomizationInfo& chosen) {
        // Empty fields pass: an entry without content stands for a group in which nothing is
        // chosen, and applyCustomizations hides that group's sprites. Both a filled content and a
        // filled group must be known.
        return (!chosen.content.empty() && !kinds.contains(chosen.content)) ||
               (!chosen.group.empty() && !groups.contains(chosen.group));
    });
    // One warning gives the number dropped: 5 entries before and 3 after are reported as 2.
    if (info.customizations.size() != before) {
        VD_WARN("Skipped " << before - info.customizations.size() << " customizations of " << printable(info.name)
                           << " naming no customization or group of this world");
    }
}

// The uid and the stash have no influence on what is written; the entity is written as it is now.
void Player::save(std::uint32_t, const boost::shared_ptr<ContentStash>&, const Writers& writers)
{
    write(writers, nullptr);
}

// For a caller that already has the entity's bytes, such as those writeEntity produces: they go
// into the record instead of a second pass over the entity.
void Player::save(const Writers& writers, const DataStream& entityForm) { write(writers, &entityForm); }

namespace {

// While a player is written its skills are inactive and its light, rebuilt from the
// content and never saved, is off the entity.
class SavedShape {
public:
    // Changes the live entity, so whoever makes one must keep it no longer than the writing takes.
    // A player without an entity, talents or light is accepted, and the absent part is skipped.
    explicit SavedShape(const boost::shared_ptr<Player>& player)
        : m_player(player)
        , m_talents(player->entity ? player->entity->getComponent<TalentsComponent>() : nullptr)
    {
        if (m_talents) {
            m_talents->deactivateSkills(m_player);
        }
        if (player->entity && player->entity->has(LIGHT_CID)) {
            // The member keeps the component alive while it is off the entity, so the destructor
            // puts back the very same one.
            m_light = player->entity->get(LIGHT_CID);
            player->entity->remove(m_light);
        }
    }
    // Restores the entity on every way out of the scope, also when an exception ends the writing.
    ~SavedShape()
    {
        if (m_talents) {
            m_talents->activateSkills(m_player);
        }
        if (m_light) {
            m_player->entity->add(m_light);
        }
    }
    // A copy would activate the skills and add the light a second time when destroyed.
    SavedShape(const SavedShape&) = delete;
    SavedShape& operator=(const SavedShape&) = delete;

private:
    // A shared pointer, so the player outlives the shape that has to restore it.
    boost::shared_ptr<Player> m_player;
    boost::shared_ptr<TalentsComponent> m_talents;
    boost::shared_ptr<Component> m_light;
};

}  // namespace

// Appends the entity alone, without info, play mode or world records; a player without an entity
// appends nothing.
void Player::writeEntity(DataStream& stream)
{
    if (!entity) {
        return;
    }
    ContentNameScope names;
    // Lives until the function returns, so skills and light are back by then.
    SavedShape shape(shared_from_this());
    entity->write(stream);
}

// Builds the whole record in memory and hands it to File::save at the end, so an exception on the
// way leaves an existing character file as it was.
void Player::write(const Writers& writers, const DataStream* entityForm)
{
    ContentNameScope names;
    const fs::path path = getPath();
    // getPath gives an empty path for a name that could lead out of the characters folder; such a
    // character is logged and not saved.
    if (path.empty()) {
        VD_ERROR("Refused to save the character '" << printable(info.name) << "': its name is no plain file name");
        return;
    }
    const fs::path folder = path.parent_path();
    if (!folder.empty() && !fs::is_directory(folder)) {
        fs::create_directory(folder);
    }

    DataStream stream;
    // From here to the entity the order is the one read follows, so a change here needs the same
    // change there.
    info.write(stream);
    stream.writeUint8(static_cast<std::uint8_t>(playMode));
    stream.writeUint32(static_cast<std::uint32_t>(worldUids.size()));
    for (const auto& [world, playerUid] : worldUids) {
        stream.writeUint32(world);
        stream.writeUint32(playerUid);
    }
    boost::shared_ptr<Player> self = shared_from_this();
    {
        // The block keeps the shape in force for the writers too: they also see the player without
        // active skills and light. It ends before the file is saved.
        SavedShape shape(self);
        // Given bytes take precedence over the entity, which is then not written again.
        if (entityForm) {
            stream.append(*entityForm);
        } else if (entity) {
            entity->write(stream);
        }
        // The count comes first, then for each writer its name and what it wrote between diverge
        // and converge.
        stream.writeUint8(static_cast<std::uint8_t>(writers.size()));
        for (const auto& [name, writer] : writers) {
            stream.writeString(name);
            stream.diverge();
            // The catch lies between diverge and converge, so a writer with a script error still
            // reaches converge, and the writers after it still run.
            try {
                // boost::ref passes this very stream to the script; by value Python would be given
                // a copy, and the writer's bytes would be lost.
                writer(self, boost::ref(stream));
            } catch (const bp::error_already_set&) {
                logPythonError("Failed to write player");
            }
            stream.converge();
        }
    }
    File::save(path, stream);
}

// Reads only the info at the head of a character file and builds an entity from it. Play mode,
// world records and the saved entity state are not taken over.
void Player::loadInfo(const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager, const fs::path& playerPath)
{
    boost::system::error_code error;
    // The overload with an error code does not throw, so a path that cannot be examined ends in
    // the same quiet return as an absent file, with the player unchanged.
    const fs::file_status status = fs::status(playerPath, error);
    if (status.type() == fs::status_error || status.type() == fs::file_not_found) {
        return;
    }
    DataStream stream;
    File::load(playerPath, stream);
    info.read(stream);
    setup(contentStash, entityManager, 0);
}

std::uint32_t Player::getCombatLevel() const
{
    boost::shared_ptr<CombatComponent> combat = entity ? entity->getComponent<CombatComponent>() : nullptr;
    // 0 means that there is no entity or no combat component.
    return combat ? static_cast<std::uint32_t>(combat->getLevel().get()) : 0;
}

boost::shared_ptr<ToolbarTalent> Player::findTalent(const std::string& name) const
{
    boost::shared_ptr<TalentsComponent> talents = entity ? entity->getComponent<TalentsComponent>() : nullptr;
    // Asks has first, so an unknown name gives null without calling get.
    return talents && talents->has(name) ? talents->get(name) : nullptr;
}

std::int32_t Player::getToolPower(const boost::shared_ptr<ToolComponent>& tool) const
{
    // The tool must not be null; its own power is the value a tool_power listener starts from.
    return adjustedByEvent(entity, "tool_power", tool->power, tool);
}

std::int32_t Player::getToolReach(const boost::shared_ptr<ToolComponent>& tool) const
{
    // An absent entity, component or stat counts as 0, which leaves the tool's own reach.
    double stat = 0.0;
    if (boost::shared_ptr<StatsComponent> stats = entity ? entity->getComponent<StatsComponent>() : nullptr) {
        if (boost::shared_ptr<Stat> found = stats->find("reach")) {
            stat = found->get();
        }
    }
    // The fraction is dropped after adding: a reach of 3 and a stat of 1.6 give 4. A tool_reach
    // listener then starts from that whole number.
    const std::int32_t reach = detail::truncateTo<std::int32_t>(static_cast<double>(tool->reach) + stat);
    return adjustedByEvent(entity, "tool_reach", reach, tool);
}

bool Player::canEquip(const std::string& slot, const Item& item)
{
    // An empty item fits any slot name, because equip takes it as the wish to unequip.
    if (!item.entity) {
        return true;
    }
    boost::shared_ptr<GearComponent> gear = entity ? entity->getComponent<GearComponent>() : nullptr;
    boost::shared_ptr<EquipmentComponent> equipment = item.entity->getComponent<EquipmentComponent>();
    // Both sides must agree: the gear accepts the item for the slot, and the item's equipment
    // names that same slot.
    return gear && equipment && gear->canEquip(item, slot) && equipment->getSlot() == slot;
}

// item goes both ways: on success it is replaced by what the gear hands back, and on a refusal it
// keeps its value.
bool Player::equip(const std::string& slot, Item& item)
{
    if (!canEquip(slot, item)) {
        return false;
    }
    boost::shared_ptr<GearComponent> gear = entity->getComponent<GearComponent>();
    if (item.entity) {
        // The gear chooses the slot.
        item = gear->equip(item, std::string());
    } else {
        item = gear->unequip(slot);
    }
    return true;
}

void Player::applyCustomizations(const boost::shared_ptr<ContentStash>& contentStash,
                                 const boost::shared_ptr<EntityManager>& entityManager)
{
    boost::shared_ptr<ModularRenderComponent> render =
        entity ? boost::dynamic_pointer_cast<ModularRenderComponent>(entity->getRender()) : nullptr;
    boost::shared_ptr<BodyComponent> body = entity ? entity->getComponent<BodyComponent>() : nullptr;
    // Only a modular render can change sprites, and the slots come from the body, so without
    // either of them nothing is done.
    if (!render || !body) {
        return;
    }
    // The body's own sprites go first, so the character's choices are laid over them.
    render->changeSprites(body->substitutions);
    for (const CustomizationInfo& custom : info.customizations) {
        // A group without a chosen content: the sprites of all the body's slots in that group are
        // hidden.
        if (custom.content.empty()) {
            for (const BodyCustomization& slot : body->customizations) {
                if (slot.group == custom.group) {
                    render->hideSprite(slot.mapping);
                }
            }
            continue;
        }
        // The word "body" in any case means the body's own colour, not a content of the stash, so
        // it is handled before the lookup.
        if (boost::iequals(custom.content, "body")) {
            render->changeSpriteColor("body", custom.hsv);
            continue;
        }
        boost::shared_ptr<Content> content = contentStash ? contentStash->get(custom.content) : nullptr;
        boost::shared_ptr<Entity> prototype = content && entityManager ? entityManager->getContentEntity(content) : nullptr;
        if (!prototype) {
            // A character made with a package that is gone keeps the rest of its look.
            VD_WARN("Skipped the unknown customization " << printable(custom.content));
            continue;
        }
        if (boost::shared_ptr<CustomizationComponent> look = prototype->getComponent<CustomizationComponent>()) {
            // Without extra folders, bodyImage looks for a variant only beside the general image.
            applySubstitutions(look->substitutions, custom.hsv, {});
        }
    }
}

void Player::applySubstitutions(const SubstitutionMap& substitutions, const Vector3& hsv,
                                const std::vector<std::string>& paths)
{
    boost::shared_ptr<ModularRenderComponent> render =
        entity ? boost::dynamic_pointer_cast<ModularRenderComponent>(entity->getRender()) : nullptr;
    if (!render) {
        return;
    }
    for (const auto& [key, substitution] : substitutions) {
        // An earlier entry for an empty group may have hidden this sprite, so it is shown again
        // before it is changed.
        render->showSprite(substitution.base);
        // Without a replacement there is no image to look for a body variant of, so the
        // substitution is used as it stands.
        if (substitution.replacement.empty()) {
            render->changeSprite(substitution);
        } else {
            // The map is the caller's and is not changed; only this copy gets the image for the
            // body.
            Substitution preferred = substitution;
            preferred.replacement = bodyImage(substitution.replacement, info.body, paths);
            render->changeSprite(preferred);
        }
        render->changeSpriteColor(substitution.base, hsv);
    }
}

// Finds a variant of an image made for one body. For "img/hat.png" and the body "elf" it looks for
// hat_elf.png in the given folders in their order, then in img, and returns the first that exists.
// With none there, the general image is returned.
std::string Player::bodyImage(const std::string& replacement, const std::string& body,
                              const std::vector<std::string>& paths)
{
    const fs::path general(replacement);
    const fs::path file = general.stem().string() + "_" + body + general.extension().string();
    std::vector<fs::path> folders(paths.begin(), paths.end());
    // The image's own folder comes last, so the caller's folders take precedence.
    folders.push_back(general.parent_path());
    for (const fs::path& folder : folders) {
        boost::system::error_code error;
        const fs::file_status status = fs::status(folder / file, error);
        // Tests for existence only, and an unreadable folder counts as not having the file.
        if (status.type() != fs::status_error && status.type() != fs::file_not_found) {
            return (folder / file).string();
        }
    }
    return replacement;
}

// The rectangle of the viewport's size centred on the entity, which must exist. At position (100,
// 50) a viewport of 640 by 480 starts at (-220, -190).
PixelRect Player::getViewport() const
{
    const Vector& position = entity->getPosition();
    // Whole-number division: a width of 641 also gives 320, and the odd pixel falls to the right.
    const int halfWidth = viewportSize.x / 2;
    const int halfHeight = viewportSize.y / 2;
    return PixelRect(detail::truncateTo<int>(static_cast<double>(position.x) - halfWidth),
                     detail::truncateTo<int>(static_cast<double>(position.y) - halfHeight), viewportSize.x,
                     viewportSize.y);
}

namespace {

void scriptSave(Player& player, std::uint32_t uid, const boost::shared_ptr<ContentStash>& contentStash,
                const Player::Writers& writers)
{
    // Player::save is overloaded; this wrapper picks the form that writes the entity itself.
    player.save(uid, contentStash, writers);
}

void scriptLoadInfo(Player& player, const boost::shared_ptr<ContentStash>& contentStash,
                    const boost::shared_ptr<EntityManager>& entityManager, const bp::object& playerPath)
{
    player.loadInfo(contentStash, entityManager, pathFromScript(playerPath));
}

// The getters here return references to the player's own parts, and the setters copy a whole value
// in.
CharacterInfo& getInfo(Player& player) { return player.info; }
void setInfo(Player& player, const CharacterInfo& info) { player.info = info; }
GrabbedItem& getGrabbed(Player& player) { return player.grabbed; }
void setGrabbed(Player& player, const GrabbedItem& grabbed) { player.grabbed = grabbed; }
util::Timer& getUseTimer(Player& player) { return player.useTimer; }
void setUseTimer(Player& player, const util::Timer& timer) { player.useTimer = timer; }
Event& getOnGrabbedChange(Player& player) { return player.onGrabbedChange; }
void setOnGrabbedChange(Player& player, const Event& event) { player.onGrabbedChange = event; }
PixelVector& getViewportSize(Player& player) { return player.viewportSize; }
void setViewportSize(Player& player, const PixelVector& size) { player.viewportSize = size; }
PixelRect scriptViewport(const Player& player)
{
    // getViewport uses the entity without a check, so a script gets a RuntimeError here instead of
    // a null access.
    if (!player.entity) {
        raiseScriptError(PyExc_RuntimeError, "A player without an entity has no viewport");
    }
    return player.getViewport();
}
bool scriptCanEquip(Player& player, const std::string& slot, const Item& item) { return player.canEquip(slot, item); }

// Any sequence of folder names: a list, a tuple or a StringList.
void scriptApplySubstitutions(Player& player, const SubstitutionMap& substitutions, const Vector3& hsv,
                              const bp::object& paths)
{
    std::vector<std::string> folders;
    for (bp::ssize_t index = 0; index < bp::len(paths); ++index) {
        bp::extract<std::string> folder(paths[index]);
        // All the folders are checked before the player is touched, so a wrong entry leaves its
        // look unchanged.
        if (!folder.check()) {
            raiseScriptError(PyExc_TypeError, "Substitution folders must be strings");
        }
        folders.push_back(folder());
    }
    player.applySubstitutions(substitutions, hsv, folders);
}

}  // namespace

void exportPlayer()
{
    exportGrabbedItem();
    registerInterface<ItemUser, Player>();

    bp::enum_<PlayMode>("PlayMode")
        .value("Easy", Easy)
        .value("Normal", Normal)
        .value("Hardcore", Hardcore)
        .value("Creative", Creative);

    exportCharacterInfo();

    // The parts returned with return_internal_reference are the player's own: changing a field of
    // player.info in a script changes the player, and the reference keeps the player alive while
    // the script holds it.
    bp::class_<Player, boost::shared_ptr<Player>, boost::noncopyable>("Player", bp::init<>())
        .def_readwrite("entity", &Player::entity, "(Entity) The Entity instance for the Player.")
        .def_readwrite("uid", &Player::uid, "(int) Unique id for the given world the Player is in.")
        .add_property("info", bp::make_function(&getInfo, bp::return_internal_reference<>()), &setInfo)
        .add_property("grabbed", bp::make_function(&getGrabbed, bp::return_internal_reference<>()), &setGrabbed)
        .add_property("useTimer", bp::make_function(&getUseTimer, bp::return_internal_reference<>()), &setUseTimer)
        .def_readwrite("playMode", &Player::playMode, "(PlayMode) The mode the Player is in.")
        .def_readwrite("flipPlacedItems", &Player::flipPlacedItems)
        .add_property("onGrabbedChange", bp::make_function(&getOnGrabbedChange, bp::return_internal_reference<>()),
                      &setOnGrabbedChange)
        .add_property("viewportSize", bp::make_function(&getViewportSize, bp::return_internal_reference<>()),
                      &setViewportSize)
        .def_readwrite("networkId", &Player::networkId)
        .add_property("viewport", &scriptViewport)
        .def("loadInfo", &scriptLoadInfo,
             (bp::arg("self"), bp::arg("contentStash"), bp::arg("entityManager"), bp::arg("playerPath")),
             "Loads the character information from the provided path.\n\n"
             ":param contentStash: The ContentStash provided by Game.\n"
             ":param entityManager: The EntityManager provided by Game.\n"
             ":param playerPath: Path to the player's cpf file.\n"
             ":type playerPath: str or unicode\n")
        .def("save", &scriptSave, (bp::arg("self"), bp::arg("uid"), bp::arg("contentStash"), bp::arg("writers")))
        .def("setup", &Player::setup,
             (bp::arg("self"), bp::arg("contentStash"), bp::arg("entityManager"), bp::arg("entityId")))
        .def("canEquip", &scriptCanEquip, (bp::arg("self"), bp::arg("slot"), bp::arg("item")),
             "Whether the item may go into the gear slot of that name; True for an empty item.")
        .def("applySubstitutions", &scriptApplySubstitutions,
             (bp::arg("self"), bp::arg("substitutions"), bp::arg("hsv"), bp::arg("paths")),
             "Applies the substitutions with the colour shift, preferring images made for the body in the folders.")
        .def("__setattr__", &strictSetattr);
}

void exportPlayerList()
{
    // The true switches off element proxies, so indexing the list gives the shared player itself.
    bp::class_<PlayerList>("PlayerList").def(bp::vector_indexing_suite<PlayerList, true>());
}

}  // namespace vd
