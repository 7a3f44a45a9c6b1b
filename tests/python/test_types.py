"""The module's type hints, checked by Debian's mypy: complete on every function of the package
(the browser view aside), and telling a caller's mistakes apart from right uses."""

import os
import subprocess

import kodrun_voka

PACKAGE_DIRECTORY = os.path.dirname(os.path.dirname(os.path.abspath(kodrun_voka.__file__)))


def mypy(tmp_path, *arguments):
    run = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
                          "--no-error-summary", "--hide-error-context", *arguments],
                         capture_output=True, text=True, cwd=tmp_path,
                         env=dict(os.environ, MYPYPATH=PACKAGE_DIRECTORY))
    return run.returncode, run.stdout


def test_every_function_of_the_package_is_typed_and_checks(tmp_path):
    status, said = mypy(tmp_path, "--disallow-untyped-defs", "--disallow-incomplete-defs", "--exclude", "/view/",
                        "-p", "kodrun_voka")
    assert (status, said) == (0, "")


def test_a_caller_s_mistakes_are_caught_and_right_uses_pass(tmp_path):
    (tmp_path / "user.py").write_text(
        "import kodrun_voka\n"
        "with kodrun_voka.open('sim:/tmp/box', wait=0.5) as box:\n"
        "    counts: tuple[int, int] = box.read()\n"
        "    box.relays = 0b0101\n"
        "    rec: kodrun_voka.Recording = box.record(rate=1000, count=10, trigger='input0>512')\n"
        "    volts = rec.input0_volts.mean() + rec.missed\n"
        "    for chunk in box.stream(rate=100, chunk=10):\n"
        "        chunk.save('x.csv', format='tsv', volts=True)\n"
        "rec = kodrun_voka.load('x.csv')\n"
        "box.relays = 'A'\n"
        "box.record(rate='fast', count=1)\n"
        "missed: str = rec.missed\n")
    status, said = mypy(tmp_path, "user.py")
    lines = said.splitlines()
    assert status == 1
    assert [line.split(":")[1] for line in lines] == ["10", "11", "12"], said


def test_every_public_class_method_and_function_says_what_it_does():
    import inspect
    undocumented = []
    for name in kodrun_voka.__all__:
        value = getattr(kodrun_voka, name)
        if not (inspect.isclass(value) or inspect.isfunction(value)):
            continue
        if not inspect.getdoc(value):
            undocumented.append(name)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                public = not member.startswith("_") or member == "__init__"
                if public and (inspect.isfunction(attribute) or isinstance(attribute, property)) \
                        and not attribute.__doc__:
                    undocumented.append("%s.%s" % (name, member))
    assert undocumented == []
