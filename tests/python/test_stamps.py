import pytest

from vardo.graphic import TextureCache
from vardo.util import TileVector
from vardo.worldgen import BoolStamp, ColorStamp

from images import write_png

RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
CLEAR = (0, 0, 0, 0)


def packed(r, g, b, a):
    return r + 256 * g + 65536 * b + 16777216 * a


@pytest.fixture
def image(tmp_path, monkeypatch):
    """Writes a PNG under mods/ of a scratch working folder; returns its path."""
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()

    def make(name, rows):
        write_png(tmp_path / "mods" / "stamps" / f"{name}.png", rows)
        return f"mods/stamps/{name}.png"

    yield make
    TextureCache.instance().clean()


def test_a_mask_stretches_and_mirrors(image):
    # Left column opaque, right column clear.
    stamp = BoolStamp(imagePath=image("half", [[RED, CLEAR], [RED, CLEAR]]), allowFlipX=True, allowFlipY=False)
    size = TileVector(4, 4)
    for y in range(4):
        assert [stamp.get(x, y, size, False, False) for x in range(4)] == [True, True, False, False]
        assert [stamp.get(x=x, y=y, size=size, flipX=True, flipY=False) for x in range(4)] == [
            False, False, True, True]
    assert (stamp.canFlipX(), stamp.canFlipY()) == (True, False)


def test_a_smaller_target_skips_pixels(image):
    stamp = BoolStamp(image("bars", [[RED, CLEAR, CLEAR, RED]]), False, False)
    assert [stamp.get(x, 0, TileVector(2, 1), False, False) for x in range(2)] == [True, False]
    # Mirrored, the target's columns read stamp columns 2 and 0.
    assert [stamp.get(x, 0, TileVector(2, 1), True, False) for x in range(2)] == [False, True]


def test_any_alpha_sets_the_bit_and_colours_keep_clear_pixels(image):
    path = image("faint", [[(9, 9, 9, 1), (255, 255, 255, 0)]])
    mask = BoolStamp(path, False, False)
    assert [mask.get(x, 0, TileVector(2, 1), False, False) for x in range(2)] == [True, False]
    colors = ColorStamp(path, False, False)
    assert colors.get(1, 0, TileVector(2, 1), False, False) == 16777215
    assert colors.has(16777215) and colors.has(packed(9, 9, 9, 1))


def test_colours_at_their_own_size_mirror_about_both_axes(image):
    rows = [[RED, GREEN, BLUE], [CLEAR, (1, 2, 3, 4), (5, 6, 7, 8)]]
    stamp = ColorStamp(imagePath=image("grid", rows), allowFlipX=False, allowFlipY=True)
    size = stamp.getSize()
    assert (size.x, size.y) == (3, 2)
    for x in range(3):
        for y in range(2):
            assert stamp.get(x, y, size, True, True) == packed(*rows[1 - y][2 - x])
            assert stamp.getSimple(x=x, y=y, flipX=True) == packed(*rows[y][2 - x])
            assert stamp.getSimple(x, y, False) == packed(*rows[y][x])
    assert packed(*RED) == 4278190335 and (stamp.canFlipX(), stamp.canFlipY()) == (False, True)


def test_the_positions_of_a_colour(image):
    path = image("dots", [[RED, GREEN, RED]])
    stamp = ColorStamp(path, False, False)
    assert [(p.x, p.y) for p in stamp.getColor(color=4278190335)] == [(0, 0), (2, 0)]
    assert not stamp.has(color=packed(*BLUE))
    with pytest.raises(KeyError, match=str(packed(*BLUE))):
        stamp.getColor(packed(*BLUE))
    assert stamp.image == path


def test_the_forced_flip_is_only_a_flag(image):
    stamp = ColorStamp(image("pair", [[RED, GREEN]]), True, True)
    assert stamp.forceFlipX() is False
    stamp.setForceFlipX(flipX=True)
    assert stamp.forceFlipX() is True
    assert stamp.getSimple(0, 0, False) == packed(*RED)
    assert stamp.get(0, 0, TileVector(2, 1), False, False) == packed(*RED)
    with pytest.raises(TypeError):
        stamp.colour = 3
    with pytest.raises(TypeError):
        BoolStamp(image("one", [[RED]]), False, False).colour = 3


@pytest.mark.parametrize("x, y, size, error", [
    (1, 0, TileVector(2, 1), None),
    (2, 0, TileVector(2, 1), IndexError),
    (0, 0, TileVector(2, 2), None),
    (0, 2, TileVector(2, 2), IndexError),
    (0, 0, TileVector(1, 1), None),
    (0, 0, TileVector(0, 1), ValueError),
    (0, 0, TileVector(1, 0), ValueError),
    (0, 0, TileVector(-1, 1), ValueError),
])
def test_positions_outside_the_target_are_refused(image, x, y, size, error):
    path = image("two", [[RED, GREEN]])
    for stamp in (BoolStamp(path, False, False), ColorStamp(path, False, False)):
        if error is None:
            stamp.get(x, y, size, True, True)
        else:
            with pytest.raises(error):
                stamp.get(x, y, size, False, False)


@pytest.mark.parametrize("x, y, error", [(1, 1, None), (2, 0, IndexError), (0, 2, IndexError)])
def test_simple_reads_stay_inside_the_stamp(image, x, y, error):
    stamp = ColorStamp(image("square", [[RED, GREEN], [BLUE, CLEAR]]), False, False)
    if error is None:
        assert stamp.getSimple(x, y, True) == packed(*BLUE)
    else:
        with pytest.raises(error):
            stamp.getSimple(x, y, True)


def test_images_outside_the_packages_or_missing_are_refused(image):
    with pytest.raises(ValueError):
        BoolStamp("mods/../secret.png", False, False)
    with pytest.raises(ValueError):
        ColorStamp("/etc/passwd", False, False)
    with pytest.raises(RuntimeError):
        ColorStamp("mods/stamps/missing.png", False, False)
    broken = image("broken", [[RED]])
    with open(broken, "wb") as out:
        out.write(b"not an image")
    TextureCache.instance().clean()
    for kind in (BoolStamp, ColorStamp):
        with pytest.raises(ValueError, match="image with pixels"):
            kind(broken, False, False)
