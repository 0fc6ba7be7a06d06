#include "util/Map.h"

#include <string>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

void exportObjectMap()
{
    using ObjectMap = util::Map<std::string, bp::object>;
    // Values are script objects already, so entries need no proxies.
    bp::class_<ObjectMap>("ObjectMap").def(bp::map_indexing_suite<ObjectMap, true>());
}

}  // namespace vd
