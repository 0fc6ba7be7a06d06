#pragma once

#include "vd/foundation/Exception.h"

namespace vd::util {

// A failed lookup in a map or set wrapper; the key rides along under tag_key_info<K>.
struct KeyError : vd::BasicException {};

template <class Key>
using tag_key_info = boost::error_info<struct tag_key_info_, Key>;

}  // namespace vd::util
