/*
 * Converts ids to and from text; the decimal form of toText reads back through fromText to the
 * same value, though systemIndex is not carried.
 */
#include "vd/network/NetworkId.h"

#include <cstdio>

namespace vd {

std::string NetworkId::toString() const
{
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(g));
    return text;
}

std::string NetworkId::toText() const
{
    return isUnassigned() ? "UNASSIGNED_RAKNET_GUID" : std::to_string(g);
}

NetworkId NetworkId::fromText(const std::string& text)
{
    if (text == "UNASSIGNED_RAKNET_GUID") {
        return unassigned();
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps: 1844674407370955161 may still take a 5,
        // which gives the maximum, while a 6 saturates.
        if (value > (UNASSIGNED_VALUE - digit) / 10) {
            return NetworkId(UNASSIGNED_VALUE);
        }
        value = value * 10 + digit;
    }
    return NetworkId(value);
}

}  // namespace vd
