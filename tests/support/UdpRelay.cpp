/*
 * Relays UDP datagrams between guests and a host on loopback, losing, doubling, delaying,
 * reordering or bunching them on the way. Guests send to one listening socket; each guest gets an
 * upstream socket of its own, so the host sees a separate address and port per guest. One thread
 * does all the relaying: it reads what has arrived, queues each surviving copy with the time it is
 * due, and sends what is due. Other threads reach it through atomics, a wake descriptor and a
 * small set of fields under a lock.
 */
#include "support/UdpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vd::test {

namespace {

using Clock = std::chrono::steady_clock;

// The host allows a few connections per address, so every 16 guests go out from the next
// loopback address (127.0.0.1, 127.0.0.2, ...).
constexpr std::uint32_t GUESTS_PER_ADDRESS = 16;

// Takes the address in host byte order and leaves the port at zero, so the system picks one. The
// socket does not block, which lets run() read until nothing is left.
int udpSocket(std::uint32_t address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("relay: no socket");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd);
        throw std::runtime_error("relay: cannot bind " + std::to_string(address & 0xff));
    }
    // A loaded machine may not run the relay's thread for a while: what arrives meanwhile
    // waits in the buffer instead of being lost beside the losses the relay was set to.
    const int size = 4 << 20;
    // SO_RCVBUFFORCE may exceed the system's buffer limit but needs a privilege; without it the
    // plain option gets as much as that limit allows.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    return fd;
}

std::uint64_t keyOf(const sockaddr_in& address)
{
    return (std::uint64_t(ntohl(address.sin_addr.s_addr)) << 16) | ntohs(address.sin_port);
}

struct Direction {
    LinkConditions conditions;
    std::mt19937 random;
    Clock::time_point start = Clock::now();

    void reset(const LinkConditions& set, std::uint32_t salt)
    {
        conditions = set;
        // The salt differs between the two directions, so equal seeds still give each its own run
        // of draws. Reseeding restarts that run, which makes it repeatable for a given seed.
        random.seed(set.seed * 2654435761u + salt);
    }

    double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

    // How long each copy of a datagram is held; none when it is lost.
    std::vector<Clock::duration> holds()
    {
        // Every datagram draws the same numbers, so one rate's change leaves the others' draws alone.
        const bool lost = chance() < conditions.loss;
        const bool doubled = chance() < conditions.duplicate;
        std::vector<Clock::duration> out;
        for (int copy = 0; copy < 2; ++copy) {
            const double jitter = chance();
            const bool late = chance() < conditions.reorder;
            if (lost || (copy == 1 && !doubled)) {
                continue;
            }
            double ms = conditions.delayMs + jitter * conditions.jitterMs;
            // With delayMs 100 and jitterMs 20, an ordinary copy is held 100 to 120 ms and a late
            // one 180 to 200 ms.
            if (late) {
                // Long enough that the datagrams sent next overtake it.
                ms += 10.0 + conditions.jitterMs + conditions.delayMs / 2.0;
            }
            out.push_back(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
        }
        return out;
    }
};

struct Datagram {
    Clock::time_point due;
    std::uint64_t order = 0;
    int socket = -1;
    sockaddr_in to{};
    bool connected = false;
    std::vector<std::uint8_t> bytes;

    // Used through std::greater, this puts the earliest due datagram on top of the queue. Equal
    // times, common when bunching, fall back to the order of queueing.
    bool operator>(const Datagram& other) const
    {
        return due != other.due ? due > other.due : order > other.order;
    }
};

struct Guest {
    sockaddr_in address{};
    int upstream = -1;
};

}  // namespace

// The lock guards changed, nextToHost and nextToGuest. Once the thread runs, the directions, the
// guests and the queue belong to it alone, until the destructor has joined it.
struct UdpRelay::State {
    std::uint16_t hostPort = 0;
    int listener = -1;
    int wake = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sentByHost{0};
    std::mutex lock;
    bool changed = false;
    LinkConditions nextToHost;
    LinkConditions nextToGuest;
    Direction toHost;
    Direction toGuest;
    std::map<std::uint64_t, Guest> guests;
    std::map<int, std::uint64_t> guestOfUpstream;
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> queue;
    std::uint64_t order = 0;
    std::thread thread;

    void run();
    void schedule(Direction& direction, int socket, const sockaddr_in* to, const std::uint8_t* data, std::size_t size);
    void sendDue();
    int timeoutMs() const;
    Guest& guestFor(const sockaddr_in& address);
};

UdpRelay::UdpRelay(std::uint16_t hostPort, LinkConditions toHost, LinkConditions toGuest)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.hostPort = hostPort;
    s.toHost.reset(toHost, 1);
    s.toGuest.reset(toGuest, 2);
    s.listener = udpSocket(INADDR_LOOPBACK);
    sockaddr_in bound{};
    // The listener was bound to port zero, so the port that guests must use has to be asked for.
    socklen_t length = sizeof(bound);
    getsockname(s.listener, reinterpret_cast<sockaddr*>(&bound), &length);
    s.port = ntohs(bound.sin_port);
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, so the thread finds the sockets and conditions already set. The captured
    // reference stays good because State sits on the heap until the destructor has joined the
    // thread.
    s.thread = std::thread([&s] { s.run(); });
}

UdpRelay::~UdpRelay()
{
    State& s = *m_state;
    // The flag is set before the wake descriptor is written, so the poll that returns leads to a
    // loop test that sees it. The sockets are closed after the join because the thread uses them
    // until then; datagrams still queued are dropped.
    s.stop = true;
    const std::uint64_t one = 1;
    (void)!write(s.wake, &one, sizeof(one));
    s.thread.join();
    for (const auto& [key, guest] : s.guests) {
        close(guest.upstream);
    }
    close(s.listener);
    close(s.wake);
}

std::uint16_t UdpRelay::port() const
{
    return m_state->port;
}

std::size_t UdpRelay::sentByHost() const
{
    return m_state->sentByHost;
}

// Leaves the new conditions for the thread to take up at the start of its next round, at most
// about 50 ms later when idle. A second call before that replaces the first. Datagrams already
// queued keep their due times, and both directions are reseeded even if one is unchanged.
void UdpRelay::setConditions(LinkConditions toHost, LinkConditions toGuest)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->nextToHost = toHost;
    m_state->nextToGuest = toGuest;
    m_state->changed = true;
}

Guest& UdpRelay::State::guestFor(const sockaddr_in& address)
{
    const std::uint64_t key = keyOf(address);
    auto found = guests.find(key);
    if (found != guests.end()) {
        return found->second;
    }
    Guest guest;
    guest.address = address;
    guest.upstream = udpSocket(INADDR_LOOPBACK + std::uint32_t(guests.size()) / GUESTS_PER_ADDRESS);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(hostPort);
    // Connecting fixes the host as the peer: send() then needs no address, and datagrams from
    // elsewhere are not delivered to this socket.
    connect(guest.upstream, reinterpret_cast<const sockaddr*>(&host), sizeof(host));
    guestOfUpstream[guest.upstream] = key;
    return guests.emplace(key, guest).first->second;
}

// A null address means the socket is connected. The bytes are copied for each queued copy, since
// the caller reuses its buffer for the next datagram.
void UdpRelay::State::schedule(Direction& direction, int socket, const sockaddr_in* to, const std::uint8_t* data,
                               std::size_t size)
{
    const Clock::time_point now = Clock::now();
    for (const Clock::duration hold : direction.holds()) {
        Datagram datagram;
        datagram.due = now + hold;
        if (direction.conditions.bunchMs > 0) {
            const Clock::duration period = std::chrono::milliseconds(direction.conditions.bunchMs);
            // Rounds the due time up to a whole period counted from start. With bunchMs 20, 41 ms
            // becomes 60, while 40 stays 40 because one clock tick is taken off before dividing.
            datagram.due = direction.start + (datagram.due - direction.start + period - Clock::duration(1)) / period * period;
        }
        datagram.order = order++;
        datagram.socket = socket;
        datagram.connected = to == nullptr;
        if (to) {
            datagram.to = *to;
        }
        datagram.bytes.assign(data, data + size);
        queue.push(std::move(datagram));
    }
}

void UdpRelay::State::sendDue()
{
    const Clock::time_point now = Clock::now();
    while (!queue.empty() && queue.top().due <= now) {
        const Datagram& datagram = queue.top();
        if (datagram.connected) {
            (void)!send(datagram.socket, datagram.bytes.data(), datagram.bytes.size(), 0);
        } else {
            (void)!sendto(datagram.socket, datagram.bytes.data(), datagram.bytes.size(), 0,
                          reinterpret_cast<const sockaddr*>(&datagram.to), sizeof(datagram.to));
        }
        // The reference above points into the queue, so the entry goes only after the send.
        queue.pop();
    }
}

int UdpRelay::State::timeoutMs() const
{
    if (queue.empty()) {
        return 50;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(queue.top().due - Clock::now()).count();
    // Rounds up to whole milliseconds: 300 microseconds left gives 1, where rounding down would
    // give 0 and keep the loop spinning until the datagram is due.
    return left <= 0 ? 0 : int(std::min<long long>(50, (left + 999) / 1000));
}

void UdpRelay::State::run()
{
    std::array<std::uint8_t, 65536> buffer{};
    std::vector<pollfd> watched;
    while (!stop) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (changed) {
                toHost.reset(nextToHost, 1);
                toGuest.reset(nextToGuest, 2);
                changed = false;
            }
        }
        // Entries 0 and 1 are fixed, so guests start at index 2. The list is rebuilt each round
        // because the listener may have brought new guests, whose upstream sockets are watched
        // from the next round on.
        watched.assign({{wake, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const auto& [key, guest] : guests) {
            watched.push_back({guest.upstream, POLLIN, 0});
        }
        poll(watched.data(), watched.size(), timeoutMs());
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t got = recvfrom(listener, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // An empty datagram reads as 0 bytes and is still relayed; a negative result, as when
            // nothing is waiting, ends the loop.
            if (got < 0) {
                break;
            }
            schedule(toHost, guestFor(from).upstream, nullptr, buffer.data(), std::size_t(got));
        }
        for (std::size_t index = 2; index < watched.size(); ++index) {
            if (!(watched[index].revents & POLLIN)) {
                continue;
            }
            const Guest& guest = guests[guestOfUpstream[watched[index].fd]];
            for (;;) {
                const ssize_t got = recv(guest.upstream, buffer.data(), buffer.size(), 0);
                if (got < 0) {
                    break;
                }
                // Counted before the conditions apply, so lost datagrams count and doubled ones
                // count once.
                ++sentByHost;
                // Sent from the listener, so the guest gets its answer from the same address and
                // port it sends to.
                schedule(toGuest, listener, &guest.address, buffer.data(), std::size_t(got));
            }
        }
        // Runs after the reads, so a datagram with no hold or bunching leaves in the round it
        // arrived.
        sendDue();
    }
}

}  // namespace vd::test
