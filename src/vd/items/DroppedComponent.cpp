/*
 * Times how long a dropped item has to lie before it can be taken, and carries its quantity and
 * delay through a data stream and to scripts. A component stores the clock's reading when it is
 * built, and isReady compares a later reading with it. Both readings come through now(), so a
 * replaced clock steers them alike.
 */
#include "vd/items/DroppedComponent.h"

#include <chrono>

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"

namespace bp = boost::python;

namespace vd {

namespace {

// A function-local static is built at the first call, so the clock exists even for a caller that
// runs during static initialisation.
DroppedComponent::Clock& clockSource()
{
    static DroppedComponent::Clock clock;
    return clock;
}

}  // namespace

std::uint64_t DroppedComponent::now()
{
    if (const DroppedComponent::Clock& clock = clockSource()) {
        return clock();
    }
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void DroppedDefinition::read(DataStream& stream)
{
    quantity = stream.readUint32();
    delay = stream.readUint32();
}

void DroppedDefinition::write(DataStream& stream) const
{
    stream.writeUint32(quantity);
    stream.writeUint32(delay);
}

// The start is read here, so a replacement clock has to be set before the component is built to
// count for m_start.
DroppedComponent::DroppedComponent(std::uint32_t quantity, std::uint32_t delay)
    : m_quantity(quantity)
    , m_delay(delay)
    , m_start(now())
{
}

void DroppedComponent::setClock(Clock clock) { clockSource() = std::move(clock); }

bool DroppedComponent::isReady() const { return isReady(now()); }

void exportDroppedComponent()
{
    using bp::arg;
    bp::class_<DroppedDefinition, bp::bases<ComponentDefinition>>("Dropped", bp::init<>())
        .def(bp::init<std::uint32_t, std::uint32_t>((arg("quantity"), arg("delay"))))
        .def_readwrite("quantity", &DroppedDefinition::quantity, "(int) Items the dropped entity stands for.")
        .def_readwrite("delay", &DroppedDefinition::delay, "(int) Milliseconds before it can be picked up.");

    bp::class_<DroppedComponent, bp::bases<Component>, boost::shared_ptr<DroppedComponent>, boost::noncopyable>(
        "DroppedComponent", bp::no_init)
        .add_property("quantity", &DroppedComponent::getQuantity, &DroppedComponent::setQuantity,
                      "(int) Items still lying here.");
}

}  // namespace vd
