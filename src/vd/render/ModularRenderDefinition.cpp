/*
 * Exposes the modular render definition and its sheet types to Python scripts through
 * Boost.Python. The classes land in whatever scope is current when the export function runs. Two
 * small adapters stand between Python and the definition's fields, one reading the file name and
 * one turning a Python list into groups.
 */
#include "vd/render/ModularRenderDefinition.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

// Returns a copy; being registered as a getter without a setter, it leaves characterFile read-only
// to scripts, which choose it through the constructor.
std::string characterFileOf(const ModularRenderDefinition& definition) { return definition.characterFile; }

// Appends, without clearing: each element as its text.
void setOrder(ModularRenderDefinition& definition, const bp::list& names)
{
    for (bp::ssize_t i = 0; i < bp::len(names); ++i) {
        // Python's str() is applied first, so 7 is stored as "7". If it raises, the names before
        // it stay appended.
        definition.groups.push_back(bp::extract<std::string>(bp::str(names[i])));
    }
}

}  // namespace

void exportModularRenderDefinition()
{
    using bp::arg;
    bp::class_<SheetEntry>("SheetEntry", "A part image of a named sheet, cut with a rectangle.",
                           bp::init<std::string, PixelRect, bp::optional<Vector>>(
                               (arg("image"), arg("textureRect"), arg("origin"))))
        .def_readwrite("image", &SheetEntry::image)
        .def_readwrite("textureRect", &SheetEntry::textureRect)
        .def_readwrite("origin", &SheetEntry::origin)
        .def(bp::self == bp::self);
    // Indexing gives proxies to class-type elements, so a script that edits a field of sheet[0]
    // changes the stored element.
    bp::class_<ModularRenderDefinition::SpriteSheet>("SpriteSheet")
        .def(bp::vector_indexing_suite<ModularRenderDefinition::SpriteSheet>());
    bp::class_<ModularRenderDefinition::SpriteSheetsMap>("SpriteSheetsMap")
        .def(bp::map_indexing_suite<ModularRenderDefinition::SpriteSheetsMap>());

    // ComponentDefinition must already be registered when this runs, or Boost.Python raises an
    // error for the missing base.
    bp::class_<ModularRenderDefinition, bp::bases<ComponentDefinition>>(
        "ModularRender", "What a modular render component is made of: a sprite data file, groups, sheets.",
        bp::init<>())
        .def(bp::init<std::string>(arg("characterFile")))
        .add_property("characterFile", &characterFileOf, "The sprite data file; may be empty.")
        .def_readwrite("origin", &ModularRenderDefinition::origin, "The pivot of flipped parts.")
        .def_readwrite("sheets", &ModularRenderDefinition::sheets, "Named sheets of part images.")
        .def("addMapping", &ModularRenderDefinition::addMapping, (arg("self"), arg("alias"), arg("name")),
             "Lists every part key loaded for name under alias too.")
        .def("setOrder", &setOrder, (arg("self"), arg("names")),
             "Appends animation groups to draw, bottom first.");
}

}  // namespace vd
