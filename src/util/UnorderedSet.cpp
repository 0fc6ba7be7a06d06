/*
 * Binds a hash set of unsigned 32-bit integers to Python, with SetIndexingSuite supplying its
 * script methods.
 */
#include "util/UnorderedSet.h"

#include <cstdint>

#include "util/SetIndexingSuite.h"

namespace bp = boost::python;

namespace vd {

void exportUint32Set()
{
    using Uint32Set = util::UnorderedSet<std::uint32_t>;
    bp::class_<Uint32Set>("Uint32Set").def(util::SetIndexingSuite<Uint32Set>());
}

}  // namespace vd
