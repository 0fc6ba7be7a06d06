#include "vd/render/Substitution.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

bool truth(const Substitution& substitution) { return static_cast<bool>(substitution); }

}  // namespace

void exportSubstitution()
{
    using bp::arg;
    bp::class_<Substitution>("Substitution", "A part of a modular picture and the image replacing it.", bp::init<>())
        .def(bp::init<std::string, std::string, bp::optional<Vector>>(
            (arg("base"), arg("replacement"), arg("origin"))))
        .def_readwrite("base", &Substitution::base, "The part or sheet name to replace.")
        .def_readwrite("replacement", &Substitution::replacement, "The replacing image; empty hides the part.")
        .def_readwrite("origin", &Substitution::origin, "The replacing image's origin, unless base is a sheet.")
        .def("isHidden", &Substitution::isHidden, "Whether it hides the part: the replacement is empty.")
        .def("__bool__", &truth, "Whether it names a part.");

    bp::class_<SubstitutionMap>("SubstitutionMap").def(bp::map_indexing_suite<SubstitutionMap>());
}

}  // namespace vd
