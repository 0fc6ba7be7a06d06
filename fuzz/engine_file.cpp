// A saved world's own files: the first byte chooses the file of a world the engine saved
// ("info", "content" or "data"), the rest replaces its bytes; then the world is loaded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "FuzzSupport.h"
#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/world/World.h"

using namespace vd;
namespace fs = boost::filesystem;

namespace {

const fs::path FOLDER = "worlds/Fuzzed";
const char* const FILES[] = {"info", "content", "data"};
std::vector<std::string> s_saved;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const char* data, std::size_t size)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(true);
    boost::shared_ptr<GameManager> game = GameManager::get();
    // Only a host saves a world: without it "data" would be empty and its reader fuzzed
    // from nothing.
    std::shared_ptr<NetworkManager> network = game->getNetworkManager();
    network->setupPassthrough();
    network->getServer()->setLocalLink([](const NetworkId&, std::uint8_t, DataStream&) {});
    boost::shared_ptr<World> world = World::create(game, "Fuzzed", TileVector(256, 64));
    world->save(false);
    game->getFileManager()->flush();
    game->getFileManager()->update();
    // The menu writes these two beside what the world saves.
    fs::create_directories(world->path);
    DataStream info;
    info.writeString(world->name);
    info.writeUint32(world->uid);
    File::save(world->path / "info", info);
    DataStream content;
    game->getContentStash()->write(content);
    File::save(world->path / "content", content);
    World::reset();
    for (const char* name : FILES) {
        s_saved.push_back(readAll(FOLDER / name));
        if (s_saved.back().empty()) {
            std::fprintf(stderr, "engine_file: the saved world has no \"%s\" file\n", name);
            std::abort();
        }
    }
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    for (std::size_t i = 0; i < s_saved.size(); ++i) {
        seeds.push_back(std::string(1, static_cast<char>(i)) + s_saved[i]);
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t file = data[0] % std::size(FILES);
    writeAll(FOLDER / FILES[file], reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        World::load(GameManager::get(), FOLDER);
    } catch (const std::exception&) {
        // Refused with a record, as the menu takes it.
    }
    if (World::get()) {
        World::reset();
    }
    writeAll(FOLDER / FILES[file], s_saved[file].data(), s_saved[file].size());
    return 0;
}
