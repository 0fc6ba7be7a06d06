/*
 * Gives the replication and snapshot benchmarks a small component to attach to their entities and
 * mark dirty by its id, so that packing has real state to write.
 */
#pragma once

#include <cstdint>
#include <string>

#include "vd/core/Component.h"
#include "vd/foundation/DataStream.h"

namespace vd::bench {

constexpr std::uint16_t STATE_CID = 40;

// Three numbers of state, as a small gameplay component carries.
class StateComponent : public vd::Component {
public:
    std::string getType() const override { return "state"; }
    std::uint16_t getCid() const override { return STATE_CID; }
    std::uint16_t getVersion() const override { return 1; }
    // read() takes the values back in this same order and ignores its version argument, so change
    // both together.
    void write(vd::DataStream& stream) override
    {
        stream.writeInt32(health);
        stream.writeInt32(mana);
        stream.writeFloat(speed);
    }
    void read(vd::DataStream& stream, std::uint16_t) override
    {
        health = stream.readInt32();
        mana = stream.readInt32();
        speed = stream.readFloat();
    }

    std::int32_t health = 100;
    std::int32_t mana = 50;
    float speed = 1.5f;
};

}  // namespace vd::bench
