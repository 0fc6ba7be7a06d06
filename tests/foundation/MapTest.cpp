/*
 * Checks a keyed map with an optional default value, and the ordered and unordered sets, through
 * their public calls. Looking up a missing key yields the default if one is set and otherwise
 * throws a KeyError carrying the key, while element access inserts an entry. The throwing value
 * types share g_failConstruction, which must be false while their maps are built and true only
 * around the accesses under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/python.hpp>

#include "util/Map.h"
#include "util/Set.h"
#include "util/UnorderedSet.h"

namespace bp = boost::python;
using vd::util::KeyError;
using vd::util::Map;
using vd::util::tag_key_info;

namespace {

template <class K, class V>
void expectGetMissingThrowsKey(const K& key)
{
    Map<K, V> map;
    // One entry under K{} makes the map non-empty, so the final size of 1 shows that get()
    // inserted nothing. The key passed in must therefore differ from K{}, as "grass", 513 and -4
    // do.
    map[K{}] = V{};
    try {
        map.get(key);
        FAIL() << "no KeyError";
    } catch (const KeyError& e) {
        // The lookup goes by the tag's exact type and gives null if the key was attached as
        // another type, hence the ASSERT before the dereference.
        const K* carried = boost::get_error_info<tag_key_info<K>>(e);
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(*carried, key);
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    }
    EXPECT_EQ(map.size(), 1u);
}

// The map's own default is made at construction; element access makes the next one.
bool g_failConstruction = false;

struct ThrowsStd {
    ThrowsStd()
    {
        if (g_failConstruction) {
            throw std::runtime_error("no");
        }
    }
};

struct ThrowsOther {
    ThrowsOther()
    {
        if (g_failConstruction) {
            throw 7;
        }
    }
};

}  // namespace

TEST(Map, GetOfMissingKeyCarriesTheKeyInItsType)
{
    expectGetMissingThrowsKey<std::string, int>("grass");
    expectGetMissingThrowsKey<std::uint16_t, std::string>(std::uint16_t{513});
    expectGetMissingThrowsKey<int, double>(-4);
}

TEST(Map, ElementAccessInsertsValueInitialised)
{
    Map<std::string, int> numbers;
    // The new int starts at 0, so adding 3 leaves exactly 3.
    numbers["a"] += 3;
    EXPECT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers.get("a"), 3);

    Map<std::string, bp::object> objects;
    EXPECT_TRUE(objects["x"].is_none());
    EXPECT_TRUE(objects.get("x").is_none());
    EXPECT_EQ(objects.size(), 1u);
}

TEST(Map, GetFallsBackToTheDefaultItself)
{
    Map<int, int> map;
    map.setDefault(9);
    EXPECT_EQ(map.get(1), 9);
    map.get(1) = 10;  // the default, not a new entry
    EXPECT_TRUE(map.empty());
    const auto& constMap = map;
    EXPECT_EQ(constMap.get(2), 10);
    map.clearDefault();
    EXPECT_THROW(map.get(1), KeyError);
}

TEST(Map, OnlyStandardExceptionsInElementAccessBecomeKeyErrors)
{
    Map<std::string, ThrowsStd> failing;
    Map<std::string, ThrowsOther> other;
    g_failConstruction = true;
    try {
        failing["k"];
        FAIL() << "no KeyError";
    } catch (const KeyError& e) {
        EXPECT_EQ(*boost::get_error_info<tag_key_info<std::string>>(e), "k");
    }
    // The entry whose value could not be made must not stay behind.
    EXPECT_TRUE(failing.empty());
    EXPECT_THROW(other["k"], int);
    g_failConstruction = false;
}

TEST(Set, OperationsOnBothKinds)
{
    vd::util::Set<std::string> names;
    vd::util::UnorderedSet<std::uint32_t> ids;
    for (int round = 0; round < 2; ++round) {  // adding twice changes nothing
        names.add("b");
        names.add("a");
        ids.add(4);
    }
    EXPECT_EQ(names.size(), 2u);
    // "b" was added first, so this shows iteration by key order and not by insertion.
    EXPECT_EQ(*names.begin(), "a");
    EXPECT_TRUE(ids.has(4));
    names.remove("missing");
    ids.remove(5);
    names.remove("a");
    EXPECT_FALSE(names.has("a"));
    ids.clear();
    EXPECT_TRUE(ids.empty());
}
