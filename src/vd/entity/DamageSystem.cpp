#include "vd/entity/DamageSystem.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void DamageSystem::create(boost::shared_ptr<Entity>, const std::string&, bp::object) {}

void DamageSystem::add(boost::shared_ptr<Entity>) {}

void DamageSystem::remove(boost::shared_ptr<Entity>) {}

void DamageSystem::update(std::uint32_t) {}

void DamageSystem::clear() {}

void exportDamageSystem()
{
    bp::class_<DamageSystem, boost::shared_ptr<DamageSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "Damage", bp::no_init);
}

}  // namespace vd
