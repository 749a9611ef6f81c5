#!/usr/bin/python3
"""tools/hash judged without Wine: the command and its helper
(tools/hash_files.py) run from a copy in a scratch tree, with stand-ins for
cmake, dpkg-query and the Wine runner, first on PATH; the runner's
stand-in answers as the stand-in host does, reading each Windows path it is
given as Wine does (Z: is the Linux root) and taking the digest from zlib.
What Wine itself makes of the paths is judged under Wine, against the
real module (tests/wine/hash_paths_test.py).

    PYTHONPATH=tools /usr/bin/python3 tests/rig/hash_test.py

- Each name is refused with the reason Linux or Windows gives, or handed
  to the host as the absolute Windows path of exactly that file, from any
  working folder; every name is answered in the order given, as typed,
  and the last line counts them all.
- Any number of names: the host is given them in batches that each fit
  Windows' command line.
- A host that did not answer every name it was given is never taken for a
  result (status 2, its output shown).
- --help builds nothing; -- ends the options; a build folder of another
  user is named, with what to do; Wine runs in the user's language in
  UTF-8 (the locale made where the system lacks it); it ends no Wine
  server.
"""
import json
import os
import selectors
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

# tools/hash_files.py, on the path that ctest gives (tools/).
import hash_files
from commands_test import SHIM, SHIMS

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

# The Wine runner, in tools/hash's place: logs the locale it was given, its
# working folder and its arguments ("wine_run" and JSON, a line a call); makes the prefix (--set-up: where SHIM_GO is named, says so
# first and waits for that file, at most 20 s); and answers as the stand-in
# host does for every path, unless SHIM_HOST says "crash" (no last line) or
# "another" (a digest for a path it was not given).
HASH_WINE_RUN = """#!/usr/bin/python3
import json, os, sys, time, zlib
arguments = sys.argv[1:]
with open(os.environ["SHIM_LOG"], "a", encoding="utf-8", errors="surrogateescape") as log:
    log.write("wine_run " + json.dumps({"LC_ALL": os.environ.get("LC_ALL", ""), "LOCPATH": os.environ.get("LOCPATH", ""),
                                        "cwd": os.getcwd(), "arguments": arguments}) + "\\n")
if arguments[1] == "--set-up":
    if os.environ.get("SHIM_GO"):
        print("wine_run: setting up the Wine prefix", file=sys.stderr, flush=True)
        for _ in range(400):
            if os.path.exists(os.environ["SHIM_GO"]):
                break
            time.sleep(0.05)
    sys.exit(0)
host, module, *paths = arguments[1:]
hashed = 0
for path in paths:
    if os.environ.get("SHIM_HOST") == "another":
        path = path + "x"
    try:
        with open("/" + path[3:].replace("\\\\", "/"), "rb") as file:
            print(f"{zlib.adler32(file.read()):08x}  {path}")
        hashed += 1
    except OSError:
        print(f"plughost: {path}: no Adler32 digest (missing, unreadable or in use for writing)", file=sys.stderr)
if os.environ.get("SHIM_HOST") != "crash":
    print(f"plughost: {hashed} of {len(paths)} files hashed", file=sys.stderr)
sys.exit(0 if hashed == len(paths) else 1)
"""


def digest(data):
    return f"{zlib.adler32(data):08x}"


def make(folder, name, data=b""):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    return path


class Hash(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = os.path.join(self.folder.name, "project")
        for name in ["CMakeLists.txt", "tools/common.sh", "tools/hash", "tools/hash_files.py"]:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))
        # The build's folder, which the host runs in.
        os.makedirs(os.path.join(self.root, "build", "module"))
        self.shims = os.path.join(self.folder.name, "shims")
        os.makedirs(self.shims)
        for path, text in ((os.path.join(self.root, "tools", "wine_run.sh"), HASH_WINE_RUN),
                           (os.path.join(self.shims, "dpkg-query"), SHIMS["dpkg-query"]),
                           (os.path.join(self.shims, "cmake"), SHIMS["cmake"]),
                           (os.path.join(self.shims, "wineserver"), SHIM)):
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.folder.name, "calls.log")
        # The files named, in a folder apart from the project.
        self.files = os.path.join(self.folder.name, "files")
        os.makedirs(self.files)

    def hash(self, *names, cwd=None, **environment):
        """(exit status, its output and errors as one text, in the order
        written, [the Wine runner's calls], [every call])."""
        env = {key: value for key, value in os.environ.items() if not key.startswith("LC_") and key != "LANG"}
        env.update(PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, **environment)
        if os.path.exists(self.log):
            os.remove(self.log)
        run = subprocess.run([os.path.join(self.root, "tools", "hash"), *names], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, cwd=cwd or self.files, timeout=120)
        calls = []
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8", errors="replace") as file:
                calls = file.read().splitlines()
        return (run.returncode, run.stdout.decode("utf-8", "replace"),
                [json.loads(call[len("wine_run "):]) for call in calls if call.startswith("wine_run ")], calls)

    def host_runs(self, runs):
        """The stand-in host's runs among the runner's: [[the paths it was
        given]]."""
        return [run["arguments"][3:] for run in runs if run["arguments"][1] != "--set-up"]

    def test_each_name_is_its_own_file_or_refused_with_its_reason(self):
        other = os.path.join(self.folder.name, "other")
        make(other, "inner/keep")
        make(other, "abc.txt", b"the other abc.txt")
        cases = [
            ("abc.txt", b"abc", None),
            ("empty", b"", None),
            ("sub/deeper/file.bin", b"\x00\xff" * 3000, None),
            ("with space.txt", b"spaced", None),
            ("x\\y", b"holds a backslash", "its name holds a backslash, which Windows reads as a folder separator"),
            ("f.txt.", b"f.", "its name ends in a dot or a space, which Windows drops"),
            ("g.txt ", b"g ", "its name ends in a dot or a space, which Windows drops"),
            ("z:abc.txt", b"z", "its name holds a colon, which Windows reads as a drive or a stream"),
            ("nul.txt", b"n", "its name is one that Windows keeps for a device (NUL)"),
            ("Com1", b"c", "its name is one that Windows keeps for a device (COM1)"),
            ("a<b", b"<", "its name holds a '<'"),
            ("tab\there", b"t", "its name holds the control character 0x09"),
            ("bad:folder/file", b"f", "the folder "),
            ("case", None, "no such file"),
            ("abc.txt/more", None, "no such file (a part of its path is no folder)"),
            ("folder", "folder", "a directory"),
            ("fifo", "fifo", "a FIFO (a named pipe)"),
            ("socket", "socket", "a socket"),
            ("/dev/null", "device", "a device"),
            ("/proc/self/stat", "procfs", "the system reports it as empty, but it gives bytes when read"),
            # Linux takes ".." after a symbolic link from where the link
            # leads; Windows would take it from the text.
            ("into-other/../abc.txt", b"the other abc.txt", None),
            ("link-to-abc", b"abc", None),
        ]
        for name, data, _ in cases:
            if isinstance(data, bytes) and name not in ("into-other/../abc.txt", "link-to-abc"):
                make(self.files, name, data)
        make(self.files, "f.txt", b"f")
        make(self.files, "g.txt", b"g")
        make(self.files, "x/y", b"x/y")
        make(self.files, "Case", b"Case")
        os.makedirs(os.path.join(self.files, "folder"))
        os.mkfifo(os.path.join(self.files, "fifo"))
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(os.path.join(self.files, "socket"))
        self.addCleanup(listener.close)
        os.symlink(os.path.join(other, "inner"), os.path.join(self.files, "into-other"))
        os.symlink("abc.txt", os.path.join(self.files, "link-to-abc"))
        # From another working folder, each name as the user would type it.
        elsewhere = os.path.join(self.folder.name, "elsewhere")
        os.makedirs(elsewhere)
        typed = [name if name.startswith("/") else f"../files/{name}" for name, _, _ in cases]
        status, output, calls, _ = self.hash(*typed, cwd=elsewhere)
        self.assertEqual(status, 1, output)
        lines = output.splitlines()[1:]  # after the build's line
        self.assertEqual(len(lines), len(cases) + 1, output)
        for (name, data, reason), shown, line in zip(cases, typed, lines):
            with self.subTest(name):
                if reason is None:
                    self.assertEqual(line, f"{digest(data)}  {shown}")
                else:
                    self.assertTrue(line.startswith(f"tools/hash: {shown}: {reason}"), line)
        self.assertEqual(lines[-1], f"tools/hash: 6 of {len(cases)} files hashed")
        # The host was given absolute paths on Z:, each the real folder and
        # the file's own name, and ran outside the user's folder.
        runs = self.host_runs(calls)
        self.assertEqual(len(runs), 1, calls)
        files = os.path.realpath(self.files)
        self.assertEqual(runs[0], ["Z:" + (os.path.join(files, name) if name != "into-other/../abc.txt" else
                                           os.path.join(os.path.realpath(other), "abc.txt")).replace("/", "\\")
                                   for name, _, reason in cases if reason is None])
        self.assertNotEqual(calls[-1]["cwd"], elsewhere)

    def test_a_path_past_max_path_is_refused_and_one_just_within_it_hashed(self):
        files = os.path.realpath(self.files)
        # "Z:" and the path's 259 characters at most; a folder name has at
        # most 255.
        room = hash_files.MAX_PATH - 1 - len("Z:" + files) - 1
        within = make(self.files, f"{'d' * 200}/{'e' * (room - 201)}", b"within")
        past = make(self.files, f"{'d' * 200}/{'e' * (room - 200)}", b"past")
        status, output, _, _ = self.hash(within, past)
        self.assertEqual(status, 1, output)
        self.assertIn(f"{digest(b'within')}  {within}", output)
        self.assertIn(f"tools/hash: {past}: its Windows path (Z:\\", output)
        self.assertIn(f"is {hash_files.MAX_PATH} characters long, past the {hash_files.MAX_PATH - 1} of an ANSI "
                      "path (MAX_PATH)", output)

    def test_any_number_of_names_in_batches_that_fit_the_command_line(self):
        names = [f"a-name-long-enough-to-need-several-batches-{i:05d}.txt" for i in range(3000)]
        for name in names:
            make(self.files, name, name.encode())
        # A refused name among them, and one given twice.
        given = names[:1500] + ["missing"] + names[1500:] + [names[0]]
        status, output, calls, _ = self.hash(*given)
        self.assertEqual(status, 1, output)
        lines = output.splitlines()[1:]
        wanted = [f"{digest(name.encode())}  {name}" if name != "missing" else "tools/hash: missing: no such file"
                  for name in given]
        self.assertEqual(lines, wanted + [f"tools/hash: 3001 of {len(given)} files hashed"])
        runs = self.host_runs(calls)
        self.assertGreater(len(runs), 2, "the names did not need batches")
        self.assertEqual(sum(len(run) for run in runs), 3001)
        for run in runs:
            line = sum(hash_files.utf16_length(word) + 3 for word in run)
            self.assertLess(line, hash_files.COMMAND_LINE - hash_files.COMMAND_LINE_ROOM, "a batch too long")

    def test_a_host_that_did_not_answer_every_name_is_no_result(self):
        make(self.files, "a.txt", b"a")
        for name, answer, wanted in (
                ("no last line", "crash", "the stand-in host did not run to its end under Wine"),
                ("a path it was not given", "another", "the stand-in host's answers do not follow the names")):
            with self.subTest(name):
                status, output, _, _ = self.hash("a.txt", SHIM_HOST=answer)
                self.assertEqual(status, 2, output)
                self.assertIn(wanted, output)
                self.assertNotIn("files hashed\n" if answer == "crash" else "tools/hash: 1 of 1", output)

    def test_help_builds_nothing_and_two_dashes_end_the_options(self):
        status, output, _, calls = self.hash("--help")
        self.assertEqual(status, 0, output)
        self.assertIn("usage: tools/hash [--] FILE...", output)
        self.assertEqual(calls, [], "--help did something")
        for arguments in (("--frobnicate", "a.txt"), ()):
            with self.subTest(arguments):
                status, output, _, calls = self.hash(*arguments)
                self.assertEqual(status, 2, output)
                self.assertIn("usage: tools/hash", output)
                self.assertEqual(calls, [])
        make(self.files, "-x", b"dash")
        make(self.files, "--help", b"help")
        status, output, _, _ = self.hash("--", "-x", "--help")
        self.assertEqual(status, 0, output)
        self.assertIn(f"{digest(b'dash')}  -x\n{digest(b'help')}  --help\n", output)

    def test_a_build_folder_of_another_user_is_named(self):
        # This user, as id answers, owns none of the scratch tree.
        with open(os.path.join(self.shims, "id"), "w", encoding="utf-8") as file:
            file.write('#!/bin/sh\ncase "$1" in -u) echo 4242 ;; -un) echo someone ;; esac\n')
        os.chmod(os.path.join(self.shims, "id"), 0o755)
        module = os.path.join(self.root, "build", "module")
        make(module, "CMakeCache.txt")
        make(self.files, "a.txt", b"a")
        status, output, _, calls = self.hash("a.txt")
        self.assertEqual(status, 2, output)
        self.assertRegex(output, r"build(/module(/CMakeCache\.txt)?)? belongs to \S+, not to someone")
        self.assertIn("sudo rm -rf", output)
        self.assertFalse([call for call in calls if call.startswith(("cmake", "wine_run"))], calls)

    def test_wine_runs_in_the_users_language_in_utf_8(self):
        # Made in build/locales where the system lacks it.
        make(self.files, "a.txt", b"a")
        installed = "ru_RU.utf8" in subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        locales = "" if installed else os.path.join(self.root, "build", "locales")
        for name, locale, wanted in (
                ("C", {"LANG": "C"}, ("C.UTF-8", "")),
                ("nothing set", {}, ("C.UTF-8", "")),
                ("C.UTF-8", {"LC_ALL": "C.UTF-8"}, ("C.UTF-8", "")),
                ("ru_RU, in LC_CTYPE", {"LANG": "C", "LC_CTYPE": "ru_RU.UTF-8"}, ("ru_RU.UTF-8", locales)),
                ("ru_RU in another charset", {"LC_ALL": "ru_RU.KOI8-R"}, ("ru_RU.UTF-8", locales))):
            with self.subTest(name):
                status, output, calls, _ = self.hash("a.txt", **locale)
                self.assertEqual(status, 0, output)
                runs = [run for run in calls if run["arguments"][1] != "--set-up"]
                self.assertEqual(len(runs), 1, output)
                self.assertEqual((runs[0]["LC_ALL"], runs[0]["LOCPATH"]), wanted, runs)
        if not installed:
            self.assertTrue(os.path.isdir(os.path.join(locales, "ru_RU.UTF-8")))

    def test_a_name_that_is_not_utf_8_is_refused_and_the_others_hashed(self):
        make(self.files, "a.txt", b"a")
        make(self.files, "b.txt", b"b")
        status, output, calls, _ = self.hash("a.txt", b"\xef".decode("utf-8", "surrogateescape"), "b.txt")
        self.assertEqual(status, 1, output)
        self.assertIn("not valid UTF-8, so no Windows program can be given this name", output)
        self.assertEqual([os.path.basename(path.replace("\\", "/")) for path in self.host_runs(calls)[0]],
                         ["a.txt", "b.txt"])
        self.assertTrue(output.endswith("tools/hash: 2 of 3 files hashed\n"), output)

    def test_it_ends_no_wine_server(self):
        # Another run in the prefix (tools/test, a second tools/hash) may be
        # using it.
        make(self.files, "a.txt", b"a")
        status, output, _, calls = self.hash("a.txt")
        self.assertEqual(status, 0, output)
        self.assertFalse([call for call in calls if call.startswith("wineserver")], calls)

    def test_the_runners_messages_come_as_they_are_made(self):
        # The set-up's line must reach the terminal before the set-up is
        # over, not with the host's messages at the end.
        make(self.files, "a.txt", b"abc")
        go = os.path.join(self.folder.name, "go")
        env = dict(os.environ, PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, SHIM_GO=go)
        run = subprocess.Popen([os.path.join(self.root, "tools", "hash"), "a.txt"], env=env, cwd=self.files,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            selector = selectors.DefaultSelector()
            selector.register(run.stderr, selectors.EVENT_READ)
            said, deadline = b"", time.monotonic() + 15
            while b"setting up" not in said:
                left = deadline - time.monotonic()
                line = run.stderr.readline() if left > 0 and selector.select(left) else b""
                if not line:
                    break
                said += line
            self.assertIn(b"setting up", said, "the runner's message had not come while it went on")
            open(go, "w").close()
            out, err = run.communicate(timeout=60)
        finally:
            run.kill()
            run.wait()
        self.assertEqual(run.returncode, 0, said + err)
        self.assertEqual(out, b"024d0127  a.txt\n")

    def test_a_language_the_c_library_does_not_know_is_refused(self):
        status, output, calls, _ = self.hash("a.txt", LC_ALL="xx_YY.UTF-8")
        self.assertEqual(status, 2, output)
        self.assertIn("names a language that the C library does not know", output)
        self.assertEqual(calls, [])


class LinuxFaults(unittest.TestCase):
    """What only a user other than root can be refused: a file, or a folder
    of its path, that this user may not read or search."""

    def test_what_this_user_may_not_read_is_said_so(self):
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            secret = make(folder, "secret.txt", b"s")
            os.chmod(secret, 0)
            closed = make(folder, "closed/inner.txt", b"i")
            os.chmod(os.path.dirname(closed), 0)
            # As root, asked as a user who is not (nobody), with a copy of
            # the helper that user can read.
            shutil.copy(os.path.join(ROOT, "tools", "hash_files.py"), folder)
            check = ("import sys; sys.path.insert(0, sys.argv[1]); import hash_files; "
                     "print(hash_files.linux_fault(sys.argv[2]))")
            for path, wanted in ((secret, "not readable by this user"),
                                 (closed, "a folder of its path cannot be searched by this user")):
                with self.subTest(wanted):
                    command = [sys.executable, "-c", check, folder, path]
                    if os.geteuid() == 0:
                        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
                    said = subprocess.run(command, capture_output=True, text=True, timeout=60)
                    self.assertEqual(said.stdout.strip(), wanted, said.stderr)
            os.chmod(os.path.dirname(closed), stat.S_IRWXU)


if __name__ == "__main__":
    unittest.main(verbosity=2)
