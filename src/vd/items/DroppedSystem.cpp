#include "vd/items/DroppedSystem.h"

#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/BlockPool.h"
#include "vd/items/DroppedComponent.h"

namespace bp = boost::python;

namespace vd {

void DroppedSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    const DroppedDefinition& dropped = bp::extract<const DroppedDefinition&>(definition);
    // From the pool, as its entity: each update of a flying item reads it.
    entity->add(makePooled<DroppedComponent>(dropped.quantity, dropped.delay));
}

void exportDroppedSystem()
{
    bp::class_<DroppedSystem, boost::shared_ptr<DroppedSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "DroppedSystem", bp::no_init);
}

}  // namespace vd
