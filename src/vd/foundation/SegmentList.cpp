/*
 * Gives scripts a mutable, list-like class over a vector of 32-bit integers.
 */
#include "vd/foundation/SegmentList.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

void exportSegmentList()
{
    bp::class_<SegmentList>("SegmentList").def(bp::vector_indexing_suite<SegmentList>());
}

}  // namespace vd
