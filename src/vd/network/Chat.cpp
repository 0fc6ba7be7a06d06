/*
 * Builds a system chat message, sends it from the host to one peer or to all, and adds both
 * operations to the script class Game. Every path checks the role before it touches the server, so
 * a call on a guest is a silent no-op.
 */
#include "vd/network/Chat.h"

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The id must come first: the receiving Connection reads one byte to choose the handler, which
// then reads the string.
DataStream chatMessage(const std::string& message)
{
    DataStream stream(static_cast<std::uint8_t>(CHAT_SYSTEM));
    stream.writeString(message);
    return stream;
}

}  // namespace

void sendChat(NetworkManager& network, const NetworkId& peer, const std::string& message)
{
    if (!role::isHost()) {
        return;
    }
    // A named stream is needed, since send takes it by reference and may read from it.
    DataStream stream = chatMessage(message);
    network.getServer()->send(peer, stream, 2, RELIABLE, MEDIUM_PRIORITY);
}

void broadcastChat(NetworkManager& network, const std::string& message)
{
    if (!role::isHost()) {
        return;
    }
    VD_INFO("Chat: " << printable(message));
    DataStream stream = chatMessage(message);
    network.getServer()->broadcast(stream, 0, RELIABLE, MEDIUM_PRIORITY);
}

namespace {

void gameSendMessage(GameManager& game, const NetworkId& peer, const std::string& message)
{
    sendChat(*game.getNetworkManager(), peer, message);
}

void gameBroadcastMessage(GameManager& game, const std::string& message)
{
    broadcastChat(*game.getNetworkManager(), message);
}

}  // namespace

void exportChat()
{
    // Raises AttributeError when the scope has no Game yet, hence the order of the exports.
    bp::object game = bp::scope().attr("Game");
    bp::objects::add_to_namespace(game, "sendMessage", bp::make_function(&gameSendMessage));
    bp::objects::add_to_namespace(game, "broadcastMessage",
                                  bp::make_function(&gameBroadcastMessage, bp::default_call_policies(),
                                                    (bp::arg("self"), bp::arg("message"))));
}

}  // namespace vd
