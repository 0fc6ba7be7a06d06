#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkId.h"

namespace vd {

// The map's keys in turn, those `wanted`: the ones after `after` first, then from the start,
// so that no guest is always served first.
template <typename Map, typename Wanted>
void inTurn(const Map& map, const typename Map::key_type* after, Wanted wanted,
            std::vector<typename Map::key_type>& out)
{
    out.clear();
    const auto start = after ? map.upper_bound(*after) : map.begin();
    for (auto it = start; it != map.end(); ++it) {
        if (wanted(it->second)) {
            out.push_back(it->first);
        }
    }
    for (auto it = map.begin(); it != start; ++it) {
        if (wanted(it->second)) {
            out.push_back(it->first);
        }
    }
}

// Host: the guests' input messages, held as they arrive and handed on at the host's steps.
// Each pass hands one message of each guest that has one, so one guest's flood never puts
// another's input behind it; each message is paid for from the guest's wallet and the
// step's pool (`afford`, `charge`). What they cannot pay waits for a later step, and a
// guest that keeps sending beyond its share loses its oldest messages once it has MAX_HELD
// waiting: its newest keys are the ones that still matter. A message of the step the newest
// waiting one reports (a frame of that step, after it) takes its place: the last frame's keys
// ran the step. Drops are said in the log at most once every SAY_STEPS host steps per guest,
// those of all peers with no player together. Main thread only.
class InputInbox {
public:
    // A message's arrival and handing on, in body steps: through the core sample's handler and
    // its input system's `handle`, at a full host, 25-27 body steps more than the runs its
    // judging charges (bench_Judging's OneMessageAtAFullHost); rounded up so that EFFORT_RATE
    // pays whole messages.
    static constexpr std::size_t MESSAGE_COST = 32;
    // Messages a guest may have waiting: an honest guest sends one a step, so a link that
    // holds its datagrams for a second (67 steps) and lets them go at once loses none.
    static constexpr std::size_t MAX_HELD = 72;
    // Host steps between two log lines of one guest's drops: a second's.
    static constexpr std::uint32_t SAY_STEPS = 67;
    // A host short of time (a drain stopped at this host step or the one before) hands a
    // guest's newest keys rather than its old ones: a message that waited more than this many
    // host steps gives way to a newer one of its guest, as a lossy link would lose it. A host
    // with time left hands every message within two host steps, so none waits that long.
    static constexpr std::uint32_t STALE_STEPS = 2;

    // Whether the guest's wallet and the step's pool both hold the cost now, and taking it.
    using Afford = std::function<bool(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)>;
    using Charge = std::function<void(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)>;
    // Whether the guest still has a player: one without has its messages dropped unpaid.
    using Present = std::function<bool(const NetworkId& guest)>;
    // Gets a held message, positioned as it arrived, with the host's step it arrived at.
    using Handler = std::function<void(const NetworkId& guest, std::uint32_t arrivedAt, DataStream& stream)>;
    // Asked before each message is handed: true ends the drain, the rest waiting.
    using Stop = std::function<bool()>;

    // held = handed + dropped + replaced + overtaken + waiting.
    struct Counts {
        std::uint64_t held = 0;
        std::uint64_t handed = 0;
        std::uint64_t dropped = 0;
        // Taken over by a later frame of their step.
        std::uint64_t replaced = 0;
        // Stale at a host short of time: given way to a newer message (STALE_STEPS).
        std::uint64_t overtaken = 0;

        bool operator==(const Counts&) const = default;
    };

    // Without `present` every guest counts as having a player.
    InputInbox(Afford afford, Charge charge, Present present = nullptr);

    // Keeps the message that arrived at the host's step: its buffer is taken, not copied, and
    // the stream is left with one the ring no longer needs (or none).
    void hold(const NetworkId& guest, std::uint32_t hostStep, DataStream&& stream);
    // A message of a peer with no player: dropped at once, counted in the totals and said
    // with the others of such peers; nothing is kept of the peer.
    void refuse(const NetworkId& peer, std::uint32_t hostStep);
    // Hands what the guests' shares pay for this step, one message of each guest a pass,
    // the first pass starting after the guest served last time. The handler may hold or forget
    // messages. Once `stop` says so the rest waits, and the next drain starts with the guests
    // it left unserved; at that host step and the next, stale messages give way (STALE_STEPS).
    // The number handed.
    std::size_t drain(std::uint32_t hostStep, const Handler& handler, const Stop& stop = nullptr);
    // Drops what the guest has waiting, and its counts; the number of messages dropped.
    std::size_t forget(const NetworkId& guest);
    void clear();

    // The guests with messages waiting or counts kept.
    std::vector<NetworkId> guests() const;
    std::size_t waiting(const NetworkId& guest) const;
    // Zero for a guest not known.
    Counts counts(const NetworkId& guest) const;
    // Over every guest, those forgotten and the peers refused too.
    const Counts& totals() const { return m_totals; }

private:
    struct Held {
        std::uint32_t arrivedAt = 0;
        DataStream stream;
    };
    // Drops not yet said in the log.
    struct Unsaid {
        std::uint64_t dropped = 0;
        bool said = false;
        std::uint32_t saidAt = 0;
        // Of the peers with no player: the last one.
        NetworkId last;
    };
    // A guest's messages in a ring whose slots are kept for the next ones: holding a message
    // allocates only while the ring grows.
    struct Queue {
        std::vector<Held> slots;
        std::size_t head = 0;
        std::size_t size = 0;
        Counts counts;
        Unsaid unsaid;

        Held& at(std::size_t index) { return slots[(head + index) % slots.size()]; }
        Held& push();
        void pop();
    };

    // Hands the guest's oldest message if it can pay; false when it has none or cannot.
    bool handOne(const NetworkId& guest, std::uint32_t hostStep, const Handler& handler, const Stop& stop);
    // Counts drops of the guest (or of peers with no player) and says them when due.
    void dropped(Unsaid& unsaid, const NetworkId& guest, std::uint64_t count, std::uint32_t hostStep,
                 bool stranger);
    // Says what was dropped since the last line, when a line is due.
    void say(Unsaid& unsaid, const NetworkId& guest, std::uint32_t hostStep, bool stranger);

    Afford m_afford;
    Charge m_charge;
    Present m_present;
    std::map<NetworkId, Queue> m_queues;
    // Where the next drain's first pass starts: the guest after this one.
    std::optional<NetworkId> m_served;
    // Set while a drain's `stop` said so, and the host step it last did.
    bool m_stopped = false;
    std::optional<std::uint32_t> m_stoppedAt;
    // A pass's guests, kept to spare allocating each step.
    std::vector<NetworkId> m_pass;
    // The message being handed, out of its queue, which the handler may change.
    DataStream m_handing;
    Unsaid m_strangers;
    Counts m_totals;
};

}  // namespace vd
