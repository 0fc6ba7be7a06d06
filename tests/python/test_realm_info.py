import pytest

import vardo
from vardo.io import DataStream
from vardo.world.realm import RealmInfo, RealmInfoList


def test_record_round_trip_and_views():
    info = RealmInfo()
    assert (info.name, info.size.x, info.size.y, info.startArea.width) == ("", 0, 0, 0)
    info.name = "Sky"
    info.uid = 2
    info.groundLevel = 40
    info.size.x = 10000  # a view into the record
    info.size.y = 3000
    info.startArea.left = 40

    with pytest.raises(TypeError):
        info.colour = 1

    stream = DataStream()
    stream.writeString(info.name)
    stream.writeUint32(info.uid)
    stream.writePixelVector(info.size)
    stream.writeUint32(info.groundLevel)
    stream.writePixelRect(vardo.util.PixelRect(2, 0, 6, 6))
    back = RealmInfo()
    back.unpack(stream)
    assert (back.name, back.uid, back.groundLevel) == ("Sky", 2, 40)
    assert (back.size.x, back.size.y) == (10000, 3000)
    r = back.startArea
    assert (r.left, r.top, r.width, r.height) == (32, 0, 96, 96)


def test_list_never_finds_a_record():
    infos = RealmInfoList()
    infos.append(RealmInfo())
    infos.extend([RealmInfo(), RealmInfo()])
    assert len(infos) == 3
    taken = infos[0]
    assert taken not in infos
    del infos[1]
    assert len(infos) == 2
    infos[0].name = "first"
    assert [i.name for i in infos] == ["first", ""]
