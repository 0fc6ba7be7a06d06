/*
 * Holds crafting recipes in two stages and exposes both to Python. Scripts build a
 * CraftDefinition, adding materials and outcomes through material and result, which turn content
 * paths into items at once. CraftComponent then copies the finished definition and gives its
 * materials their prototype entities. Because the copy is made once in the constructor, the
 * definition has to be complete by then.
 */
#include "vd/items/CraftComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"

namespace bp = boost::python;

namespace vd {

namespace {

// An item of the path's content without entity: the craft system or component gives
// it one. An empty path or an unknown one leaves it without content.
Item itemOf(const std::string& itemPath, std::uint32_t quantity)
{
    Item item;
    item.quantity = quantity;
    if (!itemPath.empty()) {
        // The path is resolved now and not stored in the item, so the content has to be in the
        // stash before the recipe names it. Only this branch needs a running GameManager.
        item.content = GameManager::get()->getContentStash()->get(itemPath);
    }
    return item;
}

}  // namespace

CraftDefinition::CraftDefinition(const std::string& category, const std::string& subcategory, std::uint32_t level,
                                 std::uint32_t experience, const std::string& serviceRequired)
    : category(category)
    , subcategory(subcategory)
    , serviceRequired(serviceRequired)
    , level(level)
    , experience(experience)
{
}

void CraftDefinition::material(const std::string& itemPath, std::uint32_t quantity)
{
    // Repeated paths are not merged: adding the same path with 2 and then 3 leaves two entries,
    // not one of 5.
    materials.push_back(itemOf(itemPath, quantity));
}

void CraftDefinition::insertMaterial(const std::string& itemPath, std::uint32_t quantity)
{
    // Later calls go in front of earlier ones: with materials A and B, inserting C and then D
    // gives D, C, A, B.
    materials.insert(materials.begin(), itemOf(itemPath, quantity));
}

void CraftDefinition::result(std::uint32_t quantity, std::uint8_t quality)
{
    CraftResult outcome(quality);
    // The empty path leaves the item without content, which stands for the crafted content itself.
    // A call with quantity 2 and quality 50 thus appends one outcome of quality 50, holding a
    // single contentless item of quantity 2.
    outcome.items.push_back(itemOf("", quantity));
    results.push_back(outcome);
}

void CraftDefinition::result(const std::string& itemPath, std::uint32_t quantity, std::uint8_t quality)
{
    CraftResult outcome(quality);
    outcome.items.push_back(itemOf(itemPath, quantity));
    results.push_back(outcome);
}

// Builds one outcome out of many items, unlike repeated calls of the other overloads, which append
// one alternative outcome each. A list with '' times 1 and some path times 3 gives a single
// outcome of two items, the first without content.
void CraftDefinition::result(const bp::object& items, std::uint8_t quality)
{
    // Every element is read before anything is stored, so a bad one adds nothing.
    CraftResult outcome(quality);
    const bp::ssize_t count = bp::len(items);
    // An empty list skips the loop and still appends an outcome, one to which no item was added.
    for (bp::ssize_t index = 0; index < count; ++index) {
        bp::object element = items[index];
        // Indexing yields a proxy, so it is wrapped in an object to fetch the value before
        // extracting. A missing key or a value of the wrong type throws here, and the local
        // outcome is dropped.
        const std::string path = bp::extract<std::string>(bp::object(element["item"]));
        const std::uint32_t quantity = bp::extract<std::uint32_t>(bp::object(element["quantity"]));
        outcome.items.push_back(itemOf(path, quantity));
    }
    results.push_back(outcome);
}

// Copies the recipe out of the definition, then completes the copy. Result items get no entity
// here; only the materials do.
CraftComponent::CraftComponent(const CraftDefinition& definition)
    : category(definition.category)
    , subcategory(definition.subcategory)
    , serviceRequired(definition.serviceRequired)
    , level(definition.level)
    , experience(definition.experience)
    , materials(definition.materials)
    , results(definition.results)
    , isResearchable(definition.isResearchable)
{
    // None means the recipe has no handler, so nothing is registered with the event.
    if (!definition.onCraft.is_none()) {
        onCraft.listen(definition.onCraft);
    }
    boost::shared_ptr<EntityManager> entities = GameManager::get()->getEntityManager();
    // Iterates by reference, since the entity must be written into the component's own list. The
    // definition is const and keeps its materials without entities. A material whose path was
    // empty or unknown has no content and gets a null entity.
    for (Item& material : materials) {
        material.entity = material.content ? entities->getContentEntity(material.content) : nullptr;
    }
}

namespace {

// Factories returning a shared_ptr, as make_constructor needs, so that they can serve as __init__
// of the Python classes.
boost::shared_ptr<CraftResult> makeResult(std::uint8_t quality) { return boost::make_shared<CraftResult>(quality); }

boost::shared_ptr<CraftResult> copyResult(const CraftResult& other) { return boost::make_shared<CraftResult>(other); }

boost::shared_ptr<CraftDefinition> makeDefinition(const std::string& category, const std::string& subcategory,
                                                  std::uint32_t level, std::uint32_t experience,
                                                  const std::string& serviceRequired)
{
    return boost::make_shared<CraftDefinition>(category, subcategory, level, experience, serviceRequired);
}

// The overloads of result are wrapped in functions with names of their own, so each can be
// registered without a cast.
void resultOfItself(CraftDefinition& definition, std::uint32_t quantity, std::uint8_t quality)
{
    definition.result(quantity, quality);
}

void resultOfPath(CraftDefinition& definition, const std::string& itemPath, std::uint32_t quantity,
                  std::uint8_t quality)
{
    definition.result(itemPath, quantity, quality);
}

// Takes a list rather than any object on purpose. Boost.Python tries the overload registered last
// first, and this one has as many arguments as resultOfItself. With a plain object parameter, a
// call like result(2, 50) would land here and fail on the length of 2; the list type makes it fall
// through to the quantity overload.
void resultOfList(CraftDefinition& definition, const bp::list& items, std::uint8_t quality)
{
    definition.result(items, quality);
}

// Returns a reference, so scripts add handlers to the component's own event. It is exposed without
// a setter, so the event cannot be replaced.
Event& onCraftOf(CraftComponent& component) { return component.onCraft; }

template <class Owner, class Member>
bp::object internal(Member Owner::*member)
{
    // The engine's own list, so changes made through it land in the record.
    return bp::make_getter(member, bp::return_internal_reference<>());
}

}  // namespace

void exportCraftComponent()
{
    using bp::arg;
    bp::class_<CraftResult, boost::shared_ptr<CraftResult>>("CraftResult", bp::init<>())
        .def("__init__", bp::make_constructor(&makeResult, bp::default_call_policies(), (arg("quality"))))
        .def("__init__", bp::make_constructor(&copyResult, bp::default_call_policies(), (arg("craftResult"))))
        .add_property("quality", bp::make_getter(&CraftResult::quality), bp::make_setter(&CraftResult::quality),
                      "(int) 0 to 255.")
        .add_property("items", internal(&CraftResult::items), bp::make_setter(&CraftResult::items),
                      "(ItemList) What this outcome gives.")
        .def(bp::self == bp::self)
        .def(bp::self != bp::self);

    // Elements are handed out as proxies into the list, so setting the quality of results[0]
    // changes the stored outcome and not a copy. The suite's membership test relies on the
    // equality of CraftResult.
    bp::class_<CraftResultList>("CraftResultList").def(bp::vector_indexing_suite<CraftResultList>());

    // no_init leaves makeDefinition as the only constructor; with its defaults, Craft() is a level
    // 1 recipe with 0 experience. isResearchable and onCraft are no arguments and are set as
    // attributes afterwards, before a component is made from the definition.
    bp::class_<CraftDefinition, bp::bases<ComponentDefinition>>("Craft", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                              (arg("category") = "", arg("subcategory") = "", arg("level") = 1,
                                               arg("experience") = 0, arg("serviceRequired") = "")))
        .def_readwrite("category", &CraftDefinition::category, "(str)")
        .def_readwrite("subcategory", &CraftDefinition::subcategory, "(str)")
        .def_readwrite("serviceRequired", &CraftDefinition::serviceRequired,
                       "(str) The service a surface within reach must offer.")
        .def_readwrite("level", &CraftDefinition::level, "(int)")
        .def_readwrite("experience", &CraftDefinition::experience, "(int)")
        .add_property("materials", internal(&CraftDefinition::materials), bp::make_setter(&CraftDefinition::materials),
                      "(ItemList) What crafting takes.")
        .add_property("results", internal(&CraftDefinition::results), bp::make_setter(&CraftDefinition::results),
                      "(CraftResultList) The possible outcomes.")
        .def_readwrite("isResearchable", &CraftDefinition::isResearchable, "(bool)")
        .def_readwrite("onCraft", &CraftDefinition::onCraft, "Handed to the component's onCraft event, unless None.")
        .def("material",
             static_cast<void (CraftDefinition::*)(const std::string&, std::uint32_t)>(&CraftDefinition::material),
             (arg("self"), arg("itemPath"), arg("quantity")), "Appends a material.")
        .def("insertMaterial", &CraftDefinition::insertMaterial, (arg("self"), arg("itemPath"), arg("quantity")),
             "Puts a material before the first.")
        .def("result", &resultOfItself, (arg("self"), arg("quantity"), arg("quality")),
             "Appends an outcome of the crafted content itself.")
        .def("result", &resultOfPath, (arg("self"), arg("itemPath"), arg("quantity"), arg("quality")),
             "Appends an outcome of one content.")
        .def("result", &resultOfList, (arg("self"), arg("items"), arg("quality")),
             "Appends an outcome of several items: a list of {'item': path, 'quantity': n}; '' is the crafted "
             "content.");

    // Scripts cannot construct a component, only receive one. Replacing materials from a script
    // stores the list as given: the entity lookup runs in the constructor alone, so new items must
    // bring their own entities.
    bp::class_<CraftComponent, bp::bases<Component>, boost::shared_ptr<CraftComponent>, boost::noncopyable>(
        "CraftComponent", bp::no_init)
        .def_readwrite("category", &CraftComponent::category, "(str)")
        .def_readwrite("subcategory", &CraftComponent::subcategory, "(str)")
        .def_readwrite("serviceRequired", &CraftComponent::serviceRequired, "(str)")
        .def_readwrite("level", &CraftComponent::level, "(int)")
        .def_readwrite("experience", &CraftComponent::experience, "(int)")
        .add_property("materials", internal(&CraftComponent::materials), bp::make_setter(&CraftComponent::materials),
                      "(ItemList) Each with its content's prototype entity.")
        .add_property("results", internal(&CraftComponent::results), bp::make_setter(&CraftComponent::results),
                      "(CraftResultList)")
        .def_readwrite("isResearchable", &CraftComponent::isResearchable, "(bool)")
        .add_property("onCraft", bp::make_function(&onCraftOf, bp::return_internal_reference<>()),
                      "(GameEvent) For the crafting scripts.");
}

}  // namespace vd
