import subprocess
import sys

import pytest

import vardo
from vardo.log import Log


@pytest.fixture
def logfile(tmp_path, monkeypatch):
    """Logging reconfigured from a log.conf in a scratch folder, with a file appender."""
    conf = tmp_path / "log.conf"
    conf.write_text(
        "log4cplus.logger.main=INFO, file\n"
        "log4cplus.additivity.main=false\n"
        "log4cplus.appender.file=log4cplus::FileAppender\n"
        "log4cplus.appender.file.File=out.log\n"
        "log4cplus.appender.file.ImmediateFlush=true\n"
        "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.file.layout.ConversionPattern=%p|%F|%L|%m%n\n"
    )
    monkeypatch.chdir(tmp_path)
    Log.initialize()
    out = tmp_path / "out.log"
    yield lambda: out.read_text().splitlines() if out.exists() else []
    Log.shutdown()


def test_records_carry_level_and_script_line(logfile):
    Log.info("hi"); line = __import__("inspect").currentframe().f_lineno
    Log.debug("below the logger level")
    records = logfile()
    assert records[0].split("|")[0] == "INFO"
    assert records[0].endswith(f"|{line}|hi")
    # The logger's level does not filter script records.
    assert records[1].startswith("DEBUG|") and records[1].endswith("below the logger level")


def test_file_name_relative_to_current_folder(tmp_path):
    # The folder is taken at the first script record of a process: use a fresh one.
    (tmp_path / "log.conf").write_text(
        "log4cplus.logger.main=TRACE, file\n"
        "log4cplus.appender.file=log4cplus::FileAppender\n"
        "log4cplus.appender.file.File=out.log\n"
        "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.file.layout.ConversionPattern=%F|%L|%m%n\n"
    )
    here = str(tmp_path)
    cases = [
        (f"{here}/mods/pkg/thing.py", "mods/pkg/thing.py"),
        (f"{here.upper()}/mods/a.py", "mods/a.py"),  # the folder test ignores case
        ("/nowhere/else.py", "/nowhere/else.py"),
        (f"{here}x/sibling.py", f"{here}x/sibling.py"),  # not below the folder
    ]
    program = "import vardo\nfrom vardo.log import Log\nLog.initialize()\n" + "".join(
        f"exec(compile('Log.info(\\'m\\')', {name!r}, 'exec'))\n" for name, _ in cases
    )
    subprocess.run([sys.executable, "-c", program], cwd=tmp_path, check=True)
    records = (tmp_path / "out.log").read_text().splitlines()
    assert records == [f"{expected}|1|m" for _, expected in cases]


def test_shutdown_drops_records(logfile):
    Log.shutdown()
    Log.info("dropped")
    Log.initialize()
    Log.info("kept")
    assert [r.split("|")[-1] for r in logfile()] == ["kept"]


def test_log_cannot_be_instantiated():
    with pytest.raises(Exception):
        Log()


def test_all_levels_exist():
    for name in ("trace", "debug", "info", "warn", "error", "fatal", "initialize", "shutdown"):
        assert callable(getattr(Log, name))
    assert vardo.isRelease is True


def test_folder_without_configuration_logs_to_console_at_info(tmp_path):
    program = (
        "import vardo\nfrom vardo.log import Log\nLog.initialize()\n"
        "Log.info('shown')\nLog.debug('held back')\n"
    )
    run = subprocess.run([sys.executable, "-c", program], cwd=tmp_path, capture_output=True, text=True, check=True)
    assert "log4cplus" not in run.stderr
    assert "shown" in run.stdout
    assert "held back" not in run.stdout
