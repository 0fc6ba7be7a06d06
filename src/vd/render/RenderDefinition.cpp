/*
 * Turns one image path into the set of paths a render component loads from, and gives scripts the
 * class that holds them. The constructor resolves the main image first and derives the other three
 * from the result by file name. Paths assigned later from a script are resolved one by one, so
 * changing the image leaves the icon, world icon and mask as they were.
 */
#include "vd/render/RenderDefinition.h"

#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include "vd/foundation/AssetCache.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// sword.png with "_icon" gives sword_icon.png in the same folder, when that file exists.
std::string sibling(const fs::path& image, const char* suffix)
{
    // The stem loses only the last extension: hero.v2.png with "_mask" gives hero.v2_mask.png.
    fs::path candidate = image.parent_path() / (image.stem().string() + suffix + image.extension().string());
    // With an error code, exists does not throw: a path that cannot be checked counts as no
    // sibling.
    boost::system::error_code error;
    return fs::exists(candidate, error) ? candidate.string() : std::string();
}

}  // namespace

RenderDefinition::RenderDefinition(const fs::path& imagePath, const fs::path& base)
{
    const fs::path full = AssetCache::getFullPath(imagePath, base);
    // Stored without a check that the file exists, unlike the siblings below.
    image = full.string();
    icon = sibling(full, "_icon");
    wicon = sibling(full, "_wicon");
    mask = sibling(full, "_mask");
}

namespace {

// Assigned paths are resolved against the calling script's folder, nothing more.
template <std::string RenderDefinition::*Field>
void setPath(RenderDefinition& definition, const fs::path& path)
{
    definition.*Field = AssetCache::getFullPath(path, fs::path()).string();
}

// The field is a template argument, so each one yields a plain function that add_property can
// take.
template <std::string RenderDefinition::*Field>
std::string getPath(const RenderDefinition& definition)
{
    return definition.*Field;
}

}  // namespace

void exportRenderDefinition()
{
    using bp::arg;
    // Boost.Python needs ComponentDefinition registered before this runs, because the base is
    // looked up when the class is created.
    bp::class_<RenderDefinition, bp::bases<ComponentDefinition>>(
        "Render", "What a render component is made of: images, frames, scale, rotation, colour and flips.",
        bp::init<fs::path, bp::optional<fs::path>>((arg("image"), arg("base"))))
        .add_property("image", &getPath<&RenderDefinition::image>, &setPath<&RenderDefinition::image>,
                      "The main image path.")
        .add_property("icon", &getPath<&RenderDefinition::icon>, &setPath<&RenderDefinition::icon>,
                      "The icon path; empty when there is none.")
        .add_property("wicon", &getPath<&RenderDefinition::wicon>, &setPath<&RenderDefinition::wicon>,
                      "The world-icon path; empty when there is none.")
        .add_property("mask", &getPath<&RenderDefinition::mask>, &setPath<&RenderDefinition::mask>,
                      "The mask image path; empty when there is none.")
        .def_readwrite("data", &RenderDefinition::data)
        .def_readwrite("position", &RenderDefinition::position)
        .def_readwrite("scale", &RenderDefinition::scale)
        .def_readwrite("rotation", &RenderDefinition::rotation)
        .def_readwrite("color", &RenderDefinition::color)
        .def_readwrite("flipX", &RenderDefinition::flipX)
        .def_readwrite("flipY", &RenderDefinition::flipY);
}

}  // namespace vd
