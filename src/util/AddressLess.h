#pragma once

#include <functional>

namespace vd::util {

// Orders smart pointers by the object they point to. boost's own ordering compares
// owners, and boost.python hands every script call a new owner of the same object.
struct AddressLess {
    template <class Pointer>
    bool operator()(const Pointer& a, const Pointer& b) const
    {
        return std::less<const void*>()(a.get(), b.get());
    }
};

}  // namespace vd::util
