#pragma once

#include <functional>
#include <set>

#include "util/SetOperations.h"

namespace vd::util {

// An ordered set with the four plainly named operations the script bindings expose.
template <class T, class Compare = std::less<T>>
class Set : public SetOperations<std::set<T, Compare>> {
public:
    using SetOperations<std::set<T, Compare>>::SetOperations;
};

}  // namespace vd::util

namespace vd {

// vardo.util.StringSet.
void exportStringSet();

}  // namespace vd
