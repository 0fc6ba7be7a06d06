#pragma once
// Engine-side components, subsystems and roles for tests of entities and components.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python/object.hpp>

#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"

namespace vd::test {

// A component whose state is one 32-bit value; it records what the engine asks of it.
class ValueComponent : public Component {
public:
    ValueComponent(std::string key, std::uint16_t cid, std::uint16_t version = 1, std::int32_t value = 0)
        : value(value), m_key(std::move(key)), m_cid(cid), m_version(version)
    {
    }

    std::string getType() const override { return m_key; }
    std::uint16_t getCid() const override { return m_cid; }
    std::uint16_t getVersion() const override { return m_version; }
    void update(std::uint32_t frameTime) override
    {
        updates.push_back(frameTime);
        if (onUpdate) {
            onUpdate();
        }
    }
    void destroy() override
    {
        if (onDestroy) {
            onDestroy();
        }
    }
    void write(DataStream& stream) override { stream.writeInt32(value); }
    void read(DataStream& stream, std::uint16_t version) override
    {
        value = stream.readInt32();
        versions.push_back(version);
    }
    void save(std::uint32_t step) override { saves.push_back(step); }
    void restore(std::uint32_t step) override { restores.push_back(step); }

    std::int32_t value;
    std::vector<std::uint32_t> updates;
    std::vector<std::uint16_t> versions;
    std::vector<std::uint32_t> saves;
    std::vector<std::uint32_t> restores;
    std::function<void()> onUpdate;
    std::function<void()> onDestroy;

private:
    std::string m_key;
    std::uint16_t m_cid;
    std::uint16_t m_version;
};

// A system that makes ValueComponents of its key from any definition and counts calls.
class ValueSystem : public Subsystem {
public:
    explicit ValueSystem(std::uint16_t cid = 40) : m_cid(cid) {}

    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object) override
    {
        created.push_back(key);
        entity->add(boost::make_shared<ValueComponent>(key, m_cid));
    }
    void remove(boost::shared_ptr<Entity> entity) override { removed.push_back(entity ? entity->getId() : 0); }
    void clear() override { ++clears; }

    std::vector<std::string> created;
    std::vector<std::uint32_t> removed;
    int clears = 0;

private:
    std::uint16_t m_cid;
};

// This process hosts (an in-process link, no sockets) while the object lives.
class HostRole {
public:
    HostRole() : m_network(std::make_shared<NetworkManager>()) { m_network->setupPassthrough(); }
    ~HostRole() { m_network->reset(); }
    HostRole(const HostRole&) = delete;
    HostRole& operator=(const HostRole&) = delete;

private:
    std::shared_ptr<NetworkManager> m_network;
};

// Sets the input-step counter, which only the input-state manager writes in the game.
struct StepCounter {
    static void set(std::uint32_t step) { GameManager::setStep(step); }
};

}  // namespace vd::test
