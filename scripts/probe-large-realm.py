"""Measures a headless host of one large realm: the core package's generator fills a realm
of 8448 x 2400 tiles (33 regions, both tile layers), then it prints the process's resident
size and the time of a save and a load of every region, against the same bytes' raw work:
LZ4 of the payloads, one write with fsync, one read, and decompression.

    PYTHONPATH=build/python /usr/bin/python3 scripts/probe-large-realm.py [--width 8448] [--height 2400]

It works in a scratch folder of its own, which it removes."""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time


def resident_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait(condition, game, limit=600.0):
    start = time.perf_counter()
    while not condition():
        game.file.update()
        if time.perf_counter() - start > limit:
            sys.exit("gave up waiting for the file manager")
        time.sleep(0.0005)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--width", type=int, default=8448)
    parser.add_argument("--height", type=int, default=2400)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()

    source = pathlib.Path(__file__).resolve().parents[1]
    folder = pathlib.Path(tempfile.mkdtemp(prefix="vorn-probe-"))
    (folder / "mods").mkdir()
    (folder / "mods" / "core").symlink_to(source / "mods" / "core")
    os.chdir(folder)
    sys.path.insert(0, "mods")
    try:
        run(arguments)
    finally:
        os.chdir("/")
        shutil.rmtree(folder, ignore_errors=True)


def run(arguments):
    import vardo
    from vardo.io import DataStream, File
    from vardo.util import TileVector
    from vardo.world import World
    from vardo.world.realm import Layer, TerrainMap

    game = vardo.game
    game.network.setupPassthrough()
    before = resident_mb()
    world = World.create(game=game, name="Large", size=TileVector(arguments.width, arguments.height))
    from core import generator
    started = time.perf_counter()
    generator.generate(world.realm)
    generated = time.perf_counter() - started
    realm = world.realm
    loader = realm.loader
    # Each region is a full-height column.
    regions = realm.size.regionWidth
    layers = [realm.layers[Layer.Wall], realm.layers[Layer.Ground]]
    print(f"realm {arguments.width} x {arguments.height}: {regions} regions, "
          f"{len(layers[1].tiles)} segments per layer, generated in {generated:.1f} s")
    print(f"resident: {resident_mb():.0f} MB (before the world: {before:.0f} MB)")

    saves, loads = [], []
    for _ in range(arguments.rounds):
        for layer in layers:
            layer.fullDirty()
        started = time.perf_counter()
        loader.saveRegions(asynchronous=False)
        saves.append(time.perf_counter() - started)
        for region in range(regions):
            loader.unloadRegion(region)
        # The unloads' writes finish; the tiles leave memory as a released region's do.
        settle = time.perf_counter() + 2.0
        while time.perf_counter() < settle:
            game.file.update()
            time.sleep(0.01)
        for layer in layers:
            layer.tiles = TerrainMap()
        started = time.perf_counter()
        for region in range(regions):
            loader.updateRegion(region, None)
        wait(lambda: len(loader.getLoadedRegions()) == regions, game)
        loads.append(time.perf_counter() - started)
    print(f"resident after loading: {resident_mb():.0f} MB")

    # The anchor: the same files' bytes.
    files = sorted(pathlib.Path("worlds/Large").rglob("*.region"))
    raw = [path.read_bytes() for path in files]
    payloads = []
    for path in files:
        stream = DataStream()
        File.load(str(path), stream)
        stream.decompress()
        payloads.append(stream)
    plain = []
    for stream in payloads:
        copy = DataStream()
        copy.append(stream)
        plain.append(copy)
    anchors = []
    for _ in range(arguments.rounds):
        started = time.perf_counter()
        packed = []
        for stream in plain:
            copy = DataStream()
            copy.append(stream)
            copy.compress()
            packed.append(copy)
        everything = b"".join(raw)
        target = os.open("anchor", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(target, everything)
        os.fsync(target)
        os.close(target)
        with open("anchor", "rb") as back:
            back.read()
        for stream in packed:
            stream.decompress()
        anchors.append(time.perf_counter() - started)
    size = sum(len(each) for each in raw)
    save, load, anchor = min(saves), min(loads), min(anchors)
    print(f"files: {len(files)}, {size / 1e6:.1f} MB on disk")
    print(f"save {save * 1000:.0f} ms, load {load * 1000:.0f} ms, anchor {anchor * 1000:.0f} ms")
    print(f"save + load: {(save + load) / anchor:.1f}x the anchor")


if __name__ == "__main__":
    main()
