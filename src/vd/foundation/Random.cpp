/*
 * Draws random values from one generator shared by the whole process, saves and restores its
 * state, and picks indexes in proportion to weights. Since the draws advance the same engine, the
 * results of a seeded run depend on the order of all calls, scripts included.
 * WeightedRandomGenerator keeps running totals of its weights and looks up the first total above a
 * drawn target. The functions near the end adapt this to Python, turning failed lookups and reads
 * into script errors.
 */
#include "vd/foundation/Random.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/python.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Inclusive; the int and the unsigned distribution give the same draws over one range,
// so this serves sums of weights beyond the int range too.
std::uint32_t drawBetween(std::uint32_t low, std::uint32_t high)
{
    if (low == high) {
        return low;
    }
    if (high < low) {
        std::swap(low, high);
    }
    return boost::random::uniform_int_distribution<std::uint32_t>(low, high)(Random::generator());
}

}  // namespace

// Built at first use with a fixed seed, so each run repeats the same sequence until seed or
// setState is called.
boost::random::mt19937& Random::generator()
{
    // The default seed of mt19937 is 5489.
    static boost::random::mt19937 engine;
    return engine;
}

// Both ends are included: 5 draws from 0 to 5 and -3 from -3 to 0. Zero returns without advancing
// the generator.
int Random::get(int n)
{
    if (n == 0) {
        return 0;
    }
    return n > 0 ? boost::random::uniform_int_distribution<int>(0, n)(generator())
                 : boost::random::uniform_int_distribution<int>(n, 0)(generator());
}

int Random::get(int a, int b)
{
    if (a == b) {
        return a;
    }
    return boost::random::uniform_int_distribution<int>(std::min(a, b), std::max(a, b))(generator());
}

float Random::get(double a, double b)
{
    if (a == b) {
        return static_cast<float>(a);
    }
    return static_cast<float>(
        boost::random::uniform_real_distribution<double>(std::min(a, b), std::max(a, b))(generator()));
}

bool Random::getBool()
{
    return get(0, 1) == 1;
}

// The double lies in [0, 1), but rounding to float can reach 1: a 32-bit draw of 4294967295 gives
// about 0.99999999977, which becomes 1.0f.
float Random::getFloat()
{
    return static_cast<float>(boost::random::uniform_real_distribution<double>(0.0, 1.0)(generator()));
}

void Random::seed(std::uint32_t value)
{
    generator().seed(value);
}

std::string Random::getState()
{
    std::ostringstream out;
    out << generator();
    return out.str();
}

// The text is checked before the generator is touched, so false means the old state still holds.
// Anything after the last word is ignored.
bool Random::setState(const std::string& text)
{
    // 624 words, not all zero: a state of nothing but zeros would draw zeros for ever.
    std::istringstream words(text);
    bool anyNonZero = false;
    for (std::size_t i = 0; i < boost::random::mt19937::state_size; ++i) {
        std::uint32_t word = 0;
        if (!(words >> word)) {
            return false;
        }
        anyNonZero = anyNonZero || word != 0;
    }
    if (!anyNonZero) {
        return false;
    }
    // The words are checked above; the engine's own reader then takes them. It reports
    // failure at the end of the text even when it read every word.
    std::istringstream in(text);
    in >> generator();
    return true;
}

void Random::write(DataStream& stream)
{
    stream.writeString(getState());
}

bool Random::read(DataStream& stream)
{
    std::string text = stream.readString();
    if (!stream.good() || !setState(text)) {
        VD_ERROR("Random generator state could not be read; the generator keeps its state");
        return false;
    }
    return true;
}

// Weights 2, 0, 3 become totals 2, 2, 5. The weights must sum to less than 2^32, or the totals
// wrap and no longer rise.
void WeightedRandomGenerator::setWeights(const std::vector<std::uint32_t>& weights)
{
    totals.assign(weights.size(), 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        sum += weights[i];
        totals[i] = sum;
    }
}

// With totals 2, 2, 5, targets 0 and 1 find index 0 and targets 2 to 4 find index 2; index 1, of
// weight 0, is never found because its total equals the one before.
std::optional<std::size_t> WeightedRandomGenerator::tryFindIndex(std::uint32_t target) const
{
    for (std::size_t i = 0; i < totals.size(); ++i) {
        if (target < totals[i]) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t WeightedRandomGenerator::findIndex(std::uint32_t target) const
{
    std::optional<std::size_t> index = tryFindIndex(target);
    ENGINE_ASSERT(index, "Unexpectedly could not find a valid total (" << (totals.empty() ? 0u : totals.back())
                                                                        << ") for target (" << target << ").");
    return *index;
}

std::size_t WeightedRandomGenerator::operator()() const
{
    ENGINE_ASSERT(hasWeights(), "WeightedRandomGenerator has no weights to draw from.");
    std::uint32_t total = totals.back();
    // A total of 0 draws from [-1, 0]; no total exceeds that, and findIndex reports it.
    std::uint32_t target = total == 0 ? static_cast<std::uint32_t>(Random::get(-1)) : drawBetween(0, total - 1);
    return findIndex(target);
}

// Both ends are included. With totals 2, 2, 5, 9, start 1 and end 2 draw a target from 2 to 4,
// which finds index 2.
std::size_t WeightedRandomGenerator::operator()(std::size_t start, std::size_t end) const
{
    if (end >= totals.size() || start > end) {
        VD_INFO("start: " << start << "  end: " << end);
        throw std::out_of_range("Invalid index provided WeightedRandomGenerator.");
    }
    std::uint32_t low = start == 0 ? 0 : totals[start - 1];
    // Without this check a range of zero weights, such as totals 2, 2 with start and end 1, would
    // draw between 2 and 1, which drawBetween swaps, and could answer index 0, outside the range.
    if (totals[end] == low) {
        throw std::invalid_argument("WeightedRandomGenerator range has no weight.");
    }
    std::optional<std::size_t> index = tryFindIndex(drawBetween(low, totals[end] - 1));
    // Totals that wrapped at 2^32 can leave a target that none of them exceeds.
    if (!index) {
        throw std::invalid_argument("WeightedRandomGenerator weights overflow.");
    }
    return *index;
}

// ---- script binding ----

namespace {

// Three items draw an index from 0 to 2; a single item is returned without a draw.
bp::object getElement(bp::list items)
{
    bp::ssize_t length = bp::len(items);
    if (length == 1) {
        return items[0];
    }
    // An empty list draws -1 or 0, and the lookup raises the index error.
    return items[Random::get(static_cast<int>(std::min<bp::ssize_t>(length - 1, INT32_MAX)))];
}

int getInt(int n)
{
    return Random::get(n);
}

int getIntPair(int a, int b)
{
    return Random::get(a, b);
}

float getRealPair(double a, double b)
{
    detail::requireFinite(a, "bound");
    detail::requireFinite(b, "bound");
    // Two finite bounds can still have an infinite difference, as -1e308 and 1e308 do in a double.
    detail::requireFinite(b - a, "range");
    return Random::get(a, b);
}

void setWeightsFromList(WeightedRandomGenerator& picker, bp::object weights)
{
    // Sums stay stored up to an element that is not a non-negative integer.
    picker.totals.assign(static_cast<std::size_t>(bp::len(weights)), 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < picker.totals.size(); ++i) {
        // After a bad element the later totals stay 0: [2, 3, "x", 4] leaves 2, 5, 0, 0, which
        // pick refuses to draw from.
        sum += bp::extract<std::uint32_t>(weights[i])();
        picker.totals[i] = sum;
    }
}

std::size_t findIndex(const WeightedRandomGenerator& picker, std::uint32_t target)
{
    std::optional<std::size_t> index = picker.tryFindIndex(target);
    if (!index) {
        raiseScriptError(PyExc_ValueError, "no total exceeds the target " + std::to_string(target));
    }
    return *index;
}

// The check comes first so that a script gets a ValueError rather than the engine's assertion.
std::size_t pick(const WeightedRandomGenerator& picker)
{
    if (!picker.hasWeights() || picker.totals.back() == 0) {
        raiseScriptError(PyExc_ValueError, "WeightedRandomGenerator has no weight to draw from");
    }
    return picker();
}

void readState(DataStream& stream)
{
    if (!Random::read(stream)) {
        raiseScriptError(PyExc_ValueError, "the stream holds no random generator state");
    }
}

std::size_t pickBetween(const WeightedRandomGenerator& picker, std::uint32_t start, std::uint32_t end)
{
    return picker(start, end);
}

}  // namespace

// Boost.Python tries overloads in the reverse of registration order: get(1, 2.5) fails the integer
// forms and reaches the real pair.
void exportRandom()
{
    bp::class_<Random, boost::noncopyable>("Random", bp::no_init)
        .def("get", &getElement)
        .def("get", &getRealPair)
        // Registered after the real pair so two integers are tried as integers first.
        .def("get", &getIntPair)
        .def("get", &getInt)
        .staticmethod("get")
        .def("getBool", &Random::getBool)
        .staticmethod("getBool")
        .def("getFloat", &Random::getFloat)
        .staticmethod("getFloat")
        .def("seed", &Random::seed)
        .staticmethod("seed")
        .def("write", &Random::write)
        .staticmethod("write")
        .def("read", &readState)
        .staticmethod("read");

    // The vector form of setWeights is registered last, hence tried first; the other form takes
    // any object and would otherwise hide it.
    bp::class_<WeightedRandomGenerator>("WeightedRandomGenerator", bp::init<>())
        .def("setWeights", &setWeightsFromList)
        .def("setWeights", &WeightedRandomGenerator::setWeights)
        .def("hasWeights", &WeightedRandomGenerator::hasWeights)
        .def("findIndex", &findIndex)
        .def("__call__", &pick)
        .def("__call__", &pickBetween)
        .add_property("totals", bp::make_getter(&WeightedRandomGenerator::totals, bp::return_internal_reference<>()));
}

}  // namespace vd
