/*
 * Gives a biome kind its neutral default operations and lets script classes replace them. An
 * engine call goes through the virtual method into the wrapper, which looks for a script override,
 * runs it and converts the result, or falls back to the default. A script call on the base class
 * goes to the registered free functions instead, and those run the default directly. The two
 * export functions register all this with Boost.Python.
 */
#include "vd/world/Biome.h"

#include <boost/python.hpp>

#include "vd/core/ScriptOwned.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

Biome::~Biome() = default;

void Biome::reset(const TileRect&) {}

bool Biome::isCompatible(const boost::shared_ptr<Biome>&)
{
    return true;
}

Range<std::uint32_t> Biome::getOccurrences(const RealmSize&)
{
    return Range<std::uint32_t>(0, 9999);
}

bp::list Biome::getStamps(std::uint32_t)
{
    return bp::list();
}

bp::dict Biome::getRules()
{
    return bp::dict();
}

bp::list Biome::getActions()
{
    return bp::list();
}

bp::list Biome::getPostActions()
{
    return bp::list();
}

namespace {

// A result of a script override that is not of the promised kind raises TypeError.
template <class T>
T resultAs(const bp::object& result, const char* operation)
{
    // The check comes before the conversion so that the error names the operation. A tuple
    // returned where a list is promised is refused here, while Boost.Python also converts None to
    // bool, so an isCompatible override without a return statement counts as false.
    bp::extract<T> value(result);
    if (!value.check()) {
        raiseScriptError(PyExc_TypeError, std::string("Biome.") + operation + " returned a value of the wrong kind");
    }
    return value();
}

// The engine side of a biome class written in script: each operation runs the script's
// method of that name when its class defines one.
class BiomeWrap : public Biome, public bp::wrapper<Biome> {
public:
    void reset(const TileRect& area) override
    {
        // get_override gives an empty object, which tests false, when the script class has merely
        // inherited the function registered in exportBiome. The string must be the name registered
        // there, because that is the name scripts override.
        if (bp::override method = get_override("reset")) {
            method(area);
            return;
        }
        Biome::reset(area);
    }

    bool isCompatible(const boost::shared_ptr<Biome>& biome) override
    {
        if (bp::override method = get_override("isCompatible")) {
            // The result stays in a named object because bp::extract keeps only a borrowed pointer
            // to it; the object has to live until the value is converted.
            const bp::object result = method(biome);
            return resultAs<bool>(result, "isCompatible");
        }
        return Biome::isCompatible(biome);
    }

    Range<std::uint32_t> getOccurrences(const RealmSize& realmSize) override
    {
        if (bp::override method = get_override("getOccurrences")) {
            const bp::object result = method(realmSize);
            // The range is copied out of the script object, so it stays valid after the result is
            // released.
            return resultAs<Range<std::uint32_t>>(result, "getOccurrences");
        }
        return Biome::getOccurrences(realmSize);
    }

    bp::list getStamps(std::uint32_t remainingSpace) override
    {
        if (bp::override method = get_override("getStamps")) {
            const bp::object result = method(remainingSpace);
            return resultAs<bp::list>(result, "getStamps");
        }
        return Biome::getStamps(remainingSpace);
    }

    bp::dict getRules() override
    {
        if (bp::override method = get_override("getRules")) {
            const bp::object result = method();
            return resultAs<bp::dict>(result, "getRules");
        }
        return Biome::getRules();
    }

    bp::list getActions() override
    {
        if (bp::override method = get_override("getActions")) {
            const bp::object result = method();
            return resultAs<bp::list>(result, "getActions");
        }
        return Biome::getActions();
    }

    bp::list getPostActions() override
    {
        if (bp::override method = get_override("getPostActions")) {
            const bp::object result = method();
            return resultAs<bp::list>(result, "getPostActions");
        }
        return Biome::getPostActions();
    }
};

// The script face runs the built-in operation: a script subclass that overrides one
// reaches this only through its base, which must not find the override again.
void defaultReset(Biome& self, const TileRect& area)
{
    // The qualified name bypasses virtual dispatch. With self.reset(area), an override that calls
    // Biome.reset(self, area) would enter BiomeWrap::reset, which finds the same override and
    // calls it again without end. The other default functions are qualified for the same reason.
    self.Biome::reset(area);
}

bool defaultIsCompatible(Biome& self, const boost::shared_ptr<Biome>& biome)
{
    return self.Biome::isCompatible(biome);
}

Range<std::uint32_t> defaultGetOccurrences(Biome& self, const RealmSize& realmSize)
{
    return self.Biome::getOccurrences(realmSize);
}

bp::list defaultGetStamps(Biome& self, std::uint32_t remainingSpace)
{
    return self.Biome::getStamps(remainingSpace);
}

bp::dict defaultGetRules(Biome& self)
{
    return self.Biome::getRules();
}

bp::list defaultGetActions(Biome& self)
{
    return self.Biome::getActions();
}

bp::list defaultGetPostActions(Biome& self)
{
    return self.Biome::getPostActions();
}

std::string biomeRepr(const Biome& biome)
{
    return "<Biome(name='" + biome.name + "')>";
}

template <class Class, class Member>
void addReference(Class& cls, const char* name, Member member, const char* doc = nullptr)
{
    cls.add_property(name, bp::make_getter(member, bp::return_internal_reference<>()), bp::make_setter(member), doc);
}

}  // namespace

void exportBiome()
{
    // The exposed class is BiomeWrap, so each object that a script creates carries the link back
    // to its Python self that get_override needs. noncopyable stops Boost.Python from registering
    // a conversion by copy, which would separate the engine side from its script object.
    bp::class_<BiomeWrap, boost::noncopyable> biome(
        "Biome", "A kind of biome; script classes derive one class per kind and may override its operations.",
        bp::init<>());
    biome.def_readwrite("name", &Biome::name, "The key among a realm's biomes and the name in saved realms.")
        .def_readwrite("layer", &Biome::layer)
        .def_readwrite("frequency", &Biome::frequency)
        .def_readwrite("sky", &Biome::sky, "The sky image while the player is here; empty keeps the sky.");
    addReference(biome, "width", &Biome::width);
    addReference(biome, "height", &Biome::height);
    addReference(biome, "back1", &Biome::back1, "Background layers for parallax scrolling.");
    addReference(biome, "back2", &Biome::back2);
    addReference(biome, "back3", &Biome::back3);
    biome.def("reset", &defaultReset, (bp::arg("self"), bp::arg("area")), "Prepares the biome for an area.")
        .def("isCompatible", &defaultIsCompatible, (bp::arg("self"), bp::arg("biome")),
             "Whether the biome may lie next to the other one; true by default.")
        .def("getOccurrences", &defaultGetOccurrences, (bp::arg("self"), bp::arg("realmSize")),
             "How many times the biome is placed in a realm of that size; 0 to 9999 by default.")
        .def("getStamps", &defaultGetStamps, (bp::arg("self"), bp::arg("remainingSpace")),
             "The stamps for the remaining space; none by default.")
        .def("getRules", &defaultGetRules, (bp::arg("self")), "The generation rules; none by default.")
        .def("getActions", &defaultGetActions, (bp::arg("self")), "The generation actions; none by default.")
        .def("getPostActions", &defaultGetPostActions, (bp::arg("self")),
             "The actions after generation; none by default.")
        .def("__repr__", &biomeRepr);
    // With its default holder, class_ registers no conversion from boost::shared_ptr<Biome> to a
    // script object. Overrides that take a kind, such as isCompatible, and functions that return
    // one depend on this line.
    bp::to_python_converter<boost::shared_ptr<Biome>, script::SharedToScript<Biome, BiomeWrap>, true>();
}

void exportBiomeBackground()
{
    // Reading back1, back2 or back3 of a biome from script works only once this class is
    // registered, since a reference to an unregistered type cannot be turned into a Python object.
    bp::class_<BiomeBackground> background("BiomeBackground", "One parallax background layer of a biome.",
                                           bp::init<>());
    addReference(background, "images", &BiomeBackground::images, "(StringList) Image paths; empty for none.");
    background.def_readwrite("offset", &BiomeBackground::offset, "Vertical offset in pixels.");
    addReference(background, "scroll", &BiomeBackground::scroll, "Parallax factors.");
    background.def("__setattr__", &strictSetattr);
}

}  // namespace vd
