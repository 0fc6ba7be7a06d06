#pragma once

#include <cstdint>

namespace vd {

// Where a guest's step numbers stand against the host's clock, and which of them a report
// may speak of. A guest numbers its steps from the host's states, so an honest guest's step
// stands a steady distance from the host's: the window follows that distance, slowly, and
// a report beyond the window claims time the host's clock never gave.
class ClockWindow {
public:
    // Host steps a guest's clock may run ahead of where it has stood: a second's lag,
    // whatever the link's acknowledgements say.
    static constexpr std::int32_t LAG_STEPS = 67;
    // Host steps a report may come behind it: a link that holds a second's datagrams and
    // lets them go at once delivers the oldest a second and its own delay late. Older, the
    // host's clock has run the body on without it.
    static constexpr std::int32_t BEHIND_STEPS = 2 * LAG_STEPS;
    // Host steps over which the window follows the guest's clock by one step: ten times the
    // drift of an honest clock 100 ppm off. A guest keeping pace never moves its clock
    // faster, so an honest guest never leaves the window.
    static constexpr std::uint32_t TRACK_STEPS = 1000;
    // Steps the host owes after a stall that widen the window ahead, at most: a stall
    // longer than this buys a guest no more.
    static constexpr std::uint32_t MOST_OWED = LAG_STEPS;
    // Host steps in which every report fell outside the window before it starts again where
    // they stand: a host stalled at the join, or a link whose delay changed by seconds,
    // leaves an honest guest out of it no longer than a second.
    static constexpr std::uint32_t RESTART_STEPS = LAG_STEPS;

    // Where a report falls. Restarted: it and those before it stood outside for
    // RESTART_STEPS; the window stands at it now.
    enum class Place { Inside, TooOld, TooNew, Restarted };

    // Where a guest's first report stands against the host's step. Measured while the host
    // owes steps (it stalled), the stand is taken again at the first report after.
    void start(std::uint32_t guestStep, std::uint32_t hostStep, std::uint32_t owed = 0);
    // Places a report and follows it when inside, by at most a step per TRACK_STEPS of the
    // host steps since the last report inside, not while the host owes steps; back up at
    // once as far as the window has stood. Reports outside move nothing until they have
    // been outside for RESTART_STEPS.
    Place place(std::uint32_t guestStep, std::uint32_t hostStep, std::uint32_t owed);

    // The guest's step that stands at the host's step.
    std::uint32_t clock(std::uint32_t hostStep) const;
    // The oldest step a report may speak of at the host's step.
    std::uint32_t earliest(std::uint32_t hostStep) const;
    // The newest, with the steps the host owes: a lag ahead of the clock, or of where the
    // window stood at most, were it higher.
    std::uint32_t latest(std::uint32_t hostStep, std::uint32_t owed) const;
    // Whether a step lies before `earliest`.
    bool isTooOld(std::uint32_t step, std::uint32_t hostStep) const;
    // Whether a step lies after `latest`.
    bool isTooNew(std::uint32_t step, std::uint32_t hostStep, std::uint32_t owed) const;
    // The guest's step less the host's, as the window has it.
    double offset() const { return m_offset; }

    // Whether step `a` comes before step `b`, the numbers wrapping.
    static bool before(std::uint32_t a, std::uint32_t b) { return b - a - 1 < 0x80000000u; }

private:
    void restart(double stand, std::uint32_t hostStep);

    // The guest's step less the host's, as it has stood.
    double m_offset = 0.0;
    // The most it has stood at: a link's delay that grew and shrinks again brings the
    // guest's clock back to where the window already followed it once.
    double m_most = 0.0;
    // The host's step of the last report inside.
    std::uint32_t m_insideAt = 0;
    // Since when every report fell outside, if the last one did.
    bool m_outside = false;
    std::uint32_t m_outsideSince = 0;
    // Started while the host owed steps.
    bool m_owing = false;
};

}  // namespace vd
