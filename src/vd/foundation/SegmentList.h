#pragma once

#include <cstdint>
#include <vector>

namespace vd {

// Segment or section indices, as scripts pass them around.
typedef std::vector<std::int32_t> SegmentList;

// Registers SegmentList into the current scope.
void exportSegmentList();

}  // namespace vd
