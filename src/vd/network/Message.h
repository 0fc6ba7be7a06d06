#pragma once

#include <cstdint>

namespace vd {

// Notices that only the transport makes; a peer's packet never starts with one.
enum TransportNotice : std::uint8_t {
    ID_SND_RECEIPT_ACKED = 14,
    ID_SND_RECEIPT_LOSS = 15,
    ID_CONNECTION_REQUEST_ACCEPTED = 16,
    ID_CONNECTION_ATTEMPT_FAILED = 17,
    ID_ALREADY_CONNECTED = 18,
    ID_NEW_INCOMING_CONNECTION = 19,
    ID_NO_FREE_INCOMING_CONNECTIONS = 20,
    ID_DISCONNECTION_NOTIFICATION = 21,
    ID_CONNECTION_LOST = 22,
    ID_INVALID_PASSWORD = 24,
    ID_INCOMPATIBLE_PROTOCOL_VERSION = 25,
    // The first id a peer may send.
    ID_USER_PACKET_ENUM = 134,
};

// The first byte of every engine message.
enum Message : std::uint8_t {
    WORLD_INFO = 134,
    LOAD_COMPLETE = 135,
    GAME_STATE = 136,
    CHAT_PLAYER = 137,
    CHAT_SYSTEM = 138,
    PLAYER_INPUT = 139,
    PLAYER_POSITION = 140,
    PLAYER_RESERVE = 141,
    RESOLUTION_CHANGED = 142,
    CHARACTER_CREATE = 143,
    CHARACTER_DESTROY = 144,
    WORLD_SAVED = 145,
    CHARACTER_MOVE = 146,
    CHARACTER_GRABBED = 147,
    CHARACTER_INFO = 148,
    CHARACTER_INFO_LIST = 149,
    ITEM_CRAFT = 150,
    ITEM_RESEARCH = 151,
    ITEM_DROP_GRAB = 152,
    ITEM_USE = 153,
    ITEM_INTERACT = 154,
    ITEM_SET_TOOLBAR = 155,
    ITEM_ACTIVE_TOOLBAR = 156,
    ITEM_RETURN_GRAB = 157,
    ITEM_SWAP_WITH_GRAB = 158,
    ITEM_SPLIT = 159,
    ITEM_INVENTORY_EQUIP = 160,
    ITEM_UNEQUIP = 161,
    INVENTORY_INTERACT = 162,
    INVENTORY_CLOSE = 163,
    NPC_INTERACT = 164,
    NPC_DISMISS = 165,
    NPC_SHOW_HOME_UI = 166,
    TALENT_PURCHASE_SKILL = 167,
    REGION_REQUEST = 168,
    COMBAT_ATTACK = 169,
    SHOW_COMBAT_NUMBER = 170,
    AUDIO_SYSTEM = 171,
    PARTICLE_SYSTEM = 172,
    TRAVEL = 173,
    TRAVEL_ATTUNE = 174,
    TRAVEL_SELECT = 175,
    TRAVEL_SHOW_UI = 176,
    RESEARCH_INTERACT = 177,
    RESEARCH_DATA = 178,
    // A guest asks the host for a full state again: it holds something it cannot trust
    // (a state it could not apply, or a full state it never took). No fields.
    FULL_STATE_REQUEST = 179,
};

}  // namespace vd
