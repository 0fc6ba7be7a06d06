// The test relay loses, doubles, delays and reorders datagrams as set, the same way for one
// seed, and keeps guests apart: the host sees one peer per guest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/UdpRelay.h"

namespace {

using Clock = std::chrono::steady_clock;
using vd::test::LinkConditions;
using vd::test::UdpRelay;

constexpr int SENT = 2000;

// A plain UDP socket on 127.0.0.1.
class Socket {
public:
    Socket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        int size = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~Socket() { close(m_fd); }

    std::uint16_t port() const
    {
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }

    void sendTo(std::uint16_t port, std::uint32_t number) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        sendto(m_fd, &number, sizeof(number), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    // The next datagram within the wait: its number and where it came from.
    bool receive(std::uint32_t& number, sockaddr_in& from, int waitMs) const
    {
        pollfd watched{m_fd, POLLIN, 0};
        if (poll(&watched, 1, waitMs) <= 0) {
            return false;
        }
        socklen_t length = sizeof(from);
        return recvfrom(m_fd, &number, sizeof(number), 0, reinterpret_cast<sockaddr*>(&from), &length) == sizeof(number);
    }

private:
    int m_fd = -1;
};

// Sends numbered datagrams from a guest through the relay; the numbers the host got, in order.
std::vector<std::uint32_t> relayed(const LinkConditions& toHost, int count = SENT)
{
    Socket host;
    Socket guest;
    UdpRelay relay(host.port(), toHost, LinkConditions{});
    std::vector<std::uint32_t> got;
    for (int number = 0; number < count; ++number) {
        guest.sendTo(relay.port(), std::uint32_t(number));
        // A pause now and then, so that the sockets' buffers never overflow.
        if (number % 100 == 99) {
            usleep(2000);
        }
    }
    std::uint32_t number = 0;
    sockaddr_in from{};
    const int quietMs = 300 + 2 * (toHost.delayMs + toHost.jitterMs);
    while (host.receive(number, from, quietMs)) {
        got.push_back(number);
    }
    return got;
}

// Datagrams that came after one sent later.
std::size_t overtaken(const std::vector<std::uint32_t>& numbers)
{
    std::size_t count = 0;
    std::uint32_t highest = 0;
    for (const std::uint32_t number : numbers) {
        count += number < highest;
        highest = std::max(highest, number);
    }
    return count;
}

TEST(UdpRelayTest, LosesAndDoublesAtTheSetRates)
{
    struct Case {
        double loss;
        double duplicate;
    };
    for (const Case& c : {Case{0.0, 0.0}, Case{0.1, 0.0}, Case{0.0, 0.1}, Case{0.3, 0.05}}) {
        LinkConditions link;
        link.loss = c.loss;
        link.duplicate = c.duplicate;
        link.seed = 7;
        const std::vector<std::uint32_t> got = relayed(link);
        const double expected = SENT * (1.0 - c.loss) * (1.0 + c.duplicate);
        // About four standard deviations of the binomial draws.
        const double slack = 4.0 * std::sqrt(SENT * (c.loss + c.duplicate) + 1.0);
        EXPECT_NEAR(double(got.size()), expected, slack) << "loss " << c.loss << " duplicate " << c.duplicate;
        const std::set<std::uint32_t> distinct(got.begin(), got.end());
        EXPECT_EQ(got.size() - distinct.size() > 0, c.duplicate > 0.0) << "loss " << c.loss << " duplicate " << c.duplicate;
    }
}

TEST(UdpRelayTest, TheSameSeedLosesTheSameDatagrams)
{
    LinkConditions link;
    link.loss = 0.2;
    link.seed = 11;
    const std::vector<std::uint32_t> first = relayed(link, 500);
    EXPECT_EQ(relayed(link, 500), first);
    link.seed = 12;
    EXPECT_NE(relayed(link, 500), first);
}

TEST(UdpRelayTest, HoldsEachDatagramForTheDelay)
{
    Socket host;
    Socket guest;
    LinkConditions link;
    link.delayMs = 80;
    UdpRelay relay(host.port(), link, LinkConditions{});
    std::uint32_t number = 0;
    sockaddr_in from{};
    const Clock::time_point sent = Clock::now();
    guest.sendTo(relay.port(), 1);
    ASSERT_TRUE(host.receive(number, from, 5000));
    // Never early, whatever the machine's load.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(link.delayMs));
}

TEST(UdpRelayTest, ReorderingChangesTheOrderAndOnlyThen)
{
    LinkConditions link;
    link.delayMs = 5;
    link.seed = 3;
    EXPECT_EQ(overtaken(relayed(link, 500)), 0u);
    link.reorder = 0.2;
    const std::vector<std::uint32_t> got = relayed(link, 500);
    EXPECT_EQ(got.size(), 500u);
    // About a fifth of 500 held back: far more than 40 in any draw.
    EXPECT_GT(overtaken(got), 40u);
}

TEST(UdpRelayTest, EachGuestIsAPeerOfItsOwnAndGetsItsOwnAnswers)
{
    Socket host;
    Socket first;
    Socket second;
    UdpRelay relay(host.port(), LinkConditions{}, LinkConditions{});
    first.sendTo(relay.port(), 1);
    second.sendTo(relay.port(), 2);
    std::uint32_t number = 0;
    sockaddr_in from[2]{};
    std::uint32_t numbers[2]{};
    for (int index = 0; index < 2; ++index) {
        ASSERT_TRUE(host.receive(numbers[index], from[index], 5000));
    }
    EXPECT_NE(from[0].sin_port, from[1].sin_port);
    // The host answers each peer with its number plus 100; each guest gets its own answer.
    for (int index = 0; index < 2; ++index) {
        sockaddr_in& back = from[index];
        host.sendTo(ntohs(back.sin_port), numbers[index] + 100);
    }
    sockaddr_in origin{};
    ASSERT_TRUE(first.receive(number, origin, 5000));
    EXPECT_EQ(number, 101u);
    EXPECT_EQ(ntohs(origin.sin_port), relay.port());
    ASSERT_TRUE(second.receive(number, origin, 5000));
    EXPECT_EQ(number, 102u);
}

}  // namespace
