#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vd {

// A transport peer: a 64-bit id chosen at random per transport, and the index of the
// peer's slot on the host that saw it. Ids compare by the 64-bit value alone.
struct NetworkId {
    static constexpr std::uint64_t UNASSIGNED_VALUE = ~std::uint64_t{0};
    static constexpr std::uint16_t UNASSIGNED_INDEX = 0xFFFF;

    std::uint64_t g = UNASSIGNED_VALUE;
    std::uint16_t systemIndex = UNASSIGNED_INDEX;

    constexpr NetworkId() = default;
    constexpr explicit NetworkId(std::uint64_t value, std::uint16_t index = UNASSIGNED_INDEX)
        : g(value), systemIndex(index)
    {
    }

    static constexpr NetworkId unassigned() { return NetworkId(); }
    constexpr bool isUnassigned() const { return g == UNASSIGNED_VALUE; }

    // High 32 bits exclusive-or low 32 bits.
    static constexpr std::uint32_t toUint32(const NetworkId& id)
    {
        return static_cast<std::uint32_t>(id.g >> 32) ^ static_cast<std::uint32_t>(id.g);
    }

    std::string toString() const;
    // The form the engine's messages carry: the decimal digits of the value, or
    // "UNASSIGNED_RAKNET_GUID" for the unassigned id.
    std::string toText() const;
    // Leading decimal digits, saturating; 0 for empty or non-numeric text.
    static NetworkId fromText(const std::string& text);

    friend constexpr bool operator==(const NetworkId& a, const NetworkId& b) { return a.g == b.g; }
    friend constexpr bool operator!=(const NetworkId& a, const NetworkId& b) { return a.g != b.g; }
    friend constexpr bool operator<(const NetworkId& a, const NetworkId& b) { return a.g < b.g; }
    friend constexpr bool operator>(const NetworkId& a, const NetworkId& b) { return a.g > b.g; }
};

}  // namespace vd

template <>
struct std::hash<vd::NetworkId> {
    std::size_t operator()(const vd::NetworkId& id) const noexcept { return std::hash<std::uint64_t>{}(id.g); }
};
