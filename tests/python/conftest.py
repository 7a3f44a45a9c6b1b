"""What the tests of the module and of the plot share."""

import os
import shutil
import signal

import pytest

import kodrun_voka


@pytest.fixture
def without_library(tmp_path):
    """The module installed where the library is not: a copy of the package whose _library.py
    names a library that does not exist, as installation writes it; answers (the directory that
    holds the package, the environment to run it in: KODRUN_VOKA_LIBRARY naming another missing
    file, no loader path that could hold the SONAME)."""
    modules = tmp_path / "modules"
    shutil.copytree(os.path.dirname(kodrun_voka.__file__), modules / "kodrun_voka",
                    ignore=shutil.ignore_patterns("__pycache__", "_library.py"))
    (modules / "kodrun_voka" / "_library.py").write_text('PATH = "%s"\n' % (tmp_path / "lib" / "libkodrun_voka.so.1"))
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    environment["KODRUN_VOKA_LIBRARY"] = str(tmp_path / "build" / "libkodrun_voka.so")
    return modules, environment


@pytest.fixture
def alarm():
    """Installs a SIGALRM handler and a timer; both are undone afterwards."""
    installed = []

    def install(handler, first, every=0.0):
        installed.append(signal.signal(signal.SIGALRM, handler))
        signal.setitimer(signal.ITIMER_REAL, first, every)

    yield install
    signal.setitimer(signal.ITIMER_REAL, 0)
    if installed:
        signal.signal(signal.SIGALRM, installed[0])
