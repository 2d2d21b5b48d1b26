"""Installs a built tree into a scratch prefix and packs it into a scratch .deb, then
checks both hold exactly what a desktop needs: the program directory kept whole with
its help pages, the bin/ link, a valid desktop entry pointing at the installed sentrel,
the icons at their sizes, the copyright, changelog and manual page, Depends naming the
libraries, the Qt plugin and libcurl that sentrel loads at run time, and a package
lintian finds no fault with.

Usage: check_install.py BUILD_DIR CMAKE CPACK
"""

import gzip
import io
import os
import re
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest

BUILD, CMAKE, CPACK = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)

SENTREL = "lib/wardkeep/sentrel"
DESKTOP = "share/applications/org.example.wardkeep.desktop"

# Relative to the prefix. "exe" is an ELF program, "link" the bin/ entry; every other
# file is data and must not be executable.
EXPECTED = {
    SENTREL: "exe",
    "lib/wardkeep/whx3": "exe",
    "lib/wardkeep/ding.wav": "wav",
    "lib/wardkeep/help.html": "html",
    "lib/wardkeep/examples.html": "html",
    "lib/wardkeep/custom.html": "html",
    "bin/sentrel": "link",
    DESKTOP: "desktop",
    "share/icons/hicolor/16x16/apps/wardkeep.png": ("png", 16),
    "share/icons/hicolor/32x32/apps/wardkeep.png": ("png", 32),
    "share/icons/hicolor/scalable/apps/wardkeep.svg": "svg",
    "share/doc/wardkeep/copyright": "copyright",
    "share/doc/wardkeep/changelog.gz": "gz",
    "share/man/man1/sentrel.1.gz": "gz",
}
PAGES = [path for path, kind in EXPECTED.items() if kind == "html"]
LINK_TARGET = "../lib/wardkeep/sentrel"
MAGIC = {"exe": b"\x7fELF", "wav": b"RIFF", "svg": b"<?xml", "html": b"<!DOCTYPE html>",
         "copyright": b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
         "gz": b"\x1f\x8b"}



def run(*cmd, cwd=None):
    done = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def desktop_keys(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line and not line.startswith("#"))


class Tree:
    """One installed tree, read the same way from a folder or from the .deb's data."""

    def __init__(self, entries):
        self.entries = entries  # path -> (mode, link target or None, first bytes or full text)

    @classmethod
    def from_folder(cls, root):
        entries = {}
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                mode = os.lstat(path).st_mode
                if stat.S_ISLNK(mode):
                    entries[os.path.relpath(path, root)] = (mode, os.readlink(path), b"")
                else:
                    with open(path, "rb") as f:
                        entries[os.path.relpath(path, root)] = (mode, None, f.read())
        return cls(entries)

    @classmethod
    def from_deb(cls, deb, prefix):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
        entries = {}
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            for member in tar.getmembers():
                if member.isdir():
                    continue
                name = os.path.normpath(member.name)
                if not name.startswith(prefix + "/"):
                    # Anything outside the prefix is unexpected; keep it so it is reported.
                    entries["<outside>/" + name] = (member.mode, None, b"")
                    continue
                rel = name[len(prefix) + 1:]
                if member.issym():
                    entries[rel] = (stat.S_IFLNK | member.mode, member.linkname, b"")
                else:
                    content = tar.extractfile(member).read()
                    entries[rel] = (stat.S_IFREG | member.mode, None, content)
        return cls(entries)


class InstallCase:
    """Checks shared by the plain install and the package; subclasses provide the tree."""

    tree: Tree
    installed_prefix: str

    def test_holds_exactly_the_expected_files(self):
        found = set(self.tree.entries)
        self.assertEqual(sorted(found - set(EXPECTED)), [], "unexpected files installed")
        self.assertEqual(sorted(set(EXPECTED) - found), [], "files missing from the install")

    def test_each_file_has_its_kind_and_mode(self):
        for path, kind in EXPECTED.items():
            mode, link, content = self.tree.entries.get(path, (0, None, b""))
            with self.subTest(path=path):
                if kind == "link":
                    self.assertTrue(stat.S_ISLNK(mode), "not a symlink")
                    self.assertEqual(link, LINK_TARGET)
                    continue
                self.assertTrue(stat.S_ISREG(mode), "not a regular file")
                executable = mode & 0o111 != 0
                self.assertEqual(executable, kind == "exe", f"mode {oct(mode & 0o777)}")
                self.assertEqual(mode & 0o644, 0o644, "not readable by everyone")
                if isinstance(kind, tuple):
                    self.assertEqual(content[:8], b"\x89PNG\r\n\x1a\n")
                    width, height = struct.unpack(">II", content[16:24])
                    self.assertEqual((width, height), (kind[1], kind[1]))
                elif kind in MAGIC:
                    self.assertTrue(content.startswith(MAGIC[kind]), content[:8])

    def test_pages_link_only_to_what_is_installed(self):
        # A page that links a file we do not ship, or an anchor that is not there,
        # leaves the user at a browser error.
        for page in PAGES:
            html = self.tree.entries[page][2].decode()
            anchors = set(re.findall(r'id="([^"]+)"', html))
            for link in re.findall(r'href="([^"]+)"', html):
                with self.subTest(page=page, link=link):
                    if link.startswith("#"):
                        self.assertIn(link[1:], anchors)
                        continue
                    self.assertNotRegex(link, r"^[a-z]+:", "pages link nothing outside the program directory")
                    target = os.path.normpath(os.path.join(os.path.dirname(page), link.split("#")[0]))
                    self.assertIn(target, self.tree.entries)

    def test_compressed_documents_carry_no_name_or_time(self):
        # gzip -n: the package comes out the same on every build, as Debian asks.
        for path, kind in EXPECTED.items():
            if kind == "gz":
                content = self.tree.entries[path][2]
                with self.subTest(path=path):
                    self.assertEqual(content[3] & 0x08, 0, "file name stored")
                    self.assertEqual(content[4:8], b"\0\0\0\0", "time stamp stored")
                    self.assertTrue(gzip.decompress(content).strip())

    def test_desktop_entry_starts_the_installed_sentrel(self):
        keys = desktop_keys(self.tree.entries[DESKTOP][2].decode())
        self.assertEqual(keys.get("Exec"), f"{self.installed_prefix}/{SENTREL}")
        self.assertEqual(keys.get("Icon"), "wardkeep")
        self.assertEqual(keys.get("Type"), "Application")


class PlainInstall(InstallCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="wardkeep-install-")
        # A blank in the prefix catches unquoted paths in the install script.
        cls.installed_prefix = os.path.join(cls.scratch.name, "pre fix")
        run(CMAKE, "--install", BUILD, "--prefix", cls.installed_prefix)
        cls.tree = Tree.from_folder(cls.installed_prefix)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_link_resolves_to_the_installed_sentrel(self):
        link = os.path.join(self.installed_prefix, "bin/sentrel")
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(self.installed_prefix, SENTREL)))
        self.assertTrue(os.access(link, os.X_OK))

    def test_desktop_entry_validates(self):
        # Hints exit 0 but mean something real, such as no main category, which files
        # the entry under "Other" in the menu; so any output at all fails.
        self.assertEqual(run("desktop-file-validate", os.path.join(self.installed_prefix, DESKTOP)), "")

    def test_destdir_puts_the_same_tree_under_it(self):
        # Distribution builds stage with DESTDIR: nothing may escape it, and the entry
        # must still name the final place, not the staging folder.
        staged = os.path.join(self.scratch.name, "stage")
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/opt/wardkeep"],
                              env={**os.environ, "DESTDIR": staged}, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        tree = Tree.from_folder(os.path.join(staged, "opt/wardkeep"))
        self.assertEqual(sorted(tree.entries), sorted(EXPECTED))
        self.assertEqual(os.listdir(staged), ["opt"])
        keys = desktop_keys(tree.entries[DESKTOP][2].decode())
        self.assertEqual(keys.get("Exec"), f"/opt/wardkeep/{SENTREL}")


class DebianPackage(InstallCase, unittest.TestCase):
    installed_prefix = "/usr"

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="wardkeep-deb-")
        out = os.path.join(cls.scratch.name, "out")
        run(CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
            cwd=cls.scratch.name)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"expected one .deb in {out}, found {debs}")
        cls.deb = os.path.join(out, debs[0])
        cls.tree = Tree.from_deb(cls.deb, "usr")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    def test_control_names_the_package(self):
        self.assertEqual(self.field("Package"), "wardkeep")
        self.assertRegex(self.field("Version"), r"^2\.1(\.0)?$")
        self.assertTrue(self.field("Maintainer"))

    def test_depends_covers_what_sentrel_and_whx3_load(self):
        names = set()
        for alternatives in self.field("Depends").split(","):
            for choice in alternatives.split("|"):
                names.add(choice.split("(")[0].strip())
        # libc6 only appears if shlibdeps really read the binaries.
        # libsdl2-2.0-0: whx3 plays through the distribution's SDL, and gets its fixes with it.
        for wanted in ("libc6", "libqt6widgets6", "libsndfile1", "libsdl2-2.0-0", "qt6-qpa-plugins", "libcurl4"):
            self.assertIn(wanted, names)
        self.assertFalse([n for n in names if n.endswith("-dev")], "build packages in Depends")

    def test_recommends_the_wayland_plugin(self):
        # Nothing links it, and a Wayland session without XWayland cannot start sentrel without it.
        recommended = {choice.split("(")[0].strip() for choice in re.split(r"[,|]", self.field("Recommends"))}
        self.assertIn("qt6-wayland", recommended)

    def test_lintian_finds_no_fault(self):
        # Errors and warnings both fail; the remaining notes (informational tags, not
        # shown without -I) are the help pages beside the program and its old captions.
        done = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb], capture_output=True, text=True)
        faults = [line for line in done.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(faults, [], done.stderr)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_description_says_what_the_program_does(self):
        synopsis, _, long = self.field("Description").partition("\n")
        self.assertTrue(long.strip(), "no long description")
        self.assertNotIn(synopsis.strip(), long, "the synopsis is repeated")
        self.assertRegex(long, "process")


if __name__ == "__main__":
    if BUILD is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1], verbosity=2)
