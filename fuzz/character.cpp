// The character record: read from a peer's message (the first byte 0) or from a
// character file through the player's own loader (any other first byte; the rest is the
// whole file, header included).
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "FuzzSupport.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/File.h"
#include "vd/network/NetworkManager.h"

using namespace vd;

namespace {

const boost::filesystem::path FILE_PATH = "characters/fuzz";

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(true);
    boost::filesystem::create_directories(FILE_PATH.parent_path());
}

std::vector<std::string> fuzzSeeds()
{
    CharacterInfo info;
    info.name = "Ann";
    info.body = "adventurer";
    DataStream record;
    info.write(record);
    File::save(FILE_PATH, record);
    DataStream file;
    File::read(FILE_PATH, file);
    return {std::string(1, '\0') + fuzz::bytesOf(record), std::string(1, '\1') + fuzz::bytesOf(file)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    try {
        if (data[0] == 0) {
            DataStream stream = fuzz::streamOf(data + 1, size - 1);
            CharacterInfo info;
            info.read(stream);
        } else {
            {
                std::ofstream out(FILE_PATH.string(), std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
            }
            boost::shared_ptr<GameManager> game = GameManager::get();
            auto player = boost::make_shared<Player>();
            player->loadInfo(game->getContentStash(), game->getEntityManager(), FILE_PATH);
        }
    } catch (const std::exception&) {
        // Refused, as the callers take it.
    }
    return 0;
}
