#pragma once

#include <cstdint>

namespace vd {

// The transport's send priorities. ENet has none: all are accepted, and Immediate
// also flushes the send at once.
enum PacketPriority : std::uint8_t {
    IMMEDIATE_PRIORITY = 0,
    HIGH_PRIORITY = 1,
    MEDIUM_PRIORITY = 2,
    LOW_PRIORITY = 3,
};

// The transport's reliabilities; the last three also report a delivery receipt.
enum PacketReliability : std::uint8_t {
    UNRELIABLE = 0,
    UNRELIABLE_SEQUENCED = 1,
    RELIABLE = 2,
    RELIABLE_ORDERED = 3,
    RELIABLE_SEQUENCED = 4,
    UNRELIABLE_WITH_ACK_RECEIPT = 5,
    RELIABLE_WITH_ACK_RECEIPT = 6,
    RELIABLE_ORDERED_WITH_ACK_RECEIPT = 7,
};

constexpr bool isReceiptReliability(PacketReliability reliability)
{
    return reliability >= UNRELIABLE_WITH_ACK_RECEIPT && reliability <= RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}

constexpr bool isReliable(PacketReliability reliability)
{
    return reliability != UNRELIABLE && reliability != UNRELIABLE_SEQUENCED && reliability != UNRELIABLE_WITH_ACK_RECEIPT;
}

}  // namespace vd
