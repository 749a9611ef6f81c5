#!/usr/bin/python3
"""The stand-in host on names outside ASCII, under Wine, against the built
module: a name is handed to the module in the ANSI code page of the locale,
printed as given, and a name that the code page cannot hold is reported as
exactly that, with the code page's number, never as a missing file.

    /usr/bin/python3 tests/wine/host_names_test.py win32|wow64 WINE_RUN plughost.exe Adler32.dll

Three readable files, named in Latin-1, Cyrillic and Japanese, and a name
of no file, under C.UTF-8 (code page 1252) and ru_RU.UTF-8 (1251; the
locale is made for the run with localedef, wherever the system lacks it).
The digests are zlib's.
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

WINDOWS, WINE_RUN, HOST, MODULE = ([sys.argv[1], *map(os.path.abspath, sys.argv[2:5])] if len(sys.argv) == 5
                                   else (None,) * 4)
# A Wine start takes 1-3 s; the locale is made in about 1 s.
COMMAND_SECONDS = 120
FILES = {"café.txt": b"abc", "файл.txt": b"hello", "日本.txt": b"Adler-32"}
MISSING = "missing.txt"
SOURCES = "/usr/share/i18n/locales/ru_RU"


def digest(data):
    return f"{zlib.adler32(data):08x}"


class HostNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.folder = cls.scratch.name
        for name, data in FILES.items():
            with open(os.path.join(cls.folder, name), "wb") as file:
                file.write(data)
        cls.locales = os.path.join(cls.folder, "locales")
        os.makedirs(cls.locales)
        # localedef (libc-bin) reads the locale's sources, which Debian's
        # locales package installs.
        assert os.path.isfile(SOURCES), f"Debian's locales package is missing: no {SOURCES} to make ru_RU from"
        made = subprocess.run(["localedef", "--no-archive", "-i", "ru_RU", "-f", "UTF-8",
                               os.path.join(cls.locales, "ru_RU.UTF-8")], capture_output=True, text=True,
                              timeout=COMMAND_SECONDS)
        # localedef's status is 1 for warnings alone, and it may leave a
        # folder where it failed: the C library's own reading of the locale
        # tells whether it was made.
        charmap = subprocess.run(["locale", "charmap"], capture_output=True, text=True, timeout=COMMAND_SECONDS,
                                 env=dict(os.environ, LC_ALL="ru_RU.UTF-8", LOCPATH=cls.locales))
        assert (charmap.stdout.strip(), charmap.stderr) == ("UTF-8", ""), (
            f"ru_RU.UTF-8 was not made in {cls.locales}: locale charmap said {charmap.stdout + charmap.stderr!r}; "
            f"localedef said: {made.stdout + made.stderr}")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def hash(self, locale):
        env = {key: value for key, value in os.environ.items() if not key.startswith("LC_") and key != "LANG"}
        env.update(LC_ALL=locale, LOCPATH=self.locales)
        result = subprocess.run([WINE_RUN, WINDOWS, HOST, MODULE, *FILES, MISSING], cwd=self.folder, env=env,
                                capture_output=True, timeout=COMMAND_SECONDS)
        return (result.returncode, result.stdout.decode("utf-8").replace("\r", "").splitlines(),
                result.stderr.decode("utf-8").replace("\r", "").splitlines())

    def test_each_name_goes_in_the_locales_code_page_or_is_reported_as_not_held(self):
        missing = f"plughost: {MISSING}: no Adler32 digest (missing, unreadable or in use for writing)"
        for locale, code_page, held in (("C.UTF-8", 1252, ["café.txt"]), ("ru_RU.UTF-8", 1251, ["файл.txt"])):
            with self.subTest(locale):
                status, output, errors = self.hash(locale)
                self.assertEqual(status, 1, errors)
                self.assertEqual(output, [f"{digest(FILES[name])}  {name}" for name in held])
                not_held = [f"plughost: {name}: the ANSI code page ({code_page}) cannot hold this name, and the "
                            "plug-in takes ANSI paths" for name in FILES if name not in held]
                for line in not_held + [missing]:
                    self.assertIn(line, errors)
                self.assertEqual(errors[-1], f"plughost: {len(held)} of {len(FILES) + 1} files hashed")


if __name__ == "__main__":
    if WINDOWS is None:
        sys.exit("usage: host_names_test.py win32|wow64 WINE_RUN plughost.exe Adler32.dll")
    unittest.main(argv=sys.argv[:1], verbosity=2)
