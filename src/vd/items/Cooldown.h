#pragma once

#include <cstdint>
#include <string>

namespace vd {

// A named wait after using an item or a skill; uses sharing a key share the wait.
// A duration of 0 means no cooldown.
struct Cooldown {
    Cooldown() = default;
    Cooldown(const std::string& key, std::uint32_t duration) : key(key), duration(duration) {}

    bool operator==(const Cooldown& other) const { return key == other.key && duration == other.duration; }

    std::string key;
    // Milliseconds.
    std::uint32_t duration = 0;
};

// Registers Cooldown into the current scope.
void exportCooldown();

}  // namespace vd
