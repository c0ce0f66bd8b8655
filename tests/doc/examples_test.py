"""Every shell example of README.md (its sh blocks) and of the manual page (the blocks of its
EXAMPLES section) runs as a user would run it: each block in one shell, in a fresh folder of
fixtures made here, with zipwalk on the PATH. Each command must end with exit status 0, or with
the status its comment names ("# exit status 7: ..."); some are also checked for what they wrote.
A README sh block followed directly by a text block must print that text, all its commands
together. An example that cannot run here is listed in NOT_RUN with the reason; an example
neither run nor listed, and a listed one that is gone from the documents, fail.

In the Windows tree the Command Prompt's examples run instead, under Wine's cmd: the README's
bat blocks and the indented command lines of the package's README.txt, with zipwalk.exe and its
DLLs in the current folder, where cmd looks first."""
import os
import random
import re
import shlex
import shutil
import stat
import subprocess
import sys
import unittest

from harness import DOUBLES, ON_WINDOWS, PROGRAM, RUNNER, TempDir, read

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(SOURCE_DIR, "README.md")
PAGE = os.path.join(SOURCE_DIR, "doc", "zipwalk.1.in")
WINDOWS_TEXT = os.path.join(SOURCE_DIR, "packaging", "windows", "README.txt")
ORIGINALS = os.path.join(SOURCE_DIR, "samples", "originals")
# Where the manual page's examples find the scripts once installed; here, the source's.
INSTALLED_EXAMPLES = "/usr/share/doc/zipwalk/examples/"
# The usage line as the README quotes it: what --help must print.
USAGE = re.search(r"^```text\n(usage: .*)\n```", read(README).decode(), re.M).group(1)
# What --help prints, as the README quotes it: the usage line and extract mode's options.
HELP = re.search(r"^```text\n(usage: [^\n]*\n {7}zipwalk e .*?\n)```", read(README).decode(),
                 re.M | re.S).group(1)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_archive  # noqa: E402

# Commands by their text without the comment, and why they do not run here.
NOT_RUN = {
    "make run": "builds the project, whose tests are running",
    "make test": "builds the project, whose tests are running",
    "make deb": "builds the project, whose tests are running",
    "sudo apt install ./dist/zipwalk_*_amd64.deb": "installs on this machine",
    "curl -s https://example.org/big.zip | zipwalk d - /dev/null": "needs the network",
}
WINDOWS_NOT_RUN = {
    # Wine's cmd writes a binary file through its text conversion: NUL bytes and more are lost,
    # and zipwalk lists what is left (a made-up header: exit status 8).
    "type photos.zip | zipwalk d - NUL": "Wine's type does not pass binary bytes unchanged",
    "curl -s https://example.org/big.zip | zipwalk x - decoded.bin": "needs the network",
    r"py examples\split_output.py photos.zip photos-out": "needs Python for Windows",
    r"py examples\make_archive.py photos.zip beach.jpg song.mp3": "needs Python for Windows",
}
# What some Command Prompt examples must print.
WINDOWS_PRINTS = {
    "zipwalk d photos.zip NUL": 'mode=1\r\n',
    "zipwalk x photos.zip NUL": 'mode=0\r\n',
    "zipwalk x photos.zip decoded.bin": 'mode=0\r\n',
    "zipwalk --help": USAGE + "\r\n",
    "zipwalk e photos.zip out": '{"offset":0,"record":"local_header",',
    "zipwalk e photos.zip NUL": '{"offset":0,"record":"local_header",',
}
# The files some Command Prompt examples must leave, and the originals they must equal.
WINDOWS_FILES = {
    "zipwalk x photos.zip decoded.bin": {"decoded.bin": ["beach.jpg", "pier.jpg", "song.mp3"]},
    "zipwalk e photos.zip out": {"out/beach.jpg": ["beach.jpg"], "out/pier.jpg": ["pier.jpg"],
                                 "out/song.mp3": ["song.mp3"]},
    "zipwalk e photos.zip songs *.mp3": {"songs/song.mp3": ["song.mp3"]},
    "zipwalk e photos.zip rest --exclude *.mp3": {"rest/beach.jpg": ["beach.jpg"],
                                                  "rest/pier.jpg": ["pier.jpg"]},
}
# Command Prompt examples that must leave the folder as it was: test mode makes no NUL folder.
WINDOWS_WRITE_NOTHING = {"zipwalk e photos.zip NUL"}

# What some commands must leave behind, checked right after them by a shell command; $OUTPUT
# holds what the example printed, $EXPECTED the originals.
PHOTOS = "$EXPECTED/beach.jpg $EXPECTED/pier.jpg $EXPECTED/song.mp3"
CHECKS = {
    "zipwalk x photos.zip decoded.bin": f"cat {PHOTOS} | cmp - decoded.bin",
    "xz -dc photos.zip.xz | zipwalk x - decoded.bin": f"cat {PHOTOS} | cmp - decoded.bin",
    "zipwalk x ./- decoded.bin": f"cat {PHOTOS} | cmp - decoded.bin",
    "zipwalk x streamed.zip decoded.bin":
        "cat $EXPECTED/beach.jpg $EXPECTED/song.mp3 | cmp - decoded.bin",
    "zipwalk x photos.zip /dev/null": "grep -q '^ DiskNumber=' $OUTPUT",
    # The file named "-" is a copy of photos.zip.
    "zipwalk x - photos.zip < photos.zip": "cmp photos.zip ./-",
    "zip -q -r - photos | head -c 6000 | zipwalk d - /dev/null":
        "grep -q 'name\\[\\] = \"photos/' $OUTPUT",
    "zipwalk d photos.zip /dev/null": "! grep -q '^ DiskNumber=' $OUTPUT && grep -c vers= $OUTPUT",
    "zip -r - photos | zipwalk x - /dev/null": "grep -q 'name\\[\\] = \"photos/song.mp3\"' $OUTPUT",
    "cat backup.z01 backup.z02 backup.zip | zipwalk d - /dev/null":
        "grep -q 'name\\[\\] = \"backup/noise.bin\"' $OUTPUT",
    "tools/split_output.py photos.zip photos-out":
        "for f in beach.jpg pier.jpg song.mp3; do cmp $EXPECTED/$f photos-out/$f || exit 1; done",
    "python3 tools/split_output.py photos.zip out": "cmp $EXPECTED/song.mp3 out/song.mp3",
    "zipwalk e photos.zip photos-out > photos.jsonl":
        "for f in beach.jpg pier.jpg song.mp3; do cmp $EXPECTED/$f photos-out/$f || exit 1; done;"
        " tail -n 1 photos.jsonl | grep -q '^{\"summary\":true,.*\"status\":0}$'",
    "zip -q -r - photos | zipwalk e - photos-copy > /dev/null":
        "cmp $EXPECTED/beach.jpg photos-copy/photos/beach.jpg"
        " && cmp $EXPECTED/song.mp3 photos-copy/photos/song.mp3",
    # What came of the cut entry is the start of the original.
    "zipwalk e cut.zip cut-out > /dev/null":
        "n=$(stat -c %s cut-out/tone.mp3) && [ $n -gt 0 ]"
        " && cmp -n $n cut-out/tone.mp3 samples/originals/2-tone.mp3",
    "zipwalk e samples/sample.zip full": '[ "$(ls full)" = a ] && [ ! -s $OUTPUT ]',
    "zipwalk e locked.zip locked-out --password-file password.txt > /dev/null":
        "cmp $EXPECTED/beach.jpg locked-out/photos/beach.jpg"
        " && cmp $EXPECTED/song.mp3 locked-out/photos/song.mp3",
    "ZIPWALK_PASSWORD=guess zipwalk e locked.zip guessed > /dev/null":
        '[ -z "$(find guessed -type f)" ]',
    # The copying test doubles give back the entries' data as stored.
    "LD_LIBRARY_PATH=$HOME/decoders zipwalk x photos.zip decoded.bin":
        "cmp $EXPECTED/photos.stored decoded.bin",
}
# Commands that print something known.
PRINTS = {
    "printf '%04d-%02d-%02d %02d:%02d:%02d\\n' $((1980 + (d >> 9))) $((d >> 5 & 15)) "
    "$((d & 31)) \\": "2019-02-06 13:25:20\n",
    "case $? in": "decoded.bin holds every entry of method 94 and 96\n",
    "zipwalk x - decoded.bin < /dev/null": "mode=0\n",
    "zipwalk --help": HELP,
}


def readme_blocks():
    """Each sh block, and the text block right after it, if any: what the block prints."""
    text = read(README).decode()
    for match in re.finditer(r"^( *)```sh\n(.*?)^\1```\n(?:\n\1```text\n(.*?)^\1```\n)?",
                             text, re.S | re.M):
        indent = len(match.group(1))

        def unindent(lines):
            return "".join(line[indent:] for line in lines.splitlines(keepends=True))

        printed = match.group(3)
        yield "README.md", unindent(match.group(2)), printed and unindent(printed)


def page_blocks():
    lines = read(PAGE).decode().splitlines()
    start = lines.index(".SH EXAMPLES")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    block = None
    for line in lines[start:end]:
        if line == ".nf":
            block = []
        elif line == ".fi":
            yield "zipwalk.1", "".join(block), None
            block = None
        elif block is not None:
            block.append(line.replace("\\-", "-").replace("\\e", "\\") + "\n")


def readme_bat_commands():
    text = read(README).decode()
    for match in re.finditer(r"^( *)```bat\n(.*?)^\1```", text, re.S | re.M):
        for line in match.group(2).splitlines():
            yield line.strip()


def windows_text_commands():
    """The indented lines of README.txt that give a command, without the words beside it."""
    for line in read(WINDOWS_TEXT).decode().splitlines():
        command = re.split(r"\s{2,}", line.strip())[0]
        if re.match(r"^ {4,}", line) and re.match(r"^(zipwalk|type|curl|py|set) ", command):
            yield command


def commands(block):
    """The block's commands: a line and those that bash needs to complete it."""
    pending = ""
    for line in block.splitlines(keepends=True):
        pending += line
        complete = subprocess.run(["bash", "-n"], input=pending, text=True,
                                  stderr=subprocess.DEVNULL).returncode == 0
        if complete and not pending.rstrip().endswith("\\"):
            yield pending
            pending = ""
    assert not pending.strip(), "an example that bash cannot parse: %r" % pending


def key(command):
    """A command's first line without its comment, to look it up by."""
    return re.sub(r"\s+#\s.*$", "", command.split("\n")[0]).rstrip()


def expected_status(command):
    found = re.search(r"#\s*exit status (\d+)", command)
    return int(found.group(1)) if found else 0


def make_fixtures(folder):
    """The files the examples name, made from the sample archive's originals."""
    expected = os.path.join(folder, "..", "expected")
    os.makedirs(expected)
    jpeg = read(os.path.join(ORIGINALS, "1-photo.jpg"))
    mp3 = read(os.path.join(ORIGINALS, "2-tone.mp3"))
    files = {"holiday/beach.jpg": jpeg, "holiday/pier.jpg": jpeg, "song.mp3": mp3,
             "photos/beach.jpg": jpeg, "photos/song.mp3": mp3,
             "backup/noise.bin": random.Random(20).randbytes(150000)}
    for name, content in files.items():
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        with open(os.path.join(expected, os.path.basename(name)), "wb") as f:
            f.write(content)
    entries = [make_archive.entry_for_file(os.path.join(folder, name))
               for name in ("holiday/beach.jpg", "holiday/pier.jpg", "song.mp3")]
    photos = make_archive.build_archive(entries)
    with open(os.path.join(expected, "photos.stored"), "wb") as f:
        f.write(b"".join(e.data for e in entries))
    for name in ("photos.zip", "-"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(photos)
    subprocess.run(["xz", "-k", "photos.zip"], cwd=folder, check=True)
    # Segments of 64 KiB, the least zip makes: two full ones and the last.
    subprocess.run(["zip", "-q", "-s", "64k", "-r", "backup.zip", "backup"], cwd=folder,
                   check=True)
    assert sorted(n for n in os.listdir(folder) if n.startswith("backup.")) == \
        ["backup.z01", "backup.z02", "backup.zip"]
    # The password examples' archive: AES-256, as 7-Zip writes it.
    subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", "-popen sesame", "-mem=AES256",
                    "locked.zip", "photos/beach.jpg", "photos/song.mp3"], cwd=folder, check=True)
    for name in ("tools", "samples"):
        os.symlink(os.path.join(SOURCE_DIR, name), os.path.join(folder, name))
    # zipwalk on the PATH, run through the emulator if there is one.
    bin_folder = os.path.join(folder, "..", "bin")
    os.makedirs(bin_folder)
    wrapper = os.path.join(bin_folder, "zipwalk")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\"\n" % shlex.join(RUNNER + [os.path.abspath(PROGRAM)]))
    os.chmod(wrapper, stat.S_IRWXU)
    # Other decoder libraries: the copying test doubles.
    home = os.path.join(folder, "..", "home")
    shutil.copytree(DOUBLES, os.path.join(home, "decoders"))
    return os.path.abspath(expected), os.path.abspath(bin_folder), os.path.abspath(home)


def script_for(commands_, results):
    """A bash script that runs the commands in order, keeping each one's status and output in
    results/<n>.* and running its check; $? is kept for the command after it."""
    lines = ["set -o pipefail"]
    for n, command in enumerate(commands_):
        output = os.path.join(results, "%d.out" % n)
        check = CHECKS.get(key(command))
        lines += ["{", command.rstrip("\n"), "} >%s 2>%s" % (shlex.quote(output),
                                                         shlex.quote(output[:-3] + "err")),
                  "__status=$?",
                  "echo $__status >%s" % shlex.quote(output[:-3] + "status")]
        if check:
            lines += ["( OUTPUT=%s; %s ) >/dev/null 2>&1; echo $? >%s"
                      % (shlex.quote(output), check, shlex.quote(output[:-3] + "check"))]
        lines.append("(exit $__status)")
    return "\n".join(lines) + "\n"


class DocumentExamples(unittest.TestCase):
    @unittest.skipIf(ON_WINDOWS, "the shell's examples run on Linux")
    def test_every_example_runs_as_documented(self):
        blocks = list(readme_blocks()) + list(page_blocks())
        self.assertGreater(len(blocks), 5)
        seen = set()
        problems = []
        for number, (document, block, printed) in enumerate(blocks):
            block = block.replace(INSTALLED_EXAMPLES, "tools/")
            every = list(commands(block))
            seen.update(key(c) for c in every)
            to_run = [c for c in every if key(c) not in NOT_RUN]
            if to_run:
                problems += self.run_block(document, number, to_run, printed)
        problems += ["listed as not run, but in no document: " + c for c in NOT_RUN
                     if c not in seen]
        problems += ["checked, but in no document: " + c for c in list(CHECKS) + list(PRINTS)
                     if c not in seen]
        if problems:
            self.fail("\n\n".join(problems))

    def run_block(self, document, number, to_run, block_prints=None):
        tmp = TempDir()
        try:
            folder = os.path.join(tmp.path, "work")
            os.makedirs(folder)
            expected, bin_folder, home = make_fixtures(folder)
            results = os.path.join(tmp.path, "results")
            os.makedirs(results)
            env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
                       HOME=home, EXPECTED=expected)
            subprocess.run(["bash", "-c", script_for(to_run, results)], cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, timeout=600)
            problems = []
            block_printed = ""
            for n, command in enumerate(to_run):
                stem = os.path.join(results, "%d." % n)
                status = int(read(stem + "status"))
                printed = read(stem + "out").decode(errors="replace")
                block_printed += printed
                where = "%s, block %d: %s" % (document, number, command.strip())
                if status != expected_status(command):
                    problems.append("%s\n  exit status %d, expected %d\n  %s%s" % (
                        where, status, expected_status(command), printed[-400:],
                        read(stem + "err").decode(errors="replace")[-400:]))
                if os.path.exists(stem + "check") and int(read(stem + "check")) != 0:
                    problems.append("%s\n  left the wrong result: %s"
                                    % (where, CHECKS[key(command)]))
                if key(command) in PRINTS and printed != PRINTS[key(command)]:
                    problems.append("%s\n  printed %r" % (where, printed))
            if block_prints is not None and block_printed != block_prints:
                problems.append("%s, block %d\n  printed %r\n  not the text after it: %r"
                                % (document, number, block_printed, block_prints))
            return problems
        finally:
            tmp.cleanup()

    @unittest.skipUnless(ON_WINDOWS, "the Command Prompt's examples run under Wine")
    def test_every_command_prompt_example_runs_as_documented(self):
        every = list(readme_bat_commands()) + list(windows_text_commands())
        self.assertGreater(len(every), 5)
        tmp = TempDir()
        try:
            folder = os.path.join(tmp.path, "work")
            os.makedirs(folder)
            expected = make_fixtures(folder)[0]
            program_folder = os.path.dirname(os.path.abspath(PROGRAM))
            for name in os.listdir(program_folder):
                if name.endswith((".exe", ".dll")):
                    shutil.copy(os.path.join(program_folder, name), folder)
            problems = []
            for command in every:
                if command in WINDOWS_NOT_RUN:
                    continue
                before = sorted(os.listdir(folder))
                status, printed = self.run_in_cmd(command, folder)
                if status != 0 or not printed.startswith(WINDOWS_PRINTS.get(command, "")):
                    problems.append("%s\n  exit status %d, printed %r"
                                    % (command, status, printed[:200]))
                for name, originals in WINDOWS_FILES.get(command, {}).items():
                    path = os.path.join(folder, name)
                    if not os.path.isfile(path) or read(path) != b"".join(
                            read(os.path.join(expected, o)) for o in originals):
                        problems.append("%s\n  did not leave %s as %s" % (command, name,
                                                                          " + ".join(originals)))
                if command in WINDOWS_WRITE_NOTHING and sorted(os.listdir(folder)) != before:
                    problems.append("%s\n  wrote %s" % (command, sorted(
                        set(os.listdir(folder)) - set(before))))
        finally:
            tmp.cleanup()
        problems += ["listed as not run, but in no document: " + c for c in WINDOWS_NOT_RUN
                     if c not in every]
        checked = list(WINDOWS_PRINTS) + list(WINDOWS_FILES) + list(WINDOWS_WRITE_NOTHING)
        problems += ["checked, but in no document: " + c for c in checked if c not in every]
        if problems:
            self.fail("\n\n".join(problems))

    @staticmethod
    def run_in_cmd(command, folder):
        for attempt in range(3):
            proc = subprocess.run(RUNNER + ["cmd", "/c", command], cwd=folder,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=300)
            # A start that loses its race with the Wine server ends with 1 and no output; no
            # example here gives 1 (see harness.py).
            if not (proc.returncode == 1 and not proc.stdout and not proc.stderr):
                break
        return proc.returncode, proc.stdout.decode(errors="replace")


if __name__ == "__main__":
    unittest.main()
