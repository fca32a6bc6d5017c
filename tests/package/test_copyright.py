"""The package's copyright file: a machine-readable one that states the licence, taken from
LICENSE once the repository has one, and says that none has been granted while it has not."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")
SCRIPT = os.path.join(ROOT, "packaging", "write-copyright.cmake")


def write_copyright(license_text=None, name=None):
    with tempfile.TemporaryDirectory() as folder:
        if license_text is not None:
            with open(os.path.join(folder, "LICENSE"), "wb") as f:
                f.write(license_text.encode("utf-8"))
        output = os.path.join(folder, "copyright")
        command = [CMAKE, "-DSOURCE_DIR=" + folder, "-DOUTPUT=" + output]
        if name:
            command.append("-DLICENSE_NAME=" + name)
        subprocess.run(command + ["-P", SCRIPT], check=True, timeout=60)
        with open(output, encoding="utf-8") as f:
            return f.read()


def paragraphs(text):
    """The file's paragraphs as lists of (field, value, continuation lines)."""
    result = []
    for block in text.strip("\n").split("\n\n"):
        fields = []
        for line in block.split("\n"):
            if line.startswith(" "):
                fields[-1][2].append(line)
            else:
                name, _, value = line.partition(":")
                fields.append((name, value.strip(), []))
        result.append(fields)
    return result


class CopyrightTest(unittest.TestCase):
    def assertWellFormed(self, text, name):
        """Header, one Files paragraph and the licence's own paragraph, every line a field or
        a continuation (as a copyright file of this format must be)."""
        self.assertNotIn("\n\n\n", text)
        header, files, licence = paragraphs(text)
        self.assertEqual(header[0][:2], ("Format", "https://www.debian.org/doc/packaging-"
                                                  "manuals/copyright-format/1.0/"))
        self.assertEqual([(f, v) for f, v, _ in files],
                         [("Files", "*"), ("Copyright", "2026 The Tessaro developers"),
                          ("License", name)])
        self.assertEqual([(f, v) for f, v, _ in licence], [("License", name)])
        return licence[0][2]

    def test_without_a_licence_file_no_licence_is_granted(self):
        body = self.assertWellFormed(write_copyright(), "all-rights-reserved")
        self.assertIn("No licence has been granted", " ".join(body))
        self.assertIn("all rights are reserved", " ".join(body))

    def test_the_licence_file_is_the_licence_text_line_for_line(self):
        # Empty and blank lines, CR LF, and characters that CMake's lists would take apart.
        text = ("Example Licence\r\n\r\nPermission is given; see [below].\r\n"
                "  indented \\n line\r\n   \r\nEnd.\r\n\r\n")
        body = self.assertWellFormed(write_copyright(text, "Example"), "Example")
        self.assertEqual(body, [" Example Licence", " .", " Permission is given; see [below].",
                                "   indented \\n line", " .", " End."])
        # Without a name for it, a custom one.
        self.assertWellFormed(write_copyright("Some terms.\n"), "custom")


if __name__ == "__main__":
    unittest.main()
