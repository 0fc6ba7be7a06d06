/*
 * Exposes an ordered set of strings to Python as StringSet, its protocol supplied by
 * SetIndexingSuite.
 */
#include "util/Set.h"

#include <string>

#include "util/SetIndexingSuite.h"

namespace bp = boost::python;

namespace vd {

void exportStringSet()
{
    using StringSet = util::Set<std::string>;
    bp::class_<StringSet>("StringSet").def(util::SetIndexingSuite<StringSet>());
}

}  // namespace vd
