#pragma once

#include <string>

namespace vd {

struct NetworkId;
class NetworkManager;

// System chat lines, sent by the host only; elsewhere nothing happens.

// One line to one peer.
void sendChat(NetworkManager& network, const NetworkId& peer, const std::string& message);
// Logged, then sent to every peer.
void broadcastChat(NetworkManager& network, const std::string& message);

// Adds sendMessage and broadcastMessage to the class Game of the current scope, which
// must be registered already.
void exportChat();

}  // namespace vd
