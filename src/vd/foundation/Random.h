#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

namespace vd {

class DataStream;

// The engine-wide random numbers: one mt19937, seeded with 5489 until the game seeds it,
// drawn through boost.random's uniform distributions so a seed gives a known sequence.
// Main thread only.
class Random {
public:
    Random() = delete;

    static boost::random::mt19937& generator();

    // Uniform in [0, n] or [n, 0]; 0 without drawing.
    static int get(int n);
    // Uniform in [min(a, b), max(a, b)]; a without drawing when equal.
    static int get(int a, int b);
    // Uniform in [min(a, b), max(a, b)) drawn in double precision; a without drawing when
    // equal. Both must be finite.
    static float get(double a, double b);
    static bool getBool();
    // Uniform in [0, 1) drawn in double precision.
    static float getFloat();
    static void seed(std::uint32_t value);

    // The state as 624 decimal words, the form that continues exactly where the generator stands.
    static std::string getState();
    // Takes a state of that form; anything else is refused and the state kept.
    static bool setState(const std::string& text);

    // The state as one string record.
    static void write(DataStream& stream);
    // Reads a record written by write; a bad record is logged, refused and the state kept.
    static bool read(DataStream& stream);
};

// Picks indices in proportion to their weights.
class WeightedRandomGenerator {
public:
    // Running sums of the weights, wrapping at 2^32: totals[i] = w0 + ... + wi.
    std::vector<std::uint32_t> totals;

    void setWeights(const std::vector<std::uint32_t>& weights);
    bool hasWeights() const { return !totals.empty(); }

    // The first index whose running sum exceeds target; none is a programming error
    // that ends the process.
    std::size_t findIndex(std::uint32_t target) const;
    std::optional<std::size_t> tryFindIndex(std::uint32_t target) const;

    // An index drawn in proportion to all weights; the total weight must not be 0.
    std::size_t operator()() const;
    // An index in [start, end] drawn in proportion to those weights. Throws
    // std::out_of_range for indices outside the weights and std::invalid_argument when
    // the range has no weight.
    std::size_t operator()(std::size_t start, std::size_t end) const;
};

// Registers Random and WeightedRandomGenerator into the current scope.
void exportRandom();

}  // namespace vd
