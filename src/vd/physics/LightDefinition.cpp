/*
 * Moves a light's settings through a binary stream and exposes them to Python. read and write
 * handle the same six fields in the same order, with no tags between them, so a change to one
 * needs the matching change to the other.
 */
#include "vd/physics/LightDefinition.h"

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"

namespace bp = boost::python;

namespace vd {

void LightDefinition::read(DataStream& stream)
{
    // The values wait in locals so that one check of the stream covers all six reads before a
    // member is touched.
    const bool readEnabled = stream.readBool();
    const Vector readCenter = stream.readVector();
    const std::uint8_t readIntensity = stream.readUint8();
    const std::uint32_t readSize = stream.readUint32();
    const std::uint8_t readFalloff = stream.readUint8();
    const sf::Color readColor = stream.readColor();
    if (!stream.good()) {
        return;
    }
    enabled = readEnabled;
    center = readCenter;
    intensity = readIntensity;
    size = readSize;
    falloff = readFalloff;
    color = readColor;
}

void LightDefinition::write(DataStream& stream) const
{
    stream.writeBool(enabled);
    stream.writeVector(center);
    stream.writeUint8(intensity);
    stream.writeUint32(size);
    stream.writeUint8(falloff);
    stream.writeColor(color);
}

void exportLightDefinition()
{
    using D = LightDefinition;
    // Scripts get center and color by internal reference: changing a part of the returned object
    // changes the definition itself, and the reference keeps the definition alive. The setters
    // copy the given value in.
    bp::class_<D, boost::shared_ptr<D>, bp::bases<ComponentDefinition>>(
        "Light", "What an entity's light is; every light component makes its source from a copy.", bp::init<>())
        .def_readwrite("enabled", &D::enabled)
        .add_property("center",
                      bp::make_function([](D& definition) -> Vector& { return definition.center; },
                                        bp::return_internal_reference<>(), boost::mpl::vector<Vector&, D&>()),
                      +[](D& definition, const Vector& value) { definition.center = value; })
        .def_readwrite("intensity", &D::intensity)
        .def_readwrite("brightness", &D::brightness)
        .def_readwrite("falloff", &D::falloff)
        .def_readwrite("size", &D::size)
        .add_property("color",
                      bp::make_function([](D& definition) -> sf::Color& { return definition.color; },
                                        bp::return_internal_reference<>(), boost::mpl::vector<sf::Color&, D&>()),
                      +[](D& definition, const sf::Color& value) { definition.color = value; })
        .def("getType", &D::getType);
}

}  // namespace vd
