#!/usr/bin/python3
"""tools/check-fresh's guards, judged: it is run from a copy in a scratch
checkout whose path holds a backslash and a space (which the mount table
writes as \\134 and \\040), with stand-ins for debootstrap, chroot and apt,
and the real mount, unshare and git, as root (its mounts are real, in a
namespace of its own; where that cannot be, as another user or inside a
chroot, the tests are skipped, and say why).

    /usr/bin/python3 tests/rig/check_fresh_test.py

- It removes only a root that it made, which bears its mark, and only once
  nothing is mounted inside it: where an unmount fails, the root is left,
  and said to be.
- It refuses a build/check-fresh/RELEASE (or a folder above it in build/)
  that is a symbolic link, before it does anything.
- It makes the root of the release named, bookworm by default, in a
  folder of that release's own, and refuses a release it does not know.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from commands_test import ROOT, SHIM, SHIMS

# debootstrap makes the folders a root has; chroot runs nothing, but
# answers the digest of abc for tools/hash; umount fails for every mount
# where SHIM_UMOUNT says so.
STAND_INS = {
    "dpkg-query": SHIMS["dpkg-query"],
    "apt-get": SHIM + 'echo "http://deb.debian.org/debian"\n',
    "debootstrap": SHIM + 'for folder in proc sys dev etc root tmp; do mkdir -p "$3/$folder"; done\n'
                          'touch "$3/etc/resolv.conf"\n',
    "chroot": SHIM + 'case "$*" in *tools/hash*) echo "024d0127  /tmp/abc.txt" ;; esac\nexit 0\n',
    "umount": SHIM + '[ -n "$SHIM_UMOUNT" ] && exit 32\nexec /usr/bin/umount "$@"\n',
}


def private_mounts():
    """Whether a mount namespace of private mounts can be made here: not
    as another user than root, nor inside a chroot, whose root is no mount
    point (tools/check-fresh's own root, where its tools/test runs)."""
    if os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], capture_output=True,
                          timeout=60).returncode == 0


@unittest.skipUnless(private_mounts(), "tools/check-fresh needs root and a root that can be made private (unshare)")
class CheckFresh(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = os.path.join(self.folder.name, "back\\slash and space", "project")
        for name in ["CMakeLists.txt", "tools/common.sh", "tools/check-fresh"]:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))
        with open(os.path.join(self.root, ".gitignore"), "w", encoding="utf-8") as file:
            file.write("/build/\n")
        git = ["git", "-C", self.root, "-c", "user.name=test", "-c", "user.email=test@example.invalid"]
        for arguments in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "the scratch project"]):
            subprocess.run(git + arguments, check=True, capture_output=True, timeout=60)
        self.shims = os.path.join(self.folder.name, "shims")
        os.makedirs(self.shims)
        for name, text in STAND_INS.items():
            with open(os.path.join(self.shims, name), "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(os.path.join(self.shims, name), 0o755)
        self.log = os.path.join(self.folder.name, "calls.log")
        self.check_fresh = os.path.join(self.root, "build", "check-fresh", "bookworm")

    def run_check_fresh(self, *arguments, **environment):
        if os.path.exists(self.log):
            os.remove(self.log)
        env = {key: value for key, value in os.environ.items() if key != "CHECK_FRESH_NAMESPACE"}
        env.update(PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, **environment)
        run = subprocess.run([os.path.join(self.root, "tools", "check-fresh"), *arguments], env=env, capture_output=True,
                             text=True, timeout=120)
        calls = []
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8", errors="replace") as file:
                calls = file.read().splitlines()
        return run.returncode, run.stdout + run.stderr, calls

    def test_its_own_root_goes_once_nothing_is_mounted_inside(self):
        status, output, calls = self.run_check_fresh()
        self.assertEqual(status, 0, output)
        bookworm = os.path.realpath(self.check_fresh)
        self.assertIn(f"debootstrap --variant=minbase bookworm {bookworm}/root http://deb.debian.org/debian", calls,
                      output)
        self.assertIn("on a fresh Debian 12 (bookworm", output)
        self.assertFalse(os.path.exists(os.path.join(self.check_fresh, "root")), output)
        self.assertFalse(os.path.exists(os.path.join(self.check_fresh, "root.made-by-check-fresh")), output)

        # The mounts inside it cannot be undone: it is left, and said to be,
        # each mount named by its real path.
        status, output, _ = self.run_check_fresh(SHIM_UMOUNT="fails")
        root = os.path.join(os.path.realpath(self.check_fresh), "root")
        self.assertIn(f"still mounted inside {root}, so it is left in place", output)
        self.assertIn(f"{root}/proc", output)
        self.assertTrue(os.path.isdir(os.path.join(root, "root", "Adler32")), output)

        # Its mark is there: the next run removes it first.
        status, output, calls = self.run_check_fresh()
        self.assertEqual(status, 0, output)
        self.assertFalse(os.path.exists(root), output)

    def test_the_release_named(self):
        status, output, calls = self.run_check_fresh("trixie")
        self.assertEqual(status, 0, output)
        trixie = os.path.realpath(os.path.join(os.path.dirname(self.check_fresh), "trixie"))
        self.assertIn(f"debootstrap --variant=minbase trixie {trixie}/root http://deb.debian.org/debian", calls,
                      output)
        self.assertIn("on a fresh Debian 13 (trixie", output)
        for arguments in (["sid"], ["trixie", "bookworm"], ["--release"]):
            with self.subTest(arguments):
                status, output, calls = self.run_check_fresh(*arguments)
                self.assertEqual(status, 2, output)
                self.assertIn("usage: tools/check-fresh [RELEASE]   RELEASE: bookworm trixie", output)
                self.assertEqual(calls, [], output)

    def test_a_root_it_did_not_make_is_left(self):
        root = os.path.join(self.check_fresh, "root")
        os.makedirs(os.path.join(root, "root", ".ssh"))
        keys = os.path.join(root, "root", ".ssh", "authorized_keys")
        with open(keys, "w", encoding="utf-8") as file:
            file.write("ssh-ed25519 AAAA someone\n")
        for name, mark in (("no mark", None), ("the mark of another folder", "2049:1")):
            with self.subTest(name):
                if mark:
                    with open(root + ".made-by-check-fresh", "w", encoding="utf-8") as file:
                        file.write(mark + "\n")
                status, output, calls = self.run_check_fresh()
                self.assertEqual(status, 1, output)
                self.assertIn("was not made by tools/check-fresh (it bears no mark of its own)", output)
                self.assertTrue(os.path.exists(keys), "it removed a root it did not make")
                self.assertFalse([call for call in calls if call.startswith("debootstrap")], calls)

    def test_a_folder_that_is_a_link_is_refused_first(self):
        elsewhere = os.path.join(self.folder.name, "elsewhere")
        keys = os.path.join(elsewhere, "root", "root", ".ssh", "authorized_keys")
        os.makedirs(os.path.dirname(keys))
        with open(keys, "w", encoding="utf-8") as file:
            file.write("ssh-ed25519 AAAA someone\n")
        links = (("build/check-fresh/bookworm", self.check_fresh),
                 ("build/check-fresh", os.path.dirname(self.check_fresh)),
                 ("build", os.path.dirname(os.path.dirname(self.check_fresh))))
        for name, link in links:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.root, "build"), ignore_errors=True)
                if os.path.islink(os.path.join(self.root, "build")):
                    os.remove(os.path.join(self.root, "build"))
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(elsewhere if name == "build/check-fresh/bookworm" else self.folder.name, link)
                status, output, calls = self.run_check_fresh()
                self.assertEqual(status, 1, output)
                self.assertIn("is a symbolic link", output)
                self.assertTrue(os.path.exists(keys), "it removed what the link leads to")
                self.assertFalse([call for call in calls if call.startswith("debootstrap")], calls)
                os.remove(link)


if __name__ == "__main__":
    unittest.main(verbosity=2)
