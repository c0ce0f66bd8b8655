"""Extract mode's encrypted entries: archives of zip, 7-Zip and bsdtar, ZipCrypto and AES of
every key size, sized and streamed, stored and deflated, come out whole with the right password
from a file or a pipe; the password comes from a file, the environment or the terminal, and
never shows in output, files or the process list; a wrong one, or a flipped byte, gives 7."""
import glob
import hashlib
import os
import pty
import select
import shutil
import subprocess
import sys
import time
import unittest

from extraction import ERROR_LINE, check_files, extract
from harness import ON_WINDOWS, PROGRAM, RUNNER, TempDir, program_for, run

PASSWORD = "correct horse 7"
WRONG = "correct horse 8"


def pseudo_random(n, seed=b"zipwalk"):
    out, block = bytearray(), seed
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:n])


ORIGINALS = {
    "text.txt": b"".join(b"line %d of the text\n" % i for i in range(12000)),
    "random.bin": pseudo_random(150000),
    "empty.txt": b"",
}
NAMES = sorted(ORIGINALS)


def zip_writer(*options, piped=False):
    return lambda out: (["zip", "-q", *options, "-P", PASSWORD, "-" if piped else out, *NAMES],
                        piped)


def sevenzip_writer(cipher, *options, piped=False):
    command = ["7zz", "a", "-tzip", "-bso0", "-bsp0", "-p" + PASSWORD, "-mem=" + cipher, *options]
    return lambda out: (command + (["-so", "unused.zip"] if piped else [out]) + NAMES, piped)


def bsdtar_writer(cipher, *options, piped=False):
    opts = ",".join(["zip:encryption=" + cipher, *options])
    return lambda out: (["bsdtar", "--format", "zip", "--options", opts, "--passphrase", PASSWORD,
                         "-cf", "-" if piped else out, *NAMES], piped)


# label, writer, the encryption its encrypted entries name (and their AES version)
WRITERS = [
    ("zip -e", zip_writer(), ("zipcrypto", None)),
    ("zip -e stored", zip_writer("-0"), ("zipcrypto", None)),
    ("zip -e to a pipe", zip_writer(piped=True), ("zipcrypto", None)),
    ("zip -e stored to a pipe", zip_writer("-0", piped=True), ("zipcrypto", None)),
    ("7zz ZipCrypto", sevenzip_writer("ZipCrypto"), ("zipcrypto", None)),
    ("7zz AES-128", sevenzip_writer("AES128"), ("aes128", "ae-2")),
    ("7zz AES-192", sevenzip_writer("AES192"), ("aes192", "ae-2")),
    ("7zz AES-256", sevenzip_writer("AES256"), ("aes256", "ae-2")),
    ("7zz AES-256 stored", sevenzip_writer("AES256", "-mx0"), ("aes256", "ae-2")),
    ("7zz AES-192 to a pipe", sevenzip_writer("AES192", piped=True), ("aes192", "ae-2")),
    ("bsdtar ZipCrypto", bsdtar_writer("zipcrypt"), ("zipcrypto", None)),
    ("bsdtar ZipCrypto stored", bsdtar_writer("zipcrypt", "zip:compression=store"),
     ("zipcrypto", None)),
    ("bsdtar AES-128", bsdtar_writer("aes128"), ("aes128", "ae-1")),
    ("bsdtar AES-256", bsdtar_writer("aes256"), ("aes256", "ae-1")),
    ("bsdtar AES-256 stored to a pipe", bsdtar_writer("aes256", "zip:compression=store",
                                                      piped=True), ("aes256", "ae-1")),
    ("bsdtar AES-128 to a pipe", bsdtar_writer("aes128", piped=True), ("aes128", "ae-1")),
]


def password_env(password):
    env = dict(os.environ)
    env.pop("ZIPWALK_PASSWORD", None)
    if password is not None:
        env["ZIPWALK_PASSWORD"] = password
    return env


class Encrypted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        cls.source = os.path.join(cls.tmp.path, "source")
        os.mkdir(cls.source)
        for name, content in ORIGINALS.items():
            with open(os.path.join(cls.source, name), "wb") as f:
                f.write(content)
        cls.archives = {}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def archive(self, label):
        """The archive the writer of that label makes of ORIGINALS (made once)."""
        if label not in self.archives:
            writer = next(w for l, w, _ in WRITERS if l == label)
            path = os.path.join(self.tmp.path, label.replace(" ", "_") + ".zip")
            command, piped = writer(path)
            if piped:
                with open(path, "wb") as out:
                    subprocess.run(command, cwd=self.source, check=True, stdout=out)
            else:
                subprocess.run(command, cwd=self.source, check=True, stdout=subprocess.DEVNULL)
            self.archives[label] = path
        return self.archives[label]

    def folder(self, name):
        path = os.path.join(self.tmp.path, "out-" + name.replace(" ", "_"))
        shutil.rmtree(path, ignore_errors=True)
        return path

    def assert_no_password(self, result_bytes, folder):
        for b in result_bytes:
            self.assertNotIn(PASSWORD.encode(), b)
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(PASSWORD.encode(), f.read())

    def test_every_writer_s_archive_extracts_to_its_originals_from_a_file_and_a_pipe(self):
        for label, _, (encryption, aes_version) in WRITERS:
            for how in ("file", "pipe"):
                with self.subTest(label, input=how):
                    path = self.archive(label)
                    folder = self.folder(label + how)
                    if how == "file":
                        result = extract(self, path, folder, env=password_env(PASSWORD))
                    else:
                        with open(path, "rb") as f:
                            result = extract(self, "-", folder, stdin=f,
                                             env=password_env(PASSWORD))
                    self.assertEqual((result.status, result.errors), (0, []))
                    files = check_files(self, folder, result)
                    self.assertEqual({n: files[n] for n in files}, ORIGINALS)
                    encrypted = [e for e in result.entries if "encryption" in e]
                    # bsdtar leaves an empty file unencrypted; the others encrypt every entry.
                    self.assertGreaterEqual(len(encrypted), 2)
                    for e in encrypted:
                        self.assertEqual((e["encryption"], e.get("aes_version")),
                                         (encryption, aes_version))
                        self.assertEqual(e["verdict"], "ok")
                    self.assert_no_password([], folder)

    def test_the_password_comes_from_its_file_else_the_environment(self):
        path = self.archive("7zz AES-256")
        line = PASSWORD.encode()
        # label, the file's bytes (None: no file option), ZIPWALK_PASSWORD, status
        cases = [
            ("environment", None, PASSWORD, 0),
            ("file, line end", line + b"\n", None, 0),
            ("file, CR LF", line + b"\r\n", None, 0),
            ("file, no line end", line, None, 0),
            ("file, its first line only", line + b"\nsomething else\n", None, 0),
            ("the file before the environment", line + b"\n", WRONG, 0),
            ("a wrong file before a right environment", WRONG.encode() + b"\n", PASSWORD, 7),
            ("a second line is not the password", b"\n" + line + b"\n", None, 7),
        ]
        for label, content, variable, status in cases:
            with self.subTest(label):
                folder = self.folder(label)
                options = []
                if content is not None:
                    options = ["--password-file", self.tmp.file("password.txt", content)]
                out = run("e", path, folder, *options, env=password_env(variable))
                self.assertEqual(out[0], status, out[2])
                self.assert_no_password(out[1:], folder)

    def test_a_password_file_of_standard_input_only_while_the_archive_is_not(self):
        path = self.archive("zip -e")
        folder = self.folder("stdin password")
        status, out, err = run("e", path, folder, "--password-file", "-",
                               input=PASSWORD.encode() + b"\n", env=password_env(None))
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(folder)), NAMES)
        with open(path, "rb") as f:
            archive = f.read()
        # Both on standard input is a wrong command line (1); a file that cannot be read, a file
        # not openable (2).
        for label, arguments, how, expected in [
            ("both standard input", ["e", "-", folder + "2", "--password-file", "-"],
             {"input": archive}, 1),
            ("no such file", ["e", path, folder + "3", "--password-file",
                              os.path.join(self.tmp.path, "missing")], {}, 2),
        ]:
            with self.subTest(label):
                status, out, err = run(*arguments, env=password_env(PASSWORD), **how)
                self.assertEqual((status, out), (expected, b""))
                self.assertIn(b"password-file" if expected == 1 else b"password file", err)
                self.assertFalse(os.path.exists(arguments[2]))

    def test_a_wrong_password_gives_7_naming_each_entry_and_writes_nothing_for_it(self):
        for label in ("zip -e to a pipe", "7zz ZipCrypto", "7zz AES-128", "bsdtar AES-256"):
            with self.subTest(label):
                folder = self.folder(label + " wrong")
                result = extract(self, self.archive(label), folder, env=password_env(WRONG))
                self.assertEqual(result.status, 7)
                files = check_files(self, folder, result)
                encrypted = [e for e in result.entries if "encryption" in e]
                # A wrong password passes ZipCrypto's check byte once in 256 times; for an empty
                # entry its bytes are then the right ones, none, and check out.
                lucky = [e for e in encrypted if e["verdict"] == "ok" and e["written"] == 0]
                encrypted = [e for e in encrypted if e not in lucky]
                for e in encrypted:
                    self.assertEqual((e["verdict"], e["why"], e["path"], e["written"]),
                                     ("wrong", "wrong password", None, 0))
                    self.assertNotIn("differs", e)
                reported = [ERROR_LINE.fullmatch(line).groups() for line in result.errors]
                self.assertEqual(sorted((name.decode(), why) for name, _, why in reported),
                                 sorted((e["name_text"], b"wrong password") for e in encrypted))
                # The walk goes on: an entry left plain still comes out.
                plain = [e["name_text"] for e in result.entries if "encryption" not in e]
                self.assertEqual(sorted(files), sorted(plain + [e["name_text"] for e in lucky]))
                self.assertEqual(result.summary["failed"], len(encrypted))

    def test_a_flipped_byte_gives_wrong_by_the_authentication_code_or_the_crc32(self):
        # label, entry, where in its data the byte is flipped (from the end if negative), why
        cases = [
            ("7zz AES-256 stored", "random.bin", 5000, "authentication code differs"),
            ("bsdtar AES-256 stored to a pipe", "text.txt", 40000, "authentication code differs"),
            ("7zz AES-256", "empty.txt", -1, "authentication code differs"),
            ("zip -e stored", "random.bin", 5000, "CRC-32 differs"),
            ("bsdtar ZipCrypto stored", "text.txt", 40000, "CRC-32 differs"),
        ]
        for label, name, at, why in cases:
            with self.subTest(label, entry=name):
                path = self.archive(label)
                good = extract(self, path, self.folder("good"), env=password_env(PASSWORD))
                e = next(e for e in good.entries if e["name_text"] == name)
                data_start = e["offset"] + 30 + e["l_name"] + e["l_extra"]
                with open(path, "rb") as f:
                    damaged = bytearray(f.read())
                data_length = e["cSize"] if e["cSize"] else len(damaged) - data_start
                damaged[data_start + (at if at >= 0 else data_length + at)] ^= 0x20
                folder = self.folder("damaged")
                result = extract(self, self.tmp.file("damaged.zip", bytes(damaged)), folder,
                                 env=password_env(PASSWORD))
                self.assertEqual(result.status, 7)
                verdicts = {e["name_text"]: (e["verdict"], e.get("why")) for e in result.entries}
                self.assertEqual(verdicts.pop(name), ("wrong", why))
                self.assertEqual(set(verdicts.values()), {("ok", None)})

    @unittest.skipUnless(sys.platform == "linux" and not ON_WINDOWS, "reads /proc")
    def test_the_password_shows_in_no_process_listing_while_a_run_waits(self):
        path = self.archive("7zz AES-256")
        with open(path, "rb") as f:
            archive = f.read()
        folder = self.folder("listing")
        password_file = self.tmp.file("listing-password.txt", PASSWORD.encode() + b"\n")
        proc = subprocess.Popen(RUNNER + [program_for(None), "e", "-", folder, "--password-file",
                                          password_file], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=password_env(None), start_new_session=True)
        try:
            # Half the archive, then the run waits on the pipe past its first entries.
            proc.stdin.write(archive[:len(archive) // 2])
            proc.stdin.flush()
            time.sleep(0.5)
            seen = 0
            for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
                try:
                    with open(cmdline, "rb") as f:
                        arguments = f.read()
                except OSError:
                    continue
                self.assertNotIn(PASSWORD.encode(), arguments, cmdline)
                seen += folder.encode() in arguments
            self.assertGreaterEqual(seen, 1, "the run is in the listing")
            out, err = proc.communicate(archive[len(archive) // 2:], timeout=60)
        finally:
            proc.kill()
            proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        self.assert_no_password([out, err], folder)
        self.assertEqual(sorted(os.listdir(folder)), NAMES)


@unittest.skipIf(ON_WINDOWS, "the terminal of a Linux run")
class Prompt(unittest.TestCase):
    """No password given: the run asks on its terminal, without echo, once."""

    def setUp(self):
        self.tmp = TempDir()
        source = os.path.join(self.tmp.path, "source")
        os.mkdir(source)
        for name, content in ORIGINALS.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(content)
        self.archive = os.path.join(self.tmp.path, "a.zip")
        subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", "-p" + PASSWORD, "-mem=AES256",
                        self.archive, *NAMES], cwd=source, check=True)

    def tearDown(self):
        self.tmp.cleanup()

    def on_terminal(self, answer, folder):
        """Runs extract mode on a terminal of its own, answering each prompt; returns the status,
        what the terminal showed and the number of prompts."""
        pid, terminal = pty.fork()
        if pid == 0:
            os.environ.pop("ZIPWALK_PASSWORD", None)
            out = os.open(os.devnull, os.O_WRONLY)
            os.dup2(out, 1)
            os.dup2(out, 2)
            argv = RUNNER + [PROGRAM, "e", self.archive, folder]
            os.execvp(argv[0], argv)
        shown, prompts = b"", 0
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 1)
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            while shown.count(b"Password: ") > prompts:
                prompts += 1
                os.write(terminal, answer.encode() + b"\n")
        _, wait_status = os.waitpid(pid, 0)
        os.close(terminal)
        return os.waitstatus_to_exitcode(wait_status), shown, prompts

    def test_it_asks_once_without_echo(self):
        for answer, status in ((PASSWORD, 0), (WRONG, 7)):
            with self.subTest(answer=answer):
                folder = os.path.join(self.tmp.path, "out-" + str(status))
                code, shown, prompts = self.on_terminal(answer, folder)
                self.assertEqual((code, prompts), (status, 1), shown)
                self.assertNotIn(answer.encode(), shown)
                expected = NAMES if status == 0 else []
                self.assertEqual(sorted(os.listdir(folder)), expected)


if __name__ == "__main__":
    unittest.main()
