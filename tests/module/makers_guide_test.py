#!/usr/bin/python3
"""The maker's guide (docs/releasing.md, "The maker's path, step by step"
and "What a recipient runs") run as written, and tools/verify-release on
its release and on three tampered ones.

    /usr/bin/python3 tests/module/makers_guide_test.py PROJECT

PROJECT is the checkout. Its tree as it stands (without build/ and .git)
is copied into a scratch folder and committed there, since a release is
one commit's. The guide's blocks marked "<!-- step: NAME -->" run there
with bash, in order, as they stand, with a home of their own; only the
settings are the test's (the block's variables, with a throw-away root
as the CA and a throw-away time-stamping server on the loopback address),
the CA's signing of the request is the test's, and the recipient's roots
are the throw-away ones. Then tools/verify-release must pass the release,
and fail, by name, on a copy with one byte of the DLL changed, on one whose
SBOM is another commit's, and on another commit's package that names the
first commit.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import zipfile

from signing_test import LEAF_EXTENSIONS, must, timestamp_server, write

PROJECT = sys.argv[1] if len(sys.argv) == 2 else None
# A release or a check builds the module from clean: a few seconds each.
RUN_SECONDS = 300
STEP = re.compile(r"^[ \t]*<!-- step: (\w+) -->\n[ \t]*```sh\n(.*?)^[ \t]*```$", re.M | re.S)
PINS = "87654321\n123456\n"


def steps(guide):
    """{name: its commands}, in the guide's order."""
    found = {}
    for name, block in STEP.findall(guide):
        found[name] = textwrap.dedent(block)
    return found


class MakersGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = cls.folder = cls.scratch.name
        cls.project = os.path.join(folder, "project")
        os.makedirs(cls.project)
        copy = subprocess.run(f"tar -C '{PROJECT}' --exclude=./build --exclude=./.git --exclude=__pycache__ -cf - . |"
                              f" tar -C '{cls.project}' -xf -", shell=True, capture_output=True, text=True)
        assert copy.returncode == 0, copy.stderr
        cls.git("init", "-q")
        cls.git("add", "-A")
        cls.git("commit", "-qm", "the release")
        cls.commit = cls.git("rev-parse", "HEAD").strip()
        with open(os.path.join(cls.project, "docs", "releasing.md"), encoding="utf-8") as file:
            cls.steps = steps(file.read())
        cls.home = os.path.join(folder, "home")
        os.makedirs(cls.home)

        # The CA's root, and the time-stamping authority's, on the loopback
        # address.
        cls.root = cls.make_root("root")
        cls.tsa_root = cls.make_root("tsaroot")
        cls.server, url = timestamp_server(folder, cls.tsa_root, days=30)
        cls.settings = {"SOFTHSM2_CONF": "$HOME/.config/softhsm2/softhsm2.conf",
                        "ADLER_PKCS11_MODULE": "/usr/lib/softhsm/libsofthsm2.so", "ADLER_SIGNING_CA": cls.root,
                        "ADLER_TIMESTAMP_CA": cls.tsa_root,
                        "ADLER_TIMESTAMP_URL": url}
        cls.env = {"HOME": cls.home, "PATH": os.environ["PATH"], "LANG": "C.UTF-8"}

        # The guide, up to the request; the CA's certificate for it; the rest.
        cls.made = cls.run_steps("pins", "token", "request")
        request = os.path.join(cls.home, "signing.csr")
        write(os.path.join(folder, "leaf.ext"), LEAF_EXTENSIONS)
        if os.path.exists(request):
            must(["openssl", "x509", "-req", "-in", request, "-CA", cls.root, "-CAkey", cls.root[:-4] + ".key",
                  "-CAcreateserial", "-out", os.path.join(cls.home, "signing.pem"), "-days", "30",
                  "-extfile", os.path.join(folder, "leaf.ext")])
        cls.released = cls.run_steps("pins", "release", "check", "keep")
        # The guide's release, kept apart: a test makes another.
        cls.packages = os.path.join(cls.project, "build", "release", "packages")
        cls.first = os.path.join(folder, "first-release")
        if os.path.isdir(cls.packages):
            shutil.copytree(cls.packages, cls.first)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.scratch.cleanup()

    @classmethod
    def git(cls, *arguments):
        return must(["git", "-C", cls.project, "-c", "user.name=test", "-c", "user.email=test@example.invalid",
                     *arguments])

    @classmethod
    def make_root(cls, name):
        path = os.path.join(cls.folder, name)
        must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path + ".key", "-out",
              path + ".pem", "-days", "30", "-subj", f"/CN=Adler32 throw-away {name}",
              "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return path + ".pem"

    @classmethod
    def run_steps(cls, *names, folder=None, replace=()):
        """(exit status, output) of the test's settings and the guide's
        steps NAMES, in one bash, the PINs on its input."""
        script = ["set -euo pipefail"] + [f"export {name}={value}" for name, value in cls.settings.items()]
        for name in names:
            block = cls.steps.get(name, f"echo 'the guide has no step {name}' >&2; exit 99")
            for old, new in replace:
                block = block.replace(old, new)
            script.append(block)
        result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder or cls.project, env=cls.env,
                                input=PINS, capture_output=True, text=True, timeout=RUN_SECONDS)
        return result.returncode, result.stdout + result.stderr

    def verify(self, package, *more, options=()):
        result = subprocess.run([os.path.join(self.project, "tools", "verify-release"), "--ca", self.root,
                                 "--timestamp-ca", self.tsa_root, *options, package, *more], cwd=self.project,
                                env=self.env,
                                capture_output=True, text=True, timeout=RUN_SECONDS)
        return result.returncode, result.stdout + result.stderr

    def package(self, source, change, name):
        """A copy of the package SOURCE with change(member, data) applied
        to each member, in a folder NAME, under the package's own name."""
        path = os.path.join(self.folder, name, os.path.basename(source))
        os.makedirs(os.path.dirname(path))
        with zipfile.ZipFile(source) as original, zipfile.ZipFile(path, "w") as target:
            for info in original.infolist():
                target.writestr(info, change(info.filename, original.read(info.filename)))
        return path

    def released_package(self, folder=None):
        """The release package in FOLDER, by default the guide's release."""
        folder = folder or self.first
        (package,) = [name for name in os.listdir(folder) if re.fullmatch(r"Adler32-[0-9.]+\.zip", name)]
        return os.path.join(folder, package)

    def test_the_settings_are_the_guides(self):
        names = re.findall(r"^export (\w+)=", self.steps.get("settings", ""), re.M)
        self.assertEqual(sorted(names), sorted(self.settings))

    def test_the_guide_signs_and_checks_a_release(self):
        status, output = self.made
        self.assertEqual(status, 0, output)
        status, output = self.released
        self.assertEqual(status, 0, output)
        self.assertIn(f"built from commit {self.commit}", output)
        self.assertIn("timestamped by http://127.0.0.1:", output)
        self.assertIn("PASS: the DLL's Authenticode signature verifies against the roots given, and so does its "
                      "timestamp", output)
        self.assertIn(f"PASS: the DLL, its signature removed, is the one commit {self.commit} builds, byte for byte",
                      output)
        self.assertIn(f"PASS: the symbols package's PDB is the one commit {self.commit} builds", output)
        self.assertIn("tools/verify-release: every check held", output)
        self.assertNotIn("FAIL", output)
        kept = os.listdir(os.path.join(self.home, "adler32-symbols"))
        self.assertEqual([name for name in kept if name.endswith("-symbols.zip")], kept)
        self.assertEqual(len(kept), 1, kept)

    def test_a_recipient_on_linux_checks_it(self):
        system = "/etc/ssl/certs/ca-certificates.crt"
        # The timestamp's roots first: "-CAfile" stands inside "-TSA-CAfile".
        for name, tsa_root, stamped in (("the right roots", self.tsa_root, True),
                                        ("roots that do not hold the timestamp", self.root, False)):
            with self.subTest(name):
                recipient = os.path.join(self.folder, "recipient", name.replace(" ", "-"))
                os.makedirs(recipient)
                shutil.copy(self.released_package(), recipient)
                status, output = self.run_steps("recipient", folder=recipient,
                                                replace=((f"-TSA-CAfile {system}", f"-TSA-CAfile {tsa_root}"),
                                                         (f"-CAfile {system}", f"-CAfile {self.root}")))
                self.assertEqual(status, 0, output)
                self.assertIn("Adler32.dll: OK", output)
                said = sorted(line for line in output.splitlines() if line.endswith("verification: ok"))
                self.assertEqual(said, ["Signature verification: ok"] +
                                 (["Timestamp Server Signature verification: ok"] if stamped else []), output)

    def test_what_it_cannot_check_is_refused(self):
        package = self.released_package()
        not_a_zip = os.path.join(self.folder, "not-a-zip", os.path.basename(package))
        os.makedirs(os.path.dirname(not_a_zip))
        write(not_a_zip, "no zip at all\n")
        no_commit = self.package(package, lambda member, data: re.sub(
            rb"Built from commit [0-9a-f]{40}\.", b"Built from a working tree, not from a commit.", data), "no-commit")
        elsewhere = os.path.join(self.folder, "another-repository")
        must(["git", "init", "-q", elsewhere])
        for name, path, options, wanted in (
                ("no zip", not_a_zip, (), "cannot be read as a zip"),
                ("a working tree's package", no_commit, (), "names no one commit"),
                ("a repository without the commit", package, ("--repository", elsewhere),
                 f"the repository {elsewhere} has no commit {self.commit}")):
            with self.subTest(name):
                status, output = self.verify(path, options=options)
                self.assertEqual(status, 2, output)
                self.assertIn(wanted, output)
                self.assertNotIn("every check held", output)

    def test_a_tampered_release_fails(self):
        package = self.released_package()
        with zipfile.ZipFile(package) as archive:
            dll = archive.read("Adler32.dll")
        # Another commit, whose module differs (its PDB holds the source's
        # checksum, and the DLL the PDB's), released unsigned.
        with open(os.path.join(self.project, "src", "Adler32.cpp"), "a", encoding="utf-8") as file:
            file.write("// Another commit.\n")
        self.git("commit", "-qam", "another commit")
        other_commit = self.git("rev-parse", "HEAD").strip()
        # The test's environment names no key: the release is unsigned.
        result = subprocess.run([os.path.join(self.project, "tools", "release")], cwd=self.project, env=self.env,
                                capture_output=True, text=True, timeout=RUN_SECONDS)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        other = self.released_package(self.packages)
        with zipfile.ZipFile(other) as archive:
            other_dll = archive.read("Adler32.dll")
            other_sbom = archive.read("Adler32.spdx.json")
        self.assertNotEqual(dll, other_dll, "the other commit's module is the same: it shows nothing")

        def one_byte(member, data):
            return data[:0x400] + bytes([data[0x400] ^ 1]) + data[0x401:] if member == "Adler32.dll" else data

        def another_sbom(member, data):
            return other_sbom if member == "Adler32.spdx.json" else data

        def names_the_first_commit(member, data):
            return data.replace(other_commit.encode(), self.commit.encode())

        cases = [
            ("a changed byte", package, one_byte, "FAIL: SHA256SUMS holds the SHA-256 of Adler32.dll"),
            ("another commit's SBOM", package, another_sbom, "FAIL: Adler32.spdx.json is the bill of materials"),
            ("another commit's package", other, names_the_first_commit,
             f"FAIL: the DLL, its signature removed, is the one commit {self.commit} builds, byte for byte"),
        ]
        for name, source, change, wanted in cases:
            with self.subTest(name):
                status, output = self.verify(self.package(source, change, name.replace(" ", "-")))
                self.assertEqual(status, 1, output)
                self.assertIn(wanted, output)
                self.assertNotIn("every check held", output)
                self.assertNotIn("Traceback", output)
                if "byte for byte:" in output:
                    # Same machine, same tools: the bytes differ for the
                    # commit's sake alone, and it says so.
                    self.assertIn("the release's SBOM names the same tools, in the same versions, as this build's",
                                  output)


if __name__ == "__main__":
    if PROJECT is None:
        sys.exit("usage: makers_guide_test.py PROJECT")
    unittest.main(argv=sys.argv[:1], verbosity=2)
