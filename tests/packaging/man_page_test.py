"""The manual page: configured with the project's version, well-formed for man, and in step
with the README on the exit statuses, the usage line, the worked listing example and the
methods that extract mode decodes."""
import os
import re
import shutil
import subprocess
import unittest

from sample import SOURCE_DIR

SOURCE_PAGE = os.path.join(SOURCE_DIR, "doc", "zipwalk.1.in")
PAGE = os.path.join(os.environ.get("ZIPWALK_BUILD_DIR", "build"), "doc", "zipwalk.1")
README = os.path.join(SOURCE_DIR, "README.md")
VERSION = os.environ.get("ZIPWALK_VERSION", "")


def text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def section(page, title):
    """The lines of the manual page's section title, up to the next section."""
    lines = page.splitlines()
    start = lines.index(f".SH {title}") + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start:end]


def unescape(line):
    return line.replace("\\e", "\\").replace("\\~", " ").replace("\\-", "-")


class ManualPage(unittest.TestCase):
    def setUp(self):
        self.page = text(PAGE)
        self.readme = text(README)

    def test_is_the_source_with_the_version_in_its_title_line(self):
        source = text(SOURCE_PAGE)
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        self.assertEqual(self.page, source.replace("@PROJECT_VERSION@", VERSION))
        title = next(line for line in self.page.splitlines() if line.startswith(".TH "))
        self.assertRegex(title, r'^\.TH ZIPWALK 1 \d{4}-\d\d-\d\d "zipwalk %s" "User Commands"$'
                         % re.escape(VERSION))

    @unittest.skipUnless(shutil.which("groff"), "needs groff")
    def test_formats_without_warnings(self):
        proc = subprocess.run(["groff", "-t", "-man", "-ww", "-z", "-Tutf8", PAGE],
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_exit_statuses_are_those_of_the_readme(self):
        rows = re.search(r"\| exit status \| meaning \|\n\|[-|]+\|\n((?:\|.*\n)+)", self.readme)
        readme = [row.split("|")[1].strip() for row in rows.group(1).splitlines()]
        readme = [s.replace(" (Linux)", "") for s in readme if "(Windows)" not in s]
        lines = section(self.page, "EXIT STATUS")
        page = [lines[i + 1][3:] for i, line in enumerate(lines) if line == ".TP"]
        self.assertEqual(page, readme)

    def test_usage_line_is_the_readme_one(self):
        readme = re.search(r"```text\n(usage: .*)\n```", self.readme).group(1)
        page = [unescape(line) for line in section(self.page, "DESCRIPTION")
                if line.startswith("usage: ")]
        self.assertEqual(page, [readme])

    def test_extract_methods_are_the_readme_ones(self):
        rows = re.search(r"\| method \| decoded by \|\n\|[-|]+\|\n((?:\|.*\n)+)", self.readme)
        # "12, bzip2" and "94 and 96": the numbers before the method's name.
        readme = [m for row in rows.group(1).splitlines()
                  for m in re.findall(r"\d+", row.split("|")[1].split(",")[0])]
        lines = section(self.page, "EXTRACT MODE")
        start = lines.index(".SS Methods")
        end = lines.index(".PP", start)
        page = [m for i in range(start, end) if lines[i] == ".TP"
                for m in re.findall(r"\d+", lines[i + 1])]
        self.assertEqual(page, readme)
        self.assertGreater(len(page), 5)

    def test_listing_example_is_the_readme_one(self):
        readme = re.search(r"```text\n(mode=0\n.*?)```", self.readme, re.S).group(1)
        lines = section(self.page, "LISTING")
        start = lines.index("mode=0")
        page = lines[start:lines.index(".fi", start)]
        self.assertEqual([unescape(line) for line in page], readme.splitlines())


if __name__ == "__main__":
    unittest.main()
