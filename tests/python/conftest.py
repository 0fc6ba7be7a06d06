import pytest

from vardo.log import Log


@pytest.fixture
def log_lines(tmp_path, monkeypatch):
    """Logging reconfigured into a scratch folder; returns a reader of the records
    written so far, as "LEVEL|message" lines."""
    (tmp_path / "log.conf").write_text(
        "log4cplus.logger.main=INFO, file\n"
        "log4cplus.appender.file=log4cplus::FileAppender\n"
        "log4cplus.appender.file.File=out.log\n"
        "log4cplus.appender.file.ImmediateFlush=true\n"
        "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.file.layout.ConversionPattern=%p|%m%n\n"
    )
    monkeypatch.chdir(tmp_path)
    Log.initialize()
    out = tmp_path / "out.log"
    yield lambda: out.read_text().splitlines() if out.exists() else []
    Log.shutdown()
