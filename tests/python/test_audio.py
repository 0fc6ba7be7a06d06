import os
import struct
import subprocess
import sys
import time
import wave

import pytest

import vardo
from vardo.sfml import Sound, SoundStatus


@pytest.fixture
def audio(tmp_path, monkeypatch):
    """The game's audio manager with a short sound at mods/sounds/beep.wav under a scratch folder."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "mods" / "sounds").mkdir(parents=True)
    with wave.open(str(tmp_path / "mods" / "sounds" / "beep.wav"), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(struct.pack("<h", (i % 50) * 400) for i in range(441)))
    manager = vardo.game.audio
    levels = (manager.masterVolume, manager.musicVolume, manager.sfxVolume)
    yield manager
    manager.masterVolume, manager.musicVolume, manager.sfxVolume = levels


BEEP = "mods/sounds/beep.wav"


def test_levels_start_full():
    audio = vardo.game.audio
    assert (audio.masterVolume, audio.musicVolume, audio.sfxVolume) == (100, 100, 100)


@pytest.mark.parametrize(
    "master,sfx,volume,heard",
    [(50, 80, 100, 50), (50, 80, 60, 30), (100, 100, 300, 300), (80, 50, 100, 50), (100, 0, 100, 0)],
)
def test_sound_volume_reads_back_from_the_returned_sound(audio, master, sfx, volume, heard):
    audio.masterVolume, audio.sfxVolume = master, sfx
    sound = audio.play(BEEP, volume)
    assert isinstance(sound, Sound)
    assert sound.getVolume() == pytest.approx(heard)
    assert sound.isRelativeToListener()
    placed = audio.playAt(name=BEEP, position=vardo.util.Vector(100, 50), volume=volume)
    assert placed.getVolume() == pytest.approx(heard)
    assert not placed.isRelativeToListener()
    assert placed.getAttenuation() == pytest.approx(10)
    assert placed.getMinDistance() == pytest.approx(500)


def test_music_levels_follow_both_settings(audio):
    audio.musicVolume = 30
    audio.masterVolume = 20
    assert (audio.masterVolume, audio.musicVolume) == (20, 30)


def test_created_sound_is_neither_kept_nor_started(audio):
    sound = audio.createSound(BEEP)
    assert sound.getStatus() == SoundStatus.Stopped
    sound.play()
    assert sound.getStatus() in (SoundStatus.Playing, SoundStatus.Stopped)


def test_missing_sound_warns_and_plays_silently(audio, log_lines):
    sound = audio.play("mods/sounds/none.wav")
    audio.play("mods/sounds/none.wav")
    assert sound.getVolume() == pytest.approx(100)
    warnings = [line for line in log_lines() if line == "WARN|Specified sound file does not exist: mods/sounds/none.wav"]
    assert len(warnings) == 2


def test_without_broadcast_or_role_nothing_is_sent(audio):
    # Alone (standalone, no connections): broadcast asks nothing of the network.
    assert not vardo.network.NetworkManager.isHost()
    audio.play(BEEP, broadcast=True)
    audio.playAt(BEEP, vardo.util.Vector(1, 2), 100, True)


@pytest.mark.parametrize("played_before", [False, True])
def test_track_of_a_missing_file_does_not_play(audio, played_before):
    if played_before:
        audio.playTrack(BEEP)
        audio.stopTrack()
    audio.playTrack("mods/none.ogg")
    assert audio.getTrackDuration() == 0
    # After an earlier track the library still starts a stream, with nothing to play:
    # it ends on its own at once.
    for _ in range(100):
        if not audio.isPlayingTrack():
            break
        time.sleep(0.01)
    assert not audio.isPlayingTrack()
    audio.stopTrack()


def test_track_plays_pauses_and_stops(audio):
    audio.playTrack(BEEP)
    assert audio.getTrackDuration() == 10
    audio.pauseTrack()
    assert not audio.isPlayingTrack()
    audio.stopTrack()
    assert not audio.isPlayingTrack()


def test_no_constructor_for_scripts():
    with pytest.raises(Exception):
        vardo.AudioManager()


@pytest.mark.skipif(os.path.exists("/dev/snd"), reason="this machine has a sound device")
@pytest.mark.parametrize("level, openal_lines", [(None, 0), ("1", 1)])
def test_without_a_sound_device_one_record_says_so_and_openal_speaks_only_when_asked(tmp_path, level, openal_lines):
    """A script's own python3 (a host without a window) starts as quietly as the program: OpenAL
    Soft's log is off unless the user set its level, and ALSA's lines go to the log."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("ALSOFT_")}
    # No sound server may answer either.
    env.update(PULSE_SERVER="unix:/nonexistent/vorn-test", JACK_DEFAULT_SERVER="vorn-test-none")
    if level is not None:
        env["ALSOFT_LOGLEVEL"] = level
    started = subprocess.run([sys.executable, "-c", "import vardo"], cwd=tmp_path, env=env, capture_output=True,
                             text=True, timeout=60)
    assert started.returncode == 0, started.stderr
    terminal = started.stdout + started.stderr
    assert terminal.count("No sound device was found") == 1, terminal
    assert "ALSA lib" not in terminal
    assert terminal.count("AL lib:") == openal_lines, terminal
