"""Runs the built zipwalk program for end-to-end tests.

ZIPWALK names the program; ZIPWALK_RUNNER, if set, is a command that runs it (such as wine).
"""
import os
import shlex
import subprocess
import tempfile

PROGRAM = os.environ.get("ZIPWALK", "zipwalk")
RUNNER = shlex.split(os.environ.get("ZIPWALK_RUNNER", ""))
DOUBLES = os.environ.get("ZIPWALK_DOUBLES", "")
ON_WINDOWS = PROGRAM.endswith(".exe")
NEWLINE = b"\r\n" if ON_WINDOWS else b"\n"


def run(*args, env=None, stdin=None, stdout=subprocess.PIPE, input=None, cwd=None,
        close_stdin=False):
    """Runs zipwalk with args (input, if given, through a pipe on its standard input; with
    close_stdin, none at all) in the folder cwd; returns (status, stdout bytes, stderr bytes)."""
    closing = (lambda: os.close(0)) if close_stdin else None
    for attempt in range(3):
        # Detached from the tester's terminal (setsid): a run that meets an encrypted entry
        # without a password cannot stop at a prompt there.
        proc = subprocess.run(RUNNER + [program_for(env), *args], stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env, input=input, cwd=cwd,
                              timeout=120, preexec_fn=closing, start_new_session=not ON_WINDOWS)
        # Under Wine, a start that loses its race with the Wine server ends with status 1 and
        # no output, now and then. zipwalk's own status 1 (too few arguments) comes back the
        # same on every try, so trying again hides nothing of the program's.
        if not (RUNNER and proc.returncode == 1 and not proc.stdout and not proc.stderr):
            break
    return proc.returncode, proc.stdout, proc.stderr


def program_for(env):
    """The program to run in env. Windows looks for DLLs beside the .exe before anywhere else,
    so runs with the test doubles (see with_doubles) start the copy of the program that stands
    beside them."""
    if ON_WINDOWS and env is not None and "ZIPWALK_DOUBLE_DEPMP" in env:
        return os.path.join(DOUBLES, os.path.basename(PROGRAM))
    return PROGRAM


def listing(*lines):
    """The expected listing text for the given lines (each without its line end)."""
    return b"".join(line + NEWLINE for line in lines)


class TempDir:
    """A fresh folder for one test's files."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zipwalk-")
        self.path = self._dir.name

    def file(self, name, content=None):
        path = os.path.join(self.path, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path

    def cleanup(self):
        self._dir.cleanup()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def with_doubles(depmp="", dejpg="", log=None):
    """An environment in which zipwalk loads the test-double decoders, configured as given
    (see tests/decode/doubles), instead of the libraries beside it."""
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = DOUBLES
    env["ZIPWALK_DOUBLE_DEPMP"] = depmp
    env["ZIPWALK_DOUBLE_DEJPG"] = dejpg
    if log:
        env["ZIPWALK_DOUBLE_LOG"] = log
    return env


def lines_of(listing_bytes):
    """The listing split into lines without their line ends."""
    assert listing_bytes.endswith(NEWLINE) or not listing_bytes, listing_bytes[-20:]
    return listing_bytes.split(NEWLINE)[:-1]
