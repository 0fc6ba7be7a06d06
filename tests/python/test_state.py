import pytest

import vardo


def test_step_counter():
    assert vardo.StateManager.TIMESTEP_TIME == 15
    assert vardo.StateManager.getCurrent() == 0


def test_state_manager_is_not_made_by_scripts():
    with pytest.raises(RuntimeError):
        vardo.StateManager()
