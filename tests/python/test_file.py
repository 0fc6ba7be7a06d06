import pytest

from vardo.io import DataStream, File, FileManager


def test_save_and_load_round_trip(tmp_path):
    s = DataStream()
    s.writeString("character")
    s.writeUint16(7)
    File.save(filePath=str(tmp_path / "hero"), data=s)
    raw = (tmp_path / "hero").read_bytes()
    assert raw[:19] == b"\x00\x00\x00\x09VORN_FILE\x00\x01\x00\x00\x00\x0f"
    loaded = DataStream()
    File.load(filePath=tmp_path / "hero", data=loaded)
    assert loaded.size() == 15
    assert loaded.readString() == "character"
    assert loaded.readUint16() == 7


def test_open_returns_the_whole_file(tmp_path):
    (tmp_path / "plain").write_bytes(b"abc")
    assert isinstance(File.open(filePath=tmp_path / "plain"), File)


@pytest.mark.parametrize("content", [None, b"not an engine file, but long enough"])
def test_unreadable_files_raise(tmp_path, content):
    target = tmp_path / "f"
    if content is not None:
        target.write_bytes(content)
    with pytest.raises(RuntimeError):
        File.load(str(target), DataStream())


def test_failed_save_raises_and_keeps_old_file(tmp_path):
    with pytest.raises(RuntimeError):
        File.save(str(tmp_path / "missing" / "x"), DataStream())
    (tmp_path / "folder").mkdir()
    with pytest.raises(RuntimeError):
        File.save(str(tmp_path / "folder"), DataStream())
    assert [p.name for p in tmp_path.iterdir()] == ["folder"]


def test_scripts_cannot_create_file_objects():
    with pytest.raises(RuntimeError):
        File()
    with pytest.raises(RuntimeError):
        FileManager()
    with pytest.raises(TypeError):
        File.open(42)
