#pragma once

// Helpers for tests that run real UDP on 127.0.0.1 with bounded waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vd/network/NetworkManager.h"
#include "vd/network/Transport.h"

namespace vd::test {

// Every socket of the network tests binds to loopback, on a port the system picks.
class LoopbackEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Transport::setListenAddress("127.0.0.1"); }
};

// The network layer's standalone flag is process-wide: a test sets what it needs for a
// scope and gets the old value back (off, connections act as a windowed program's would).
struct StandaloneFlag {
    bool saved = NetworkManager::isStandalone();
    explicit StandaloneFlag(bool value) { NetworkManager::setStandalone(value); }
    ~StandaloneFlag() { NetworkManager::setStandalone(saved); }
    StandaloneFlag(const StandaloneFlag&) = delete;
    StandaloneFlag& operator=(const StandaloneFlag&) = delete;
};

// Polls `step` until `done` holds or the time runs out; true when it held.
inline bool pumpUntil(const std::function<void()>& step, const std::function<bool()>& done, int ms = 3000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    step();
    return done();
}

struct Received {
    NetworkId sender;
    std::vector<std::uint8_t> bytes;
    std::uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
};

// A transport and what it received.
struct Endpoint {
    Transport transport;
    std::vector<Received> got;

    void pump()
    {
        transport.update();
        Transport::Packet packet;
        while (transport.receive(packet)) {
            got.push_back({packet.sender, std::vector<std::uint8_t>(packet.data, packet.data + packet.length)});
        }
        transport.flush();
    }

    std::size_t count(std::uint8_t id) const
    {
        std::size_t n = 0;
        for (const auto& r : got) {
            n += r.id() == id;
        }
        return n;
    }

    const Received* first(std::uint8_t id) const
    {
        for (const auto& r : got) {
            if (r.id() == id) {
                return &r;
            }
        }
        return nullptr;
    }
};

}  // namespace vd::test
