#include <gtest/gtest.h>

#include <string>

#include <boost/make_shared.hpp>

#include "support/TempFolder.h"
#include "vd/characters/Player.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"

namespace {

// The world records follow the play mode in ascending world order, whatever order they
// were made in, so the same character always saves to the same bytes.
TEST(PlayerFileTest, WorldRecordsAreWrittenInAscendingWorldOrder)
{
    vd::test::TempFolder folder;
    auto player = boost::make_shared<vd::Player>();
    player->info.name = "Ann";
    player->info.body = "human";
    player->playMode = vd::Hardcore;
    player->worldUids[300] = 7;
    player->worldUids[2] = 5;
    player->worldUids[9] = 1;
    player->save(1, nullptr, {});

    vd::DataStream saved;
    vd::File::load("characters/Ann.cpf", saved);
    vd::DataStream expected;
    player->info.write(expected);
    expected.writeUint8(vd::Hardcore);
    expected.writeUint32(3);
    for (std::uint32_t value : {2u, 5u, 9u, 1u, 300u, 7u}) {
        expected.writeUint32(value);
    }
    expected.writeUint8(0);  // no script blocks
    EXPECT_EQ(std::string(saved.data(), saved.size()), std::string(expected.data(), expected.size()));
}

}  // namespace
