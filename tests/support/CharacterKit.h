#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"

namespace vd::test {

// The start of a test package's registration script: a body for characters whose component
// kind is written in script, and a render definition. Tests append their own definitions and
// their `register()`.
inline const char* const BODY_KIT_SCRIPT = R"(import vardo
from vardo.component import Component, ComponentDefinition, ComponentFactory


class Body(ComponentDefinition):
    def __init__(self, components=()):
        ComponentDefinition.__init__(self)
        self.components = list(components)

    def getType(self):
        return "body"


class BodyComponent(Component):
    TYPE, CID, VERSION = "body", 9, 1

    def __init__(self, definition):
        Component.__init__(self)
        self.components = definition.components


def make(entity, key, definition):
    body = BodyComponent(definition)
    entity.add(body)
    return body


class Render(ComponentDefinition):
    def getType(self):
        return "render"
)";

// The character message a client sends on arrival: a "human" (or the body given) with its
// world records, an entity with no component states, no script blocks (or those `blocks`
// writes, their count first), an 800 x 600 viewport.
inline DataStream characterInfo(const std::string& name, const std::map<std::uint32_t, std::uint32_t>& worldUids = {},
                                const std::string& body = "human",
                                const std::function<void(DataStream&)>& blocks = nullptr)
{
    DataStream message(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = name;
    info.body = body;
    info.write(message);
    message.writeUint8(Normal);
    message.writeUint32(static_cast<std::uint32_t>(worldUids.size()));
    for (const auto& [world, player] : worldUids) {
        message.writeUint32(world);
        message.writeUint32(player);
    }
    message.writeString(name);
    message.writeUint8(0);
    if (blocks) {
        blocks(message);
    } else {
        message.writeUint8(0);
    }
    message.writePixelVector(PixelVector(800, 600));
    return message;
}

}  // namespace vd::test
