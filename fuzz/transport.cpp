// The transport against a raw ENet peer: each input is what one peer sends after the
// host's greeting, as records of a channel byte, a length byte and that many bytes. The
// host must refuse what breaks its handshake and never take a notice from a peer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "FuzzSupport.h"
#include "vd/network/Message.h"
#include "vd/network/Transport.h"

using namespace vd;

namespace {

std::unique_ptr<Transport> s_host;

void pumpHost()
{
    s_host->update();
    Transport::Packet packet;
    while (s_host->receive(packet)) {
        s_host->deallocatePacket(packet);
    }
    s_host->flush();
}

struct Raw {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool greeted = false;
    bool gone = false;

    Raw()
    {
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        host = enet_host_create(&local, 1, 65, 0, 0);
        ENetAddress remote{};
        enet_address_set_host_ip(&remote, "127.0.0.1");
        remote.port = s_host->getPort();
        peer = host ? enet_host_connect(host, &remote, 65, 0) : nullptr;
    }
    ~Raw()
    {
        if (host) {
            if (peer && !gone) {
                enet_peer_disconnect_now(peer, 0);
            }
            enet_host_destroy(host);
        }
    }

    void pump()
    {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                greeted = greeted || event.channelID == 0;
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                gone = true;
            }
        }
    }
};

}  // namespace

void fuzzSetUp()
{
    Transport::setListenAddress("127.0.0.1");
    s_host = std::make_unique<Transport>();
    if (!s_host->startup(8, 0)) {
        std::abort();
    }
    s_host->setMaximumIncomingConnections(8);
}

std::vector<std::string> fuzzSeeds()
{
    // An auth of the spoken version with an empty password's proof, then a data message
    // with a receipt, then a receipt of a number the host never sent.
    std::string auth = {0, 42, 2, 1, 0x5e, char(0xed), 0, 0, 0, 0, 0, 1};
    auth.resize(2 + 42, 0);
    const std::string data = {1, 7, 1, 0, 0, 0, 9, char(ID_USER_PACKET_ENUM + 10), 1};
    const std::string receipt = {0, 5, 4, 0, 0, 0, 9};
    return {auth, auth + data, auth + receipt, std::string{0, 3, 2, 1, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    Raw raw;
    if (!raw.peer) {
        return 0;
    }
    for (int i = 0; i < 200 && !raw.greeted && !raw.gone; ++i) {
        pumpHost();
        raw.pump();
    }
    std::size_t at = 0;
    while (at + 2 <= size && !raw.gone) {
        const std::uint8_t channel = bytes[at] % 65;
        const std::size_t length = std::min<std::size_t>(bytes[at + 1], size - at - 2);
        ENetPacket* packet = enet_packet_create(bytes + at + 2, length, ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(raw.peer, channel, packet) != 0) {
            enet_packet_destroy(packet);
        }
        enet_host_flush(raw.host);
        at += 2 + length;
        pumpHost();
        raw.pump();
    }
    for (int i = 0; i < 4; ++i) {
        pumpHost();
        raw.pump();
    }
    return 0;
}
