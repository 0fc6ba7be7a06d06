#include "vd/network/NetworkId.h"

#include <cstdio>

namespace vd {

std::string NetworkId::toString() const
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(g));
    return text;
}

}  // namespace vd
