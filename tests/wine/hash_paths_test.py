#!/usr/bin/python3
"""tools/hash's paths under Wine, against the built module: the names that
Windows would read as another file, or none, are refused; every other
name's digest is its own file's (zlib's, of the bytes Linux reads), from
any working folder, for any number of names, and beside a second run.

    /usr/bin/python3 tests/wine/hash_paths_test.py WINE_RUN plughost.exe Adler32.dll

It runs tools/hash_files.py, the half of tools/hash that resolves the
names and runs the host, with this build's stand-in host and module, in
the 32-bit prefix that tools/hash uses. Beside each name that Windows
reads by its own rules stands the file Windows would read instead, with
other bytes: x\\y beside x/y, f.txt. beside f.txt, case beside Case, and a
win.ini in a folder too deep for Windows beside the prefix's own.
"""
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
HASH_FILES = os.path.join(HERE, "..", "..", "tools", "hash_files.py")
WINE_RUN, HOST, MODULE = map(os.path.abspath, sys.argv[1:4]) if len(sys.argv) == 4 else (None,) * 3
# A run is one Wine start a batch, 1-3 s each.
COMMAND_SECONDS = 300


def digest(data):
    return f"{zlib.adler32(data):08x}"


def make(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    return path


def hash_files(names, cwd):
    """(exit status, [lines of its output and errors, in the order
    written])."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("LC_") and key != "LANG"}
    env["LC_ALL"] = "C.UTF-8"
    result = subprocess.run([sys.executable, HASH_FILES, WINE_RUN, HOST, MODULE, "--", *names], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS)
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


class HashPaths(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.folder = self.scratch.name

    def test_each_name_gives_its_own_files_digest_or_its_reason(self):
        for name, data in (("abc.txt", b"abc"), ("x/y", b"the file x/y"), ("f.txt", b"f.txt alone"),
                           ("g.txt", b"g.txt alone"), ("Case", b"Case, capital"), ("café.txt", b"caf\xe9"),
                           ("with space/inner.txt", b"inner"), ("other/inner/abc.txt", b"another abc")):
            make(self.folder, name, data)
        os.symlink(os.path.join(self.folder, "other", "inner"), os.path.join(self.folder, "into-other"))
        cases = [
            ("abc.txt", b"abc", None),
            ("x\\y", b"holds a backslash", "its name holds a backslash"),
            ("f.txt.", b"with its dot", "its name ends in a dot or a space"),
            ("g.txt ", b"with its space", "its name ends in a dot or a space"),
            ("case", None, "no such file"),
            ("z:abc.txt", b"z:", "its name holds a colon"),
            ("café.txt", b"caf\xe9", None),
            ("файл.txt", b"cyrillic", "the ANSI code page (1252) cannot hold this name"),
            ("with space/inner.txt", b"inner", None),
            ("into-other/../abc.txt", b"another abc", None),
            ("nul.txt", b"n", "its name is one that Windows keeps for a device (NUL)"),
        ]
        for name, data, _ in cases:
            if data is not None and not os.path.exists(os.path.join(self.folder, name)):
                make(self.folder, name, data)
        status, lines = hash_files([name for name, _, _ in cases], self.folder)
        self.assertEqual(status, 1, lines)
        self.assertEqual(len(lines), len(cases) + 1, lines)
        for (name, data, reason), line in zip(cases, lines):
            with self.subTest(name):
                if reason is None:
                    self.assertEqual(line, f"{digest(data)}  {name}")
                else:
                    self.assertTrue(line.startswith(f"tools/hash: {name}: {reason}"), line)
        self.assertEqual(lines[-1], f"tools/hash: 4 of {len(cases)} files hashed")

    def test_from_a_folder_deeper_than_windows_reaches(self):
        # Wine starts no program in a folder past MAX_PATH (it starts in
        # the Windows folder, beside the prefix's own win.ini); the names
        # are absolute, so a name within MAX_PATH is read wherever the run
        # is started.
        within = os.path.join(self.folder, *["d" * 50] * 4)
        deep = os.path.join(within, *["e" * 50] * 2)
        make(within, "win.ini", b"the win.ini within reach")
        make(deep, "win.ini", b"the win.ini too deep")
        status, lines = hash_files(["../../win.ini", "win.ini"], deep)
        self.assertEqual(status, 1, lines)
        self.assertEqual(lines[0], f"{digest(b'the win.ini within reach')}  ../../win.ini")
        self.assertRegex(lines[1], r"^tools/hash: win\.ini: its Windows path .* is \d+ characters long, past the 259")

    def test_three_thousand_names_in_one_call_and_two_calls_at_once(self):
        names = [f"file-with-a-fairly-long-name-{i:05d}.txt" for i in range(3000)]
        for name in names:
            make(self.folder, name, name.encode())
        results = {}

        def run(key, given):
            results[key] = (given, *hash_files(given, self.folder))

        runs = [threading.Thread(target=run, args=("all", names)),
                threading.Thread(target=run, args=("some", names[::7]))]
        for thread in runs:
            thread.start()
        for thread in runs:
            thread.join()
        for key, (given, status, lines) in results.items():
            with self.subTest(key):
                self.assertEqual(status, 0, lines[-20:])
                self.assertEqual(lines, [f"{digest(name.encode())}  {name}" for name in given]
                                 + [f"tools/hash: {len(given)} of {len(given)} files hashed"])


if __name__ == "__main__":
    if WINE_RUN is None:
        sys.exit("usage: hash_paths_test.py WINE_RUN plughost.exe Adler32.dll")
    unittest.main(argv=sys.argv[:1], verbosity=2)
