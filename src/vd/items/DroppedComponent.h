#pragma once

#include <cstdint>
#include <string>

#include <functional>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

// How many items a dropped entity stands for and how long it waits before it can be
// picked up (milliseconds).
class DroppedDefinition : public ComponentDefinition {
public:
    DroppedDefinition() = default;
    DroppedDefinition(std::uint32_t quantity, std::uint32_t delay) : quantity(quantity), delay(delay) {}

    std::string getType() const override { return "dropped"; }
    // quantity, then delay, each 32 bits.
    void read(DataStream& stream) override;
    void write(DataStream& stream) const override;

    std::uint32_t quantity = 1;
    std::uint32_t delay = 0;
};

// Marks an entity as items lying in the world. Peers rebuild it from the content, so it
// adds nothing to the entity's forms. The delay counts from construction.
class DroppedComponent : public Component {
public:
    static constexpr std::uint16_t CID = 13;
    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = std::function<std::uint64_t()>;

    DroppedComponent(std::uint32_t quantity, std::uint32_t delay);

    // An empty function brings back the real clock.
    static void setClock(Clock clock);

    std::string getType() const override { return "dropped"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    std::uint32_t getQuantity() const { return m_quantity; }
    void setQuantity(std::uint32_t quantity) { m_quantity = quantity; }
    // The entity id of the player's entity the item flies to; 0 for none.
    std::uint32_t getTarget() const { return m_target; }
    void setTarget(std::uint32_t target) { m_target = target; }
    bool hasTarget() const { return m_target != 0; }
    std::uint32_t getDelay() const { return m_delay; }
    // Whether the delay has passed.
    bool isReady() const;
    // The same at the clock's reading now.
    bool isReady(std::uint64_t now) const { return isReadyAt(m_start, m_delay, now); }
    static bool isReadyAt(std::uint64_t start, std::uint32_t delay, std::uint64_t now)
    {
        return static_cast<std::uint32_t>(now - start) >= delay;
    }
    std::uint64_t getStart() const { return m_start; }
    // The clock's reading in milliseconds.
    static std::uint64_t now();

private:
    std::uint32_t m_quantity;
    std::uint32_t m_target = 0;
    std::uint32_t m_delay;
    std::uint64_t m_start;
};

// Registers Dropped and DroppedComponent into the current scope.
void exportDroppedComponent();

}  // namespace vd
