#!/usr/bin/python3
"""The judges inside the project's commands, judged: tools/fuzz, tools/test,
tools/check-fresh and the rig's Wine runner, each run from a copy in a
scratch tree with stand-ins for what they call (cmake, ctest, dpkg-query,
timeout and Wine's commands, first on PATH), which log every call and answer
as each case needs.

    /usr/bin/python3 tests/rig/commands_test.py

- tools/fuzz bounds every input of every run (-timeout=5, the bound the
  documents give), runs the front end's target as 32-bit code too, takes a
  control as caught only by its own check, and never takes one that hung.
- tools/test's Windows and bare-metal stages run both toolchains' presets,
  whatever the first gives; and, not run as root, it names every missing
  package of the stages asked for in one install command before any stage.
- tools/check-fresh refuses a namespace mark it did not set, before it
  does anything.
- tools/wine_run.sh takes a prefix as made only by the mark of a set-up
  that finished: a half-made one is made anew, a failed set-up leaves none.
- tools/release releases only the top of its own clean checkout; it signs
  only a DLL that passed the contract, hands the PIN over in a file that
  only the signer can read and that is gone afterwards, and moves the
  packages into place only when every step passed: a failure at any step
  leaves no package. Its steps (the build, the checks, the signing, the
  packers) are stand-ins here; each is judged on its own elsewhere.
"""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
COMMANDS = ["CMakeLists.txt", "tools/common.sh", "tools/fuzz", "tools/test", "tools/check-fresh", "tools/wine_run.sh"]

# Each stand-in logs its name and arguments, a line a call, to $SHIM_LOG.
SHIM = """#!/bin/sh
printf '%s' "$(basename "$0")" >>"$SHIM_LOG"
for argument in "$@"; do printf ' %s' "$argument" >>"$SHIM_LOG"; done
printf '\\n' >>"$SHIM_LOG"
"""
SHIMS = {
    # Every package asked for is there, but those SHIM_MISSING names (dpkg-query
    # -W -f='${binary:Package} ${db:Status-Abbrev}\n' PACKAGE...).
    "dpkg-query": SHIM + 'for a in "$@"; do case $a in -*) continue ;; esac\n'
                         '    there=1; for p in $SHIM_MISSING; do [ "$p" = "$a" ] && there=0; done\n'
                         '    [ $there -eq 1 ] && echo "$a ii "\ndone\nexit 0\n',
    # A configure or build fails where SHIM_FAIL names its preset.
    "cmake": SHIM + 'for a in "$@"; do [ -n "$SHIM_FAIL" ] && [ "$a" = "$SHIM_FAIL" ] && exit 1; done\nexit 0\n',
    "ctest": SHIM + "exit 0\n",
    # timeout --kill-after=10 SECONDS PROGRAM ARGUMENTS: the fuzz targets'
    # runs. A control answers as SHIM_CONTROL says: "<exit status>|<line>".
    "timeout": SHIM + """program=$3
case $program in
    *FrontEndFuzzExtraRead|*FrontEndFuzzLeakedState)
        status=${SHIM_CONTROL%%|*}
        line=${SHIM_CONTROL#*|}
        [ -z "$SHIM_CONTROL" ] && case $program in
            *ExtraRead) status=77 line="FrontEndFuzz: 2 reads, not 1 (length 3)" ;;
            *) status=77 line="FrontEndFuzz: heap storage was left (length 9000)" ;;
        esac
        echo "$line"
        exit "$status" ;;
esac
echo "Done 1 runs in 1 second(s)"
exit 0
""",
    # A set-up makes the prefix's system32 and its drive Z: at the root; it
    # fails where SHIM_WINEBOOT says so, or leaves out what SHIM_UNMADE
    # names.
    "wineboot": SHIM + '[ -n "$SHIM_WINEBOOT" ] && { echo "$SHIM_WINEBOOT"; exit 1; }\n'
                       '[ "$SHIM_UNMADE" = system32 ] || mkdir -p "$WINEPREFIX/drive_c/windows/system32"\n'
                       'mkdir -p "$WINEPREFIX/dosdevices"\n'
                       '[ "$SHIM_UNMADE" = z ] || ln -s / "$WINEPREFIX/dosdevices/z:"\n',
    # The set-up has ended when wineserver -w returns: the prefix must not
    # be marked made before.
    "wineserver": SHIM + '[ -e "$WINEPREFIX.ready" ] && echo "marked before wineserver -w" >>"$SHIM_LOG"\nexit 0\n',
    # The program: whether the run holds the prefix's users lock, and
    # whether the program was handed it.
    "wine": SHIM + 'flock -n -x "$WINEPREFIX.users" true && echo "users lock not held" >>"$SHIM_LOG"\n'
                   '[ -e /proc/self/fd/8 ] && echo "users lock handed to the program" >>"$SHIM_LOG"\nexit 0\n',
}


def assert_gives_stage_times(case, output, stages):
    """That the output gives each stage's time, in the stages' order, and
    then the whole run's."""
    lines = output.splitlines()
    case.assertIn("== time of each stage:", lines, output)
    table = lines[lines.index("== time of each stage:") + 1:][:len(stages) + 1]
    case.assertEqual([re.sub(r" +[0-9]+ s$", "", line).strip() for line in table], [*stages, "in all"], output)


class Commands(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = os.path.join(self.folder.name, "project")
        for name in COMMANDS:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))
        seeds = os.path.join(self.root, "tests", "fuzz", "seeds", "FrontEndFuzz")
        os.makedirs(seeds)
        with open(os.path.join(seeds, "a-seed"), "wb") as file:
            file.write(b"\0")
        self.shims = os.path.join(self.folder.name, "shims")
        os.makedirs(self.shims)
        for name, text in SHIMS.items():
            path = os.path.join(self.shims, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.folder.name, "calls.log")

    def run_command(self, *arguments, prefix=(), **environment):
        """(exit status, output, [the stand-ins' calls]), the command run
        after the words of prefix."""
        env = {key: value for key, value in os.environ.items() if key != "CHECK_FRESH_NAMESPACE"}
        env.update(PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, **environment)
        run = subprocess.run([*prefix, os.path.join(self.root, arguments[0]), *arguments[1:]], env=env,
                             capture_output=True, text=True, timeout=120)
        calls = []
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8") as file:
                calls = file.read().splitlines()
        return run.returncode, run.stdout + run.stderr, calls

    def fuzz_runs(self, calls):
        """The fuzz targets' runs among the calls: [(target, arguments)]."""
        runs = []
        for call in calls:
            words = call.split()
            if words[0] == "timeout" and "-max_total_time=1" in words:
                runs.append((words[3], words[4:]))
        return runs

    def test_fuzz_bounds_every_input_and_runs_the_32_bit_target(self):
        status, output, calls = self.run_command("tools/fuzz", "1")
        self.assertEqual(status, 0, output)
        runs = self.fuzz_runs(calls)
        self.assertEqual(sorted(os.path.basename(target) for target, _ in runs),
                         ["BoundedCopyFuzz", "ChecksumFuzz", "FrontEndFuzz", "FrontEndFuzz", "HexStringFuzz"], output)
        for target, arguments in runs:
            with self.subTest(target):
                self.assertIn("-timeout=5", arguments, "each input of a run is bounded at 5 s")
        self.assertTrue(any(target.endswith("/build/fuzz32/tests/fuzz/FrontEndFuzz") for target, _ in runs),
                        "the front end's target runs as 32-bit code")
        self.assertIn("self-check passed: the planted fault was caught by its own check, as expected: "
                      "FrontEndFuzz: 2 reads, not 1", output)
        assert_gives_stage_times(self, output, ["builds", "self-checks", "fuzzing"])

    def test_fuzz_takes_a_control_only_as_its_own_check_caught_it(self):
        cases = {
            "caught by another check": ("77|FrontEndFuzz: 1 reads in the range pass, not 0",
                                        "the planted fault was caught by another check than its own"),
            "hung, after the words of its check": ("124|FrontEndFuzz: 2 reads, not 1 (length 3)",
                                                    "the replay was still running after 60 s"),
            "not caught": ("0|", "the seeds did not catch this planted fault"),
        }
        for name, (answer, wanted) in cases.items():
            with self.subTest(name):
                status, output, _ = self.run_command("tools/fuzz", "1", SHIM_CONTROL=answer)
                self.assertEqual(status, 1, output)
                line = next((l for l in output.splitlines() if l.startswith("FrontEndFuzzExtraRead")), "")
                self.assertIn(f"FAILED: {wanted}", line, output)

    def test_test_runs_both_toolchains_whatever_the_first_gives(self):
        for stage, first, second in (("windows", "mingw", "mingw-gcc"),
                                     ("bare-metal", "mingw", "mingw-gcc")):
            with self.subTest(stage):
                if os.path.exists(self.log):
                    os.remove(self.log)
                status, output, calls = self.run_command("tools/test", stage, SHIM_FAIL=first)
                self.assertEqual(status, 1, output)
                self.assertIn(f"cmake --preset {second}", calls, output)
                self.assertIn(f"cmake --build --preset {second}", calls, output)
                assert_gives_stage_times(self, output, [stage])

    def test_test_names_every_missing_package_of_the_stages_first(self):
        # Not root: id answers as another user's would.
        with open(os.path.join(self.shims, "id"), "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\necho 1000\n")
        os.chmod(os.path.join(self.shims, "id"), 0o755)
        # One package of the native stage, one of the Windows stage only.
        status, output, calls = self.run_command("tools/test", "native", "windows", SHIM_MISSING="googletest wine64")
        self.assertEqual(status, 3, output)
        installs = [line for line in output.splitlines() if "apt-get install" in line]
        self.assertEqual(len(installs), 1, output)
        self.assertTrue(installs[0].endswith("apt-get install -y --no-install-recommends googletest wine64"), output)
        self.assertNotIn("== native", output, "a stage ran before the packages were there")
        self.assertFalse([call for call in calls if call.startswith(("cmake", "ctest"))], calls)

    def test_check_fresh_refuses_a_namespace_mark_it_did_not_set(self):
        # Inherited where it runs in its parent's namespace; set to its own
        # process id there (a shell that execs it keeps its id); and (as
        # root) inherited where it was started inside a namespace that
        # another made (its propagation unchanged: a root that is no mount
        # point, a chroot's, cannot be made private).
        own_id = ["sh", "-c", 'export CHECK_FRESH_NAMESPACE=$$; exec "$0" "$@"']
        cases = [("in its parent's namespace", []), ("its own id, in its parent's namespace", own_id)]
        if os.geteuid() == 0:
            cases.append(("in a namespace of another's", ["unshare", "--mount", "--propagation", "unchanged", "--"]))
        for name, prefix in cases:
            with self.subTest(name):
                status, output, calls = self.run_command("tools/check-fresh", CHECK_FRESH_NAMESPACE="1", prefix=prefix)
                self.assertEqual(status, 1, output)
                self.assertRegex(output, r"CHECK_FRESH_NAMESPACE=[0-9]+ is set, but not by this run")
                self.assertEqual(calls, [], "it did something first")

    def test_stages_say_what_starts_and_are_each_timed_to_the_next(self):
        # The clock set by hand (bash counts SECONDS from what it is given).
        script = ('source "$1"; SECONDS=100; stage first "the first stage"; SECONDS=110; stage second; '
                  'SECONDS=130; stage_times; stage one two three; echo "refused: $?"; stage; echo "refused: $?"')
        run = subprocess.run(["bash", "-c", script, "bash", os.path.join(self.root, "tools", "common.sh")],
                             capture_output=True, text=True, timeout=60)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[:2], ["== the first stage", "== second"], run.stdout)
        self.assertEqual([" ".join(line.split()) for line in lines[2:6]],
                         ["== time of each stage:", "first 10 s", "second 20 s", "in all 30 s"], run.stdout)
        self.assertEqual(lines[6:], ["refused: 2", "refused: 2"], run.stdout)
        self.assertEqual(run.stderr.count("stage: a label and at most one heading"), 2, run.stderr)

    def test_wine_runner_uses_only_a_prefix_whose_set_up_finished(self):
        prefix = os.path.join(self.root, "build", "wine", "win32")
        cases = {
            # A set-up stopped halfway: system32 there, no mark.
            "half-made": (lambda: os.makedirs(os.path.join(prefix, "drive_c", "windows", "system32")), True),
            "never made": (lambda: None, True),
            "made": (lambda: (os.makedirs(prefix), open(prefix + ".ready", "w").close()), False),
        }
        for name, (make, sets_up) in cases.items():
            with self.subTest(name):
                shutil.rmtree(os.path.dirname(prefix), ignore_errors=True)
                make()
                os.makedirs(prefix, exist_ok=True)
                left = os.path.join(prefix, "left-by-the-last-set-up")
                open(left, "w").close()
                if os.path.exists(self.log):
                    os.remove(self.log)
                status, output, calls = self.run_command("tools/wine_run.sh", "win32", "program.exe")
                self.assertEqual(status, 0, output)
                self.assertEqual(calls[:2] == ["wineboot --init", "wineserver -w"], sets_up, calls)
                self.assertEqual(os.path.exists(left), not sets_up, "a half-made prefix was used")
                self.assertTrue(os.path.exists(prefix + ".ready"))
                # The program ran while the run held the prefix's users lock,
                # and was not handed it.
                self.assertEqual(calls[-1], "wine program.exe")
        for name, environment, wanted in (
                ("wineboot fails", {"SHIM_WINEBOOT": "wineboot: no display"}, "failed. Wine said:"),
                ("no system32 made", {"SHIM_UNMADE": "system32"}, "made no drive_c/windows/system32"),
                ("no drive Z: made", {"SHIM_UNMADE": "z"}, "made no drive Z: at the Linux root")):
            with self.subTest(name):
                shutil.rmtree(os.path.dirname(prefix), ignore_errors=True)
                if os.path.exists(self.log):
                    os.remove(self.log)
                status, output, calls = self.run_command("tools/wine_run.sh", "win32", "program.exe",
                                                         **environment)
                self.assertEqual(status, 2, output)
                self.assertIn(wanted, output)
                self.assertFalse(os.path.exists(prefix + ".ready"))
                self.assertNotIn("wine program.exe", calls)


# The steps of tools/release, each a stand-in that logs its name, its
# arguments and its working folder, and fails where SHIM_FAIL names it
# (sign_module.py: SHIM_FAIL=sign_module.py fails its --check too, and
# "signing" its signing alone); those that make a file make it, with
# SHIM_RUN in it. sign_module.py logs the PIN it was given and what kind
# of file carried it; every step logs whether the PIN was in its
# environment.
STEP = """import os, stat, sys
name = os.path.basename(sys.argv[0])
with open(os.environ["SHIM_LOG"], "a") as log:
    log.write(" ".join([name, *sys.argv[1:]]) + "\\n")
    log.write(f"note {name} ran in {os.path.dirname(os.path.abspath(sys.argv[0]))}\\n")
    if "ADLER_SIGNING_PIN" in os.environ:
        log.write(f"note {name} saw the PIN in its environment\\n")
    if name == "sign_module.py" and "--pin-fd" in sys.argv:
        pin = int(sys.argv[sys.argv.index("--pin-fd") + 1])
        kind = "a pipe" if stat.S_ISFIFO(os.fstat(pin).st_mode) else "no pipe"
        log.write(f"note pin {os.read(pin, 100).decode()} through {kind}\\n")
failing = os.environ.get("SHIM_FAIL")
if failing == name or (failing == "signing" and name == "sign_module.py" and "--check" not in sys.argv):
    sys.exit(f"{name}: the planted failure")
outputs = {"sign_module.py": -4, "make_release.py": -1, "make_symbols.py": -1}
if name in outputs and "--check" not in sys.argv:
    with open(sys.argv[outputs[name]], "wb") as file:
        file.write(f"{name} {os.environ.get('SHIM_RUN', '')}".encode())
print(f"{name}: 1 passed, 0 failed")
"""
STEPS = ["module/check_module.py", "module/sign_module.py", "module/make_release.py", "module/make_symbols.py",
         "module/check_symbols.py", "module/check_release.py"]
# The release build: what it leaves in build/release, below the folder it
# runs in; it logs that folder, what is there, and whether the PIN was in
# its environment.
RELEASE_CMAKE = SHIM + """[ -n "${ADLER_SIGNING_PIN+set}" ] && echo "note cmake saw the PIN in its environment" >>"$SHIM_LOG"
if [ "$1 $2 $3" = "--build --preset release" ]; then
    echo "note built in $PWD, of: $(find . -path ./build -prune -o -type f -print | sort | tr '\\n' ' ')" >>"$SHIM_LOG"
    folder=build/release
    mkdir -p "$folder/generated"
    for name in Adler32.dll Adler32.pdb Adler32.map generated/module-contract.json; do echo built >"$folder/$name"; done
    echo "$PWD/$folder/Adler32-1.0.0.0.zip" >"$folder/release-package.txt"
    echo "$PWD/$folder/Adler32-1.0.0.0-symbols.zip" >"$folder/symbols-package.txt"
fi
exit 0
"""


class Release(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.root = os.path.join(self.folder.name, "project")
        for name in ["CMakeLists.txt", "tools/common.sh", "tools/release", *STEPS]:
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            if name.endswith(".py"):
                with open(os.path.join(self.root, name), "w", encoding="utf-8") as file:
                    file.write(STEP)
            else:
                shutil.copy(os.path.join(ROOT, name), os.path.join(self.root, name))
        with open(os.path.join(self.root, ".gitignore"), "w", encoding="utf-8") as file:
            file.write("/build/\n")
        self.git(self.root, "init", "-q")
        self.git(self.root, "add", "-A")
        self.git(self.root, "commit", "-qm", "the scratch project")
        self.shims = os.path.join(self.folder.name, "shims")
        os.makedirs(self.shims)
        for name, text in (("dpkg-query", SHIMS["dpkg-query"]), ("cmake", RELEASE_CMAKE)):
            with open(os.path.join(self.shims, name), "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(os.path.join(self.shims, name), 0o755)
        self.log = os.path.join(self.folder.name, "calls.log")
        self.cert = os.path.join(self.folder.name, "signer.pem")
        self.key = os.path.join(self.folder.name, "signer.key")
        for path in (self.cert, self.key):
            open(path, "w").close()

    @staticmethod
    def git(folder, *arguments):
        subprocess.run(["git", "-C", folder, "-c", "user.name=test", "-c", "user.email=test@example.invalid",
                        *arguments], check=True, capture_output=True, timeout=60)

    def release(self, root=None, **environment):
        """(exit status, output, [the steps' and cmake's calls])."""
        if os.path.exists(self.log):
            os.remove(self.log)
        env = {key: value for key, value in os.environ.items() if not key.startswith(("ADLER_", "GIT_"))}
        env.update(PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, **environment)
        run = subprocess.run([os.path.join(root or self.root, "tools", "release")], env=env, capture_output=True,
                             text=True, timeout=120)
        calls = []
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8") as file:
                calls = file.read().splitlines()
        return run.returncode, run.stdout + run.stderr, calls

    def steps(self, calls):
        return [call.split()[0] for call in calls if call.split()[0].endswith(".py")]

    def placed(self):
        packages = os.path.join(self.root, "build", "release", "packages")
        return sorted(os.listdir(packages)) if os.path.isdir(packages) else []

    def package_files(self):
        """Every file under the release folder that bears a package's name,
        wherever it lies."""
        found = []
        for folder, _, files in os.walk(os.path.join(self.root, "build", "release")):
            found += [os.path.join(folder, name) for name in files if name.endswith(".zip")]
        return found

    def signing(self, **more):
        return dict(ADLER_SIGNING_CERT=self.cert, ADLER_SIGNING_KEY=self.key, ADLER_SIGNING_CA=self.cert, **more)

    def packages(self):
        """{name: content} of the packages in place."""
        folder = os.path.join(self.root, "build", "release", "packages")
        found = {}
        for name in self.placed():
            with open(os.path.join(folder, name), "rb") as file:
                found[name] = file.read()
        return found

    def test_a_release_passes_its_steps_in_order_and_places_its_packages(self):
        for name, environment, wanted in (
                ("unsigned", {}, ["check_module.py", "make_release.py", "make_symbols.py", "check_symbols.py",
                                  "check_release.py"]),
                ("signed", self.signing(), ["sign_module.py", "check_module.py", "sign_module.py", "make_release.py",
                                            "make_symbols.py", "check_symbols.py", "check_release.py"])):
            with self.subTest(name):
                status, output, calls = self.release(**environment)
                self.assertEqual(status, 0, output)
                self.assertEqual(self.steps(calls), wanted, output)
                self.assertEqual(self.placed(), ["Adler32-1.0.0.0-symbols.zip", "Adler32-1.0.0.0.zip", "Adler32.dll"])
                self.assertFalse(os.path.exists(os.path.join(self.root, "build", "release", "work", "staging")))
                self.assertEqual("this release is unsigned" in output, name == "unsigned", output)
                if name == "signed":
                    first = next(call for call in calls if call.split()[0].endswith(".py"))
                    self.assertIn("--check", first, "the certificate was not asked before the build")
                assert_gives_stage_times(self, output, ["build", "checks"])

    def test_it_builds_and_checks_an_export_of_the_commit(self):
        # A file of the working tree that git ignores, and one the status
        # hides (showUntrackedFiles=no): neither may reach the build.
        with open(os.path.join(self.root, ".gitignore"), "a", encoding="utf-8") as file:
            file.write("*.local\n")
        self.git(self.root, "commit", "-qam", "ignore *.local")
        with open(os.path.join(self.root, "tools", "settings.local"), "w", encoding="utf-8") as file:
            file.write("ignored\n")
        status, output, calls = self.release()
        self.assertEqual(status, 0, output)
        export = os.path.join(os.path.realpath(self.root), "build", "release", "work", "source")
        built = next(call for call in calls if call.startswith("note built in "))
        self.assertTrue(built.startswith(f"note built in {export}, of: "), built)
        self.assertNotIn("settings.local", built)
        self.assertIn("./tools/release", built)
        for call in calls:
            if call.startswith("note ") and " ran in " in call:
                self.assertTrue(call.split(" ran in ")[1].startswith(export), f"a step of the checkout ran: {call}")
        self.git(self.root, "config", "status.showUntrackedFiles", "no")
        with open(os.path.join(self.root, "tools", "cstddef"), "w", encoding="utf-8") as file:
            file.write("untracked\n")
        status, output, calls = self.release()
        self.assertEqual(status, 1, output)
        self.assertIn("?? tools/cstddef", output)
        self.assertFalse([call for call in calls if call.startswith("cmake")], "it built anyway")

    def test_a_failure_at_any_step_leaves_the_last_good_packages(self):
        status, output, _ = self.release(SHIM_RUN="the good one", **self.signing())
        self.assertEqual(status, 0, output)
        good = self.packages()
        for step in [os.path.basename(name) for name in STEPS] + ["signing"]:
            with self.subTest(step):
                status, output, calls = self.release(SHIM_FAIL=step, SHIM_RUN="a failed one", **self.signing())
                self.assertEqual(status, 1, output)
                self.assertEqual(self.packages(), good, "the last good packages were not left in place")
                packages = os.path.join(self.root, "build", "release", "packages")
                self.assertEqual([path for path in self.package_files() if not path.startswith(packages)], [],
                                 "a failed release left a package")
                if step == "check_module.py":
                    self.assertNotIn("sign_module.py", self.steps(calls)[1:], "it signed a DLL that failed the contract")
                if step == "sign_module.py":
                    self.assertFalse([call for call in calls if call.startswith("cmake")],
                                     "it built with a certificate that cannot sign")

    def test_the_pin_reaches_the_signer_through_a_pipe_alone(self):
        pin = "8426130577"
        # Its temporary files in a folder of the test's, looked through below.
        temporary = os.path.join(self.folder.name, "tmp")
        os.makedirs(temporary)
        status, output, calls = self.release(ADLER_SIGNING_CERT=self.cert, ADLER_SIGNING_KEY="pkcs11:token=t;object=k",
                                             ADLER_PKCS11_MODULE=self.key, ADLER_SIGNING_CA=self.cert,
                                             ADLER_SIGNING_PIN=pin, ADLER_TIMESTAMP_URL="http://127.0.0.1:9/",
                                             TMPDIR=temporary)
        self.assertEqual(status, 0, output)
        sign = [call for call in calls if call.startswith("sign_module.py") and "--check" not in call]
        self.assertEqual(len(sign), 1, calls)
        self.assertIn(f"note pin {pin} through a pipe", calls)
        self.assertFalse([call for call in calls if "saw the PIN" in call], calls)
        for call in calls:
            if not call.startswith("note pin"):
                self.assertNotIn(pin, call, "the PIN stood in a command's arguments")
        words = sign[0].split()
        self.assertEqual(words[words.index("--pkcs11-module") + 1], self.key)
        self.assertEqual(words[words.index("--timestamp-url") + 1], "http://127.0.0.1:9/")
        # Nothing it wrote holds it: the tree, the release's folders, its
        # temporary files (the stand-ins' own log aside).
        for place, _, files in os.walk(self.folder.name):
            for name in files:
                path = os.path.join(place, name)
                if path != self.log:
                    with open(path, "rb") as file:
                        self.assertNotIn(pin.encode(), file.read(), f"{path} holds the PIN")

    def test_relative_paths_are_taken_from_where_it_runs(self):
        env = {key: value for key, value in os.environ.items() if not key.startswith(("ADLER_", "GIT_"))}
        env.update(PATH=f"{self.shims}:{os.environ['PATH']}", SHIM_LOG=self.log, ADLER_SIGNING_CERT="signer.pem",
                   ADLER_SIGNING_KEY="signer.key", ADLER_SIGNING_CA="signer.pem")
        run = subprocess.run([os.path.join(self.root, "tools", "release")], env=env, capture_output=True, text=True,
                             timeout=120, cwd=self.folder.name)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(self.log, encoding="utf-8") as file:
            sign = [call for call in file.read().splitlines() if call.startswith("sign_module.py")][-1]
        self.assertIn(f" --ca {self.cert} ", sign)
        self.assertIn(f" {self.cert} {self.key} ", sign)

    def test_only_its_own_clean_checkout_is_released(self):
        def change(path):
            with open(os.path.join(self.root, path), "a", encoding="utf-8") as file:
                file.write("# changed\n")
            return self.root

        def exported(folder):
            """A copy of the committed tree (git archive) in folder."""
            os.makedirs(folder)
            archive = subprocess.run(["git", "-C", self.root, "archive", "HEAD"], capture_output=True, check=True,
                                     timeout=60).stdout
            subprocess.run(["tar", "-x", "-C", folder], input=archive, check=True, timeout=60)
            return folder

        cases = {
            "a changed file": (lambda: change("tools/release"), "changes that are not committed"),
            "a file git does not know": (lambda: change("notes.txt"), "changes that are not committed"),
            "a copy inside another checkout": (lambda: exported(os.path.join(self.root, "build", "exported")),
                                               "is not the top of a git checkout of its own"),
            "a copy in no checkout": (lambda: exported(os.path.join(self.folder.name, "exported")),
                                      "is not a git checkout"),
        }
        for name, (make, wanted) in cases.items():
            with self.subTest(name):
                root = make()
                status, output, calls = self.release(root=root)
                self.assertEqual(status, 1, output)
                self.assertIn(wanted, output)
                self.assertEqual([call for call in calls if call.startswith("cmake")], [], "it built anyway")
                self.git(self.root, "checkout", "-q", "--", ".")
                self.git(self.root, "clean", "-qfdx")

    def test_a_signing_key_is_a_file_or_a_pkcs11_uri_with_its_module(self):
        for name, environment, wanted in (
                ("a URI without its module", dict(ADLER_SIGNING_CERT=self.cert, ADLER_SIGNING_KEY="pkcs11:object=k"),
                 "needs ADLER_PKCS11_MODULE"),
                ("a key that is neither", dict(ADLER_SIGNING_CERT=self.cert, ADLER_SIGNING_KEY="/no/such/key"),
                 "neither a file nor a pkcs11: URI"),
                ("a timestamp without a key", dict(ADLER_TIMESTAMP_URL="http://127.0.0.1:9/"),
                 "go with a signing key"),
                ("a URI with the PIN in it", dict(ADLER_SIGNING_CERT=self.cert, ADLER_PKCS11_MODULE=self.key,
                                                 ADLER_SIGNING_KEY="pkcs11:token=t;object=k;pin-value=842613"),
                 "ADLER_SIGNING_KEY carries the PIN (pin-value)"),
                ("a URI that names where the PIN is", dict(ADLER_SIGNING_CERT=self.cert, ADLER_PKCS11_MODULE=self.key,
                                                          ADLER_SIGNING_KEY="pkcs11:token=t;object=k?PIN-Source=/p"),
                 "ADLER_SIGNING_KEY carries the PIN (pin-source)")):
            with self.subTest(name):
                status, output, calls = self.release(**environment)
                self.assertEqual(status, 1, output)
                self.assertIn(wanted, output)
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
