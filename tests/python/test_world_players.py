"""The world's moves, region requests and realm records as a modder's script uses them."""
import os
import sys

import pytest

import vardo
from vardo.io import DataStream
from vardo.util import PixelVector, TileVector, Vector
from vardo.world import World
from vardo.world.realm import Realm, RealmInfo, RealmInfoList, RealmSize



def test_moves_by_realm_and_by_uid(world):
    game = vardo.game
    depths = Realm.create(game=game, uid=2, name="Depths", realmSize=RealmSize(PixelVector(4096, 4096)),
                          time=world.time, groundLevel=0)
    rock = game.entity.create(game.content.get("dirt"))
    world.move(entity=rock, realm=depths, layer=5)
    world.move(rock, depths, 0)
    assert rock.layer == 5
    world.move(entity=rock, realmUid=1, layer=6)
    assert rock.layer == 6
    with pytest.raises(KeyError):
        world.move(rock, 0, 6)

    player = vardo.Player()
    player.entity = game.entity.create(game.content.get("dirt"))
    world.move(player=player, realm=depths)
    world.move(player, world.realm)
    assert len(depths.players) == 0 and len(world.realm.players) == 1


def test_region_requests_answer_scripts(world):
    answered = []
    world.requestRegion(realm=world.realm, position=Vector(10, 10), callback=lambda: answered.append(1))
    assert answered == [1]
    # Outside the realm: refused with a record, never an assertion.
    world.requestRegion(world.realm, Vector(10, -100), lambda: answered.append(2))
    assert answered == [1]


def test_records_of_the_live_realms(world):
    world.realm.startArea.left = 40
    stream = DataStream()
    RealmInfo.pack(realm=world.realm, stream=stream)
    info = RealmInfo()
    info.unpack(stream)
    assert (info.name, info.uid, info.size.x, info.size.y) == ("Meadow", 1, 8192, 4096)
    assert info.startArea.left == 32
    infos = RealmInfoList()
    infos.append(info)
    assert infos[0].name == "Meadow"
