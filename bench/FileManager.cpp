// Saving and loading 100 engine files of 64 KiB through the file manager's threads against
// plain writes and reads of the same bytes; a multi-file save against one plain write.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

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

// What the engine writes for one file: its header and the payload.
std::string fileBytes(const Folder& folder, const vd::DataStream& data)
{
    const fs::path sample = folder.path / "sample";
    vd::File::save(sample, data);
    vd::DataStream file;
    vd::File::read(sample, file);
    fs::remove(sample);
    return std::string(file.data(), file.size());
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

// The anchor of BM_FileManagerSave: the bytes of the same files, their headers too, each
// written to its own file with open, write, fsync and close on this thread.
void BM_FileManagerSavePlainWrite(benchmark::State& state)
{
    Folder folder;
    const std::string bytes = fileBytes(folder, payload());
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            int fd = ::open(folder.file(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                ::fsync(fd) != 0) {
                state.SkipWithError("write failed");
            }
            ::close(fd);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
}
BENCHMARK(BM_FileManagerSavePlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The anchor of BM_FileManagerLoad: the same files read whole with open, read and close on
// this thread.
void BM_FileManagerLoadPlainRead(benchmark::State& state)
{
    Folder folder;
    const vd::DataStream data = payload();
    for (int i = 0; i < FILES; ++i) {
        vd::File::save(folder.file(i), data);
    }
    const std::size_t size = fs::file_size(folder.file(0));
    std::vector<char> buffer(size);
    std::uint64_t loaded = 0;
    for (auto _ : state) {
        for (int i = 0; i < FILES; ++i) {
            int fd = ::open(folder.file(i).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::read(fd, buffer.data(), size) != static_cast<ssize_t>(size)) {
                state.SkipWithError("read failed");
            }
            ::close(fd);
            loaded += size;
        }
    }
    benchmark::DoNotOptimize(loaded);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * FILES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FILES * FILE_SIZE);
}
BENCHMARK(BM_FileManagerLoadPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The files of a save of 8 regions: per region a wall and a ground tile file of 52 KiB
// (a compressed tile file's size) and small entity and automata files.
constexpr int REGIONS = 8;

struct SaveSet {
    SaveSet()
    {
        for (int region = 0; region < REGIONS; ++region) {
            for (std::uint32_t bytes : {52u * 1024, 52u * 1024, 64u, 16u}) {
                vd::DataStream s;
                for (std::uint32_t i = 0; i < bytes / 4; ++i) {
                    s.writeUint32(i * 2654435761u);
                }
                streams.push_back(std::move(s));
            }
        }
    }
    std::vector<std::pair<fs::path, const vd::DataStream*>> files(const Folder& folder) const
    {
        std::vector<std::pair<fs::path, const vd::DataStream*>> all;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            all.emplace_back(folder.file(static_cast<int>(i)), &streams[i]);
        }
        return all;
    }
    std::vector<vd::DataStream> streams;
};

void BM_SaveAll(benchmark::State& state)
{
    Folder folder;
    const SaveSet set;
    const auto files = set.files(folder);
    for (auto _ : state) {
        vd::File::saveAll(files);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * files.size());
}
BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: every byte those files hold, their headers too, in one write and one fsync.
void BM_SaveAllPlainWrite(benchmark::State& state)
{
    Folder folder;
    const SaveSet set;
    vd::File::saveAll(set.files(folder));
    std::string bytes;
    for (std::size_t i = 0; i < set.streams.size(); ++i) {
        vd::DataStream file;
        vd::File::read(folder.file(static_cast<int>(i)), file);
        bytes.append(file.data(), file.size());
    }
    const fs::path target = folder.path / "plain";
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SaveAllPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
