"""python/README.md as a newcomer meets it: its walk-through runs as written
against the emulators its commands start, its one-line check works, and the
package installs with pip from a finished build."""
import contextlib
import io
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

import zelvo

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "python" / "README.md").read_text(encoding="utf-8")


def blocks(language):
    return re.findall(rf"```{language}\n(.*?)```", README, re.S)


def shell_lines(start):
    return [line for block in blocks("sh") for line in block.splitlines() if start in line]


def stopped(emulator):
    """The emulator's output once it has ended; one still repeating an
    unanswered request is killed, so that the assertions below tell why."""
    emulator.terminate()
    try:
        return emulator.communicate(timeout=10)[0]
    except subprocess.TimeoutExpired:
        emulator.kill()
        return emulator.communicate()[0]


def test_the_walk_through_runs_as_written(tmp_path, monkeypatch):
    emulators = []
    for line in shell_lines("zelvo-emulator"):
        args = shlex.split(line.split("&")[0])[1:]
        emulators.append(subprocess.Popen([os.environ["ZELVO_EMULATOR_PATH"], *args], cwd=ROOT,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
    assert len(emulators) == 2
    try:
        for emulator in emulators:
            assert emulator.stdout.readline().startswith("/dev/")  # the line is open and bound
        monkeypatch.chdir(tmp_path)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            namespace = {}
            for code in blocks("python"):
                exec(compile(code, "README.md", "exec"), namespace)
    finally:
        outputs = [stopped(emulator) for emulator in emulators]
    text = printed.getvalue()
    assert "0 Ошибок нет" in text
    assert "operator 1 software" in text
    assert "Пароль: 1" in text
    assert (tmp_path / "device2.dmp").stat().st_size == 2 * 32
    assert "ware 17 quantity 1000" in text
    assert re.search(r"RCode result 0x00 .*АИ-95", outputs[1])


def test_the_one_line_check(tmp_path):
    [line] = shell_lines("python3 -c")
    command = shlex.split(line)
    command[0] = sys.executable
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().isdigit()


def test_the_package_installs_with_pip_from_the_build(tmp_path):
    # A copy of the sources: pip builds in the folder it is given.
    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    site = tmp_path / "site"
    # The build tree whose python/zelvo holds the module imported here.
    environment = dict(os.environ, ZELVO_BUILD=str(pathlib.Path(zelvo.__file__).resolve().parents[2]))
    install = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                              "--no-index", "--target", str(site), str(source)],
                             env=environment, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stderr
    environment["PYTHONPATH"] = str(site)
    check = subprocess.run([sys.executable, "-c", "import zelvo; print(zelvo.__file__, zelvo.Dispatch('Addin.Zelvo').Version)"],
                           env=environment, capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert check.returncode == 0, check.stderr
    assert check.stdout.startswith(str(site))
