/*
 * Files image substitutions by part name for the definitions built on this class, and exposes that
 * to Python. Both addSub and hide end in one map entry per base part, so the later call for a part
 * wins.
 */
#include "vd/render/SubstitutionDefinition.h"

#include <stdexcept>

#include <boost/python.hpp>

#include "vd/foundation/AssetCache.h"

namespace bp = boost::python;

namespace vd {

std::string SubstitutionDefinition::getType() const
{
    throw std::runtime_error("SubstitutionDefinition::getType Not Implemented");
}

void SubstitutionDefinition::addSub(const std::string& base, const boost::filesystem::path& replacement,
                                    const Vector& origin)
{
    // The base is stored as the map key and again inside the substitution, so the two agree for
    // entries made here.
    substitutions[base] =
        Substitution(base, AssetCache::getFullPath(replacement, boost::filesystem::path()).string(), origin);
}

// The empty path stays empty when resolved, and that empty replacement is what marks the part as
// hidden.
void SubstitutionDefinition::hide(const std::string& base) { addSub(base, boost::filesystem::path(), Vector()); }

void exportSubstitutionDefinition()
{
    using bp::arg;
    bp::class_<SubstitutionDefinition, bp::bases<ComponentDefinition>>(
        "SubstitutionDefinition", "A definition carrying image substitutions by part name.", bp::init<>())
        .def_readwrite("substitutions", &SubstitutionDefinition::substitutions)
        .def("addSub", &SubstitutionDefinition::addSub,
             (arg("self"), arg("base"), arg("replacement"), arg("origin") = Vector()),
             "Files a substitution under base; a relative replacement is taken from the calling script's folder.")
        .def("hide", &SubstitutionDefinition::hide, (arg("self"), arg("base")),
             "Files a substitution that hides the base part.");
}

}  // namespace vd
