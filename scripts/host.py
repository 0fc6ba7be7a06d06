"""Hosts a world of the core package without a window: a host of its own, for players who
join it over UDP. Run it from a run folder (the program's is build/run):

    cd build/run
    PYTHONPATH=../python /usr/bin/python3 ../../scripts/host.py Sample --port 24641 --password secret

A world saved under worlds/<name> before is loaded, otherwise a new one is made. Ctrl-C or
SIGTERM stops the host, and the world saves itself first."""

import argparse
import os
import sys

# The packages, found where the program finds them.
sys.path.insert(0, "mods")

import vardo  # noqa: E402
from vardo.world import World  # noqa: E402

from core import host, session  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description="Hosts a world of the core package without a window.")
    parser.add_argument("world", help="the world's name: 1 to 32 letters, digits, spaces, '-' or '_'")
    parser.add_argument("--port", default=session.DEFAULT_PORT, help="the UDP port to listen on (0: any free one)")
    parser.add_argument("--password", default="", help="what joining players must give (none by default)")
    parser.add_argument("--judging-ms", type=float, default=None,
                        help="milliseconds of each 15 ms step the host may spend on its players' input (4 by default)")
    arguments = parser.parse_args()
    try:
        name = session.check_name("world", arguments.world)
        # The menu's check refuses 0; here it asks the system for a free port.
        port = 0 if str(arguments.port) == "0" else session.check_port(arguments.port)
    except session.SessionError as error:
        parser.error(str(error))

    game = vardo.game
    if arguments.judging_ms is not None:
        try:
            game.state.judgingTime = arguments.judging_ms
        except ValueError as error:
            parser.error(str(error))
    if not game.network.setupServer(port, arguments.password):
        sys.exit(f"Could not listen on UDP port {port}")
    host.begin_session(name)
    folder = session.world_folder(name)
    saved = os.path.exists(os.path.join(folder, "info"))
    if saved:
        World.load(game, folder)
    else:
        host.expect_new_world(name)
        try:
            World.create(game, name, session.WORLD_SIZE)
        finally:
            host.forget_new_world(name)
    kind = "saved" if saved else "new"
    vardo.log.Log.info(f"Hosting the {kind} world {name} on UDP port {game.network.getServer().getPort()}")
    vardo.run()


if __name__ == "__main__":
    main()
