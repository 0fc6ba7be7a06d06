#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/network/NetworkId.h"
#include "vd/world/BodyState.h"

namespace vd {

// What the input system told: how it moves a player's body, the keys a player can hold
// (what its `getChoices` lists) and, when it has `drive`, the speeds keys give. The choices
// are asked again each host step, the speeds of keys (a function of the keys alone) kept
// while the input system stays. Judging a report allocates and calls no script for it.
// Main thread only; not copied, its steering calls back into it.
class KeysDrives {
public:
    using Keys = body::Keys;
    using Drive = body::Drive;
    using Steering = body::Steering;

    // Keys told apart by bytes at most: a guest sending ever new bytes starts it again.
    static constexpr std::size_t MOST_BYTES = 256;

    KeysDrives() = default;
    KeysDrives(const KeysDrives&) = delete;
    KeysDrives& operator=(const KeysDrives&) = delete;

    // Asks the input system (None for none) again at a new host step, or when it changed.
    void refresh(const boost::python::object& input, std::uint32_t step);
    // The steering as last refreshed, steering the player of the id from now on.
    const Steering& steeringOf(const NetworkId& id);
    // The speeds the keys give, none when the script steers them.
    std::optional<Drive> driveOf(const Keys& keys);
    // Host: the keys a guest's message carried in the bytes. Their speeds are found by the
    // bytes, those of equal keys being equal, and kept as the guest's last. Refresh first.
    void learn(const NetworkId& id, const Keys& keys, std::string_view bytes);
    // The guest left: its last told keys go.
    void forget(const NetworkId& id);
    // How many keys' bytes it knows now.
    std::size_t bytesKnown() const { return m_byBytes.size(); }
    void reset();

private:
    using Known = std::pair<Keys, std::optional<Drive>>;

    std::uint32_t m_step = 0;
    bool m_filled = false;
    boost::python::object m_input;
    bool m_told = false;
    Steering m_steering;
    NetworkId m_steered;
    // Keys by object, each kept alive here, this step's and the last's (the choices);
    // by value, asked once each a step; by the bytes a message carried them in; each
    // guest's last told, which its next report's run starts under.
    std::unordered_map<PyObject*, Known> m_byObject;
    std::unordered_map<PyObject*, Known> m_lastByObject;
    std::vector<Known> m_byValue;
    std::vector<std::pair<std::string, std::optional<Drive>>> m_byBytes;
    std::map<NetworkId, Known> m_lastTold;
};

}  // namespace vd
