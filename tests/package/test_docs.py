"""The README and the man page name every command-line option and every config.ini key.

The options come from the built program's --help (TESSARO_BIN), the keys from the table in
src/config/Settings.cpp, so a new option or key fails here until both documents describe it.
"""

import os
import re
import subprocess
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TESSARO_BIN = os.environ.get("TESSARO_BIN", os.path.join(ROOT, "build", "tessaro"))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def section(text, heading):
    """The lines under a Markdown or scdoc heading, up to the next heading of its level or
    above."""
    level = len(heading) - len(heading.lstrip("#"))
    lines = text.splitlines()
    start = lines.index(heading) + 1
    end = len(lines)
    for i in range(start, len(lines)):
        m = re.match(r"^(#+) ", lines[i])
        if m and len(m.group(1)) <= level:
            end = i
            break
    return "\n".join(lines[start:end])


def setting_keys():
    """{section: [key, ...]} in the order Settings.cpp lists them."""
    keys = {}
    for section_name, key in re.findall(r'\{k(Browser|Position), "(\w+)"',
                                        read("src/config/Settings.cpp")):
        keys.setdefault(section_name, []).append(key)
    return keys


def program_options():
    usage = subprocess.run([TESSARO_BIN, "--help"], capture_output=True, text=True,
                           check=True, timeout=30).stdout
    return sorted(set(re.findall(r"(?<![\w-])--\w[\w-]*\w", usage)))


class DocumentsNameEveryOptionAndKeyTest(unittest.TestCase):
    def setUp(self):
        self.readme = read("README.md")
        self.manual = read("packaging/tessaro.1.scd")
        self.keys = setting_keys()
        self.options = program_options()
        # What is read must be there, or the checks below prove nothing.
        self.assertEqual(sorted(self.keys), ["Browser", "Position"])
        self.assertIn("CmdMode", self.keys["Browser"])
        self.assertIn("--dir", self.options)

    def test_every_key_has_a_row_in_the_readme_and_an_entry_in_the_manual(self):
        for section_name, keys in self.keys.items():
            readme = section(self.readme, "### [%s]" % section_name)
            manual = section(self.manual, "## [%s]" % section_name)
            documented_readme = re.findall(r"^\|\s*`(\w+)`\s*\|", readme, re.M)
            documented_manual = re.findall(r"^\*(\w+)\* \(", manual, re.M)
            for key in keys:
                with self.subTest(section=section_name, key=key):
                    self.assertIn(key, documented_readme, "README.md")
                    self.assertIn(key, documented_manual, "packaging/tessaro.1.scd")
            # And nothing that the program does not read (a renamed or removed key).
            self.assertEqual(sorted(set(documented_readme) - set(keys)), [], "README.md")
            self.assertEqual(sorted(set(documented_manual) - set(keys)), [],
                             "packaging/tessaro.1.scd")

    def test_every_option_has_a_row_in_the_readme_and_an_entry_in_the_manual(self):
        readme = section(self.readme, "## Running Tessaro")
        manual = section(self.manual, "# OPTIONS")
        documented_readme = re.findall(r"^\|\s*`(--\w[\w-]*\w)", readme, re.M)
        documented_manual = re.findall(r"^\*(--\w[\w-]*\w)[*=]", manual, re.M)
        for option in self.options:
            with self.subTest(option=option):
                self.assertIn(option, documented_readme, "README.md")
                self.assertIn(option, documented_manual, "packaging/tessaro.1.scd")
        self.assertEqual(sorted(set(documented_readme) - set(self.options)), [], "README.md")
        self.assertEqual(sorted(set(documented_manual) - set(self.options)), [],
                         "packaging/tessaro.1.scd")


if __name__ == "__main__":
    unittest.main()
