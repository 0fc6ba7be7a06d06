// Saving and loading 100 engine files of 64 KiB through the file manager's threads.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/filesystem.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"

namespace fs = boost::filesystem;

namespace {

constexpr int FILES = 100;
constexpr std::uint32_t FILE_SIZE = 64 * 1024;

struct Folder {
    Folder() : path(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path file(int i) const { return path / ("region" + std::to_string(i)); }
    fs::path path;
};

vd::DataStream payload()
{
    vd::DataStream s;
    for (std::uint32_t i = 0; i < FILE_SIZE / 4; ++i) {
        s.writeUint32(i * 2654435761u);
    }
    return s;
}

void BM_FileManagerSave(benchmark::State& state)
{
    Folder folder;
    vd::FileManager manager;
    const vd::DataStream data = payload();
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            manager.asyncWrite(folder.file(i), data);
        }
        manager.flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
}
BENCHMARK(BM_FileManagerSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileManagerLoad(benchmark::State& state)
{
    Folder folder;
    const vd::DataStream data = payload();
    for (int i = 0; i < FILES; ++i) {
        vd::File::save(folder.file(i), data);
    }
    vd::FileManager manager;
    std::uint64_t loaded = 0;
    auto count = [&loaded](const fs::path&, vd::DataStream& s) { loaded += s.size(); };
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            manager.asyncRead(folder.file(i), count, true);
        }
        manager.flush();
        manager.update();
    }
    if (loaded != std::uint64_t(state.iterations()) * FILES * FILE_SIZE) {
        state.SkipWithError("missing data");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
}
BENCHMARK(BM_FileManagerLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
