#!/usr/bin/python3
"""tools/hash's second half: each name resolved on the Linux side, handed to
the stand-in host under Wine as the one Windows path that names exactly
that file, and answered in the order given.

    /usr/bin/python3 tools/hash_files.py WINE_RUN PLUGHOST.EXE ADLER32.DLL -- NAME...

Windows reads a name by its own rules, not Linux's: a backslash is a
folder separator, a colon a drive or a stream, a trailing dot or space is
dropped, CON and NUL are devices, a relative name is read from a working
folder that Wine may not reach, and an ANSI path holds at most MAX_PATH - 1
characters. Each of those would have the host read another file, or none,
under the name typed; so a name is refused, with its reason, unless the
path "Z:" + its real folder + its own name (Wine's drive Z: is the Linux
root) reads as exactly that file. What Linux can see is said too: no such
file, a directory, a device, a FIFO, a socket, not readable by this user,
or a file that the system reports as empty but that gives bytes when read
(procfs), whose digest the module would take over no bytes. Only what is
left goes to the host, in batches within Windows' command-line limit.

Each digest goes to the standard output as "DIGEST  NAME", each refusal to
the standard error as "tools/hash: NAME: REASON", in the order of the
names, with the name as typed; the last line counts them all. Exit status:
0 when every name gave a digest, 1 when any did not, 2 when the host could
not be used or did not answer every name it was given (its whole output is
printed).
"""
import errno
import os
import re
import stat
import subprocess
import sys
import tempfile

# An ANSI path may have MAX_PATH characters with its terminating NUL.
MAX_PATH = 260
# A Windows command line has at most 32767 UTF-16 units with its NUL. Each
# argument is counted with two quotes and a space, and some room is kept
# for what Wine adds (the program's own name as a Windows path).
COMMAND_LINE = 32767
COMMAND_LINE_ROOM = 512
# Characters Windows allows in no name, beside the control characters.
FORBIDDEN = {"\\": "a backslash, which Windows reads as a folder separator",
             ":": "a colon, which Windows reads as a drive or a stream",
             "/": "a slash", "<": "a '<'", ">": "a '>'", '"': "a '\"'", "|": "a '|'", "?": "a '?'", "*": "a '*'"}
# The names Windows keeps for its devices, with or without an extension.
RESERVED = ({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {f"COM{n}" for n in "123456789\u00b9\u00b2\u00b3"}
            | {f"LPT{n}" for n in "123456789\u00b9\u00b2\u00b3"})
# A digest line of the host, and the count it ends with.
DIGEST = re.compile(r"([0-9a-f]{8})  (.*)")
COUNT = re.compile(r"plughost: ([0-9]+) of ([0-9]+) files hashed")


class Unusable(Exception):
    """The host could not be used, or did not answer as it must."""


def utf16_length(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def name_fault(name):
    """Why Windows cannot name a file or folder of this name, or None."""
    for character in name:
        if character in FORBIDDEN:
            return f"holds {FORBIDDEN[character]}"
        if ord(character) < 32:
            return f"holds the control character {ord(character):#04x}, which Windows allows in no name"
    if name.endswith((".", " ")):
        return "ends in a dot or a space, which Windows drops, reading another name"
    device = name.split(".", 1)[0].rstrip(" ").upper()
    if device in RESERVED:
        return f"is one that Windows keeps for a device ({device})"
    return None


def windows_path(real):
    """(the Windows path of the absolute Linux path real, None) or (None,
    why Windows cannot name it)."""
    parts = real.split("/")[1:]
    for at, part in enumerate(parts):
        fault = name_fault(part)
        if fault:
            what = "its name" if at == len(parts) - 1 else f"the folder {'/' + '/'.join(parts[:at + 1])} of its path"
            return None, f"{what} {fault}"
    path = "Z:\\" + "\\".join(parts)
    if utf16_length(path) >= MAX_PATH:
        return None, (f"its Windows path ({path[:40]}...) is {utf16_length(path)} characters long, past the "
                      f"{MAX_PATH - 1} of an ANSI path (MAX_PATH)")
    return path, None


def linux_fault(name):
    """Why the file named cannot be hashed, as Linux sees it, or None."""
    try:
        status = os.stat(name)
    except OSError as error:
        return {errno.ENOENT: "no such file", errno.ENOTDIR: "no such file (a part of its path is no folder)",
                errno.EACCES: "a folder of its path cannot be searched by this user",
                errno.ELOOP: "a loop of symbolic links", errno.ENAMETOOLONG: "a name too long for Linux"}.get(
                    error.errno, f"cannot be read ({error.strerror})")
    kind = status.st_mode
    if stat.S_ISDIR(kind):
        return "a directory"
    if stat.S_ISCHR(kind) or stat.S_ISBLK(kind):
        return "a device"
    if stat.S_ISFIFO(kind):
        return "a FIFO (a named pipe)"
    if stat.S_ISSOCK(kind):
        return "a socket"
    if not stat.S_ISREG(kind):
        return "not a regular file"
    try:
        descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM):
            return "not readable by this user"
        return f"cannot be read ({error.strerror})"
    try:
        # procfs reports a length of 0 for what it makes as it is read.
        if status.st_size == 0 and os.read(descriptor, 1):
            return ("the system reports it as empty, but it gives bytes when read (a file of procfs, say): the "
                    "plug-in hashes the length reported, which is none")
    except OSError:
        pass
    finally:
        os.close(descriptor)
    return None


def resolve(name):
    """(Windows path, None) for a name that the host may be given, or (None,
    the reason it is refused)."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return None, "not valid UTF-8, so no Windows program can be given this name"
    fault = linux_fault(name)
    if fault:
        return None, fault
    # The folder by its real path, "." and ".." taken as Linux takes them
    # (after a symbolic link, from where it leads), not by the text as
    # Windows would. The name itself stays, a symbolic link too: Wine
    # follows it as Linux does.
    folder, own = os.path.split(name if name.startswith("/") else os.path.join(os.getcwd(), name))
    real = os.path.join(os.path.realpath(folder), own)
    try:
        real.encode("utf-8")
    except UnicodeEncodeError:
        return None, f"its folder {os.path.dirname(real)!r} is not valid UTF-8, so no Windows program can be given it"
    return windows_path(real)


def batches(paths, fixed):
    """The indexes of the paths, in order, cut into runs whose command lines
    fit beside the fixed part."""
    room = COMMAND_LINE - COMMAND_LINE_ROOM - fixed
    batch, used = [], 0
    for index, path in paths:
        cost = utf16_length(path) + 3
        if batch and used + cost > room:
            yield batch
            batch, used = [], 0
        batch.append(index)
        used += cost
    if batch:
        yield batch


def run_host(wine_run, host, module, paths, folder):
    """[(digest, None) or (None, the host's reason)] for the paths, in
    their order. Raises Unusable unless the host answered each once."""
    # Into files, not pipes: the Wine server that a run starts keeps them
    # open for seconds after the host has ended.
    with tempfile.TemporaryFile(dir=folder) as out, tempfile.TemporaryFile(dir=folder) as err:
        try:
            status = subprocess.run([wine_run, "win32", host, module, *paths], stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, cwd=os.path.dirname(host)).returncode
        except OSError as error:
            raise Unusable(f"the Wine runner could not be started: {error}") from None
        out.seek(0)
        err.seek(0)
        output = out.read().decode("utf-8", "replace").replace("\r", "")
        errors = err.read().decode("utf-8", "replace").replace("\r", "")
    digests = output.splitlines()
    lines = errors.splitlines()
    count = COUNT.fullmatch(lines[-1]) if lines else None
    if status > 1 or not count or int(count.group(2)) != len(paths):
        said = f"{output}{errors}".rstrip("\n")
        if status == 2 and lines and lines[-1].startswith("plughost: "):
            raise Unusable(f"the stand-in host could not use the plug-in:\n{said}")
        raise Unusable(f"the stand-in host did not run to its end under Wine (status {status}); it said:\n{said}")
    reasons = [line for line in lines[:-1] if line.startswith("plughost: ")]
    answers = []
    for path in paths:
        found = DIGEST.fullmatch(digests[0]) if digests else None
        if found and found.group(2) == path:
            answers.append((found.group(1), None))
            digests.pop(0)
        elif reasons and reasons[0].startswith(f"plughost: {path}: "):
            answers.append((None, reasons.pop(0)[len(f"plughost: {path}: "):]))
        else:
            raise Unusable(f"the stand-in host's answers do not follow the names it was given (at {path}):\n"
                           f"{output}{errors}")
    hashed = sum(1 for digest, _ in answers if digest)
    if digests or reasons or int(count.group(1)) != hashed:
        raise Unusable(f"the stand-in host gave answers for no name it was given:\n{output}{errors}")
    # Whatever else Wine said is passed on.
    for line in lines[:-1]:
        if not line.startswith("plughost: "):
            print(line, file=sys.stderr)
    return answers


def say(stream, text):
    stream.buffer.write(os.fsencode(text) + b"\n")
    stream.flush()


def main(argv):
    if len(argv) < 4 or argv[3] != "--":
        print("usage: hash_files.py WINE_RUN PLUGHOST.EXE ADLER32.DLL -- NAME...", file=sys.stderr)
        return 2
    wine_run, host, module = argv[:3]
    names = argv[4:]
    module_path, fault = windows_path(os.path.realpath(module))
    if fault:
        print(f"tools/hash: the module {module} cannot be given to Windows: {fault}", file=sys.stderr)
        return 2
    # [Windows path, digest, reason] for each name: the path for those the
    # host is to be given, the digest or the reason once known.
    answers = []
    for name in names:
        path, reason = resolve(name)
        answers.append([path, None, reason])
    shown = 0

    def show(end):
        """Prints the answers up to end, in order."""
        nonlocal shown
        for path, digest, reason in answers[shown:end]:
            if digest:
                say(sys.stdout, f"{digest}  {names[shown]}")
            else:
                say(sys.stderr, f"tools/hash: {names[shown]}: {reason}")
            shown += 1

    fixed = utf16_length(host) + utf16_length(module_path) + 6
    given = [(index, answer[0]) for index, answer in enumerate(answers) if answer[0]]
    with tempfile.TemporaryDirectory() as folder:
        for batch in batches(given, fixed):
            try:
                results = run_host(wine_run, host, module_path, [answers[index][0] for index in batch], folder)
            except Unusable as error:
                show(batch[0])
                print(f"tools/hash: {error}", file=sys.stderr)
                return 2
            for index, (digest, reason) in zip(batch, results):
                answers[index][1:] = [digest, reason]
            show(batch[-1] + 1)
    show(len(names))
    hashed = sum(1 for _, digest, _ in answers if digest)
    print(f"tools/hash: {hashed} of {len(names)} files hashed", file=sys.stderr)
    return 0 if hashed == len(names) else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
