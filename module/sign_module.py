#!/usr/bin/python3
"""Signs a built Adler32.dll with Authenticode, as Windows checks a
vendor's file (SmartScreen, application control, virus scanners).

    /usr/bin/python3 module/sign_module.py [--check] [--allow-ecdsa] [--pkcs11-module MODULE] [--pin-fd FD]
        [--timestamp-url URL] [--timestamp-ca FILE] --ca FILE UNSIGNED SIGNED CERTIFICATES KEY SIGNING_TIME

CERTIFICATES is the signer's certificate (PEM, with any intermediate
certificates after it). KEY is its private key: a PEM file outside the
tree, or a PKCS#11 URI (RFC 7512, "pkcs11:token=...;object=...") of a key
kept in a token or an HSM, which MODULE (the token's PKCS#11 library)
reaches through OpenSSL's pkcs11 engine; the key never leaves it. The
PIN (or the key file's passphrase) comes through the inherited descriptor
FD, a pipe, which osslsigncode reads as /dev/fd/FD: it never touches a
disk, nor stands in an argument.

The signer's certificate must be valid at the signing time and now, and
be meant for signing code (the extended key usage codeSigning, and
digitalSignature where it names key usages); otherwise nothing is signed,
and the reason is given. Its key must be RSA: Windows' Smart App Control
accepts RSA signatures only, so an ECDSA key signs only with --allow-ecdsa,
and is said to. Two things are said but not refused: a certificate issued
from 2026-03-01 that is valid for longer than the 460 days a code-signing
certificate may last from then (unusual: a public CA issues none, a
maker's own root may), and a signing without a timestamp, whose signature
ends with the certificate. With --check, only all of that is asked, before
a release builds anything.

osslsigncode signs with SHA-256. The signature's signing time is
SIGNING_TIME (seconds since 1970) rather than the clock's, so that the
same image, key and certificate give the same signed bytes; it is raised
to the certificate's notBefore where it would be earlier, since a
signature older than its certificate is no signature. With URL, an RFC
3161 time-stamping server countersigns the signature, so that it stays
valid after the certificate has expired (the timestamp is the server's
time: such a file is not the same bytes twice).

The signed file is verified before it takes its name: osslsigncode verify
against the roots of --ca (the timestamp against those of --timestamp-ca,
where given), and the signature is appended: the image itself (headers,
sections, the size the contract caps) is the unsigned one, and
osslsigncode's remove-signature must give it back exactly. The file is
made under another name in a folder of its own beside SIGNED and renamed
only when all of this held; on any failure, an interrupt, or the end of
the command that started this one, no file is left under SIGNED (status 1).
Times are printed in ISO 8601, in UTC.
"""
import argparse
import ctypes
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

OSSLSIGNCODE = "osslsigncode"
# A signing, with a time-stamping server's answer, or a removal: each
# takes a second or less.
COMMAND_SECONDS = 120
PR_SET_PDEATHSIG = 1
# The longest a code-signing certificate may be valid for, in days, when
# issued from 2026-03-01 (the CA/Browser Forum's code-signing requirements).
LONGEST_DAYS = 460
LONGEST_FROM = 1772323200  # 2026-03-01T00:00:00Z


class Failed(Exception):
    pass


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def end_with_parent():
    """Asks the kernel to end this process when the one that started it
    ends (a release killed while it signs leaves no signer behind)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def run(command, what, pass_fds=()):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, pass_fds=pass_fds,
                                preexec_fn=end_with_parent)
    except subprocess.TimeoutExpired:
        raise Failed(f"{what} did not end within {COMMAND_SECONDS} s") from None
    except OSError as error:
        raise Failed(f"{what} could not be started: {error}") from None
    if result.returncode != 0:
        print(result.stdout + result.stderr, file=sys.stderr)
        raise Failed(f"{what} failed (its output above)")
    return result.stdout


def certificate(certificates):
    """(notBefore, notAfter, the text of its key usages and its public key)
    of the signer's certificate, the first of the file."""
    text = run(["openssl", "x509", "-in", certificates, "-noout", "-startdate", "-enddate", "-ext",
                "keyUsage,extendedKeyUsage", "-text"], "openssl x509 (the certificate)")
    dates = dict(line.split("=", 1) for line in text.splitlines() if line.startswith(("notBefore=", "notAfter=")))
    return (int(ssl.cert_time_to_seconds(dates["notBefore"].strip())),
            int(ssl.cert_time_to_seconds(dates["notAfter"].strip())), text)


def usages(text):
    """{extension: [its usages]} from openssl x509 -ext's text."""
    found, current = {}, None
    for line in text.splitlines():
        if line.startswith("X509v3 "):
            current = line[len("X509v3 "):].split(":")[0].strip()
            found[current] = []
        elif current and line.startswith(" "):
            found[current] += [usage.strip() for usage in line.split(",")]
    return found


def check(options):
    """The signing time to sign at, once the key and the certificate may
    sign it; Failed with the reason otherwise."""
    if not options.signing_time.isdigit():
        raise Failed(f"the signing time is seconds since 1970, not {options.signing_time!r}")
    pkcs11 = options.key.startswith("pkcs11:")
    if pkcs11 != (options.pkcs11_module is not None):
        raise Failed("a PKCS#11 URI as the key goes with --pkcs11-module, and only it")
    if not pkcs11 and not os.path.isfile(options.key):
        raise Failed(f"the key {options.key} is neither a file nor a pkcs11: URI")
    earliest, latest, text = certificate(options.certificates)
    algorithm = next((line.split(":", 1)[1].strip() for line in text.splitlines()
                      if line.strip().startswith("Public Key Algorithm:")), "unknown")
    if algorithm != "rsaEncryption":
        if not options.allow_ecdsa or algorithm != "id-ecPublicKey":
            raise Failed(f"the certificate's key is not RSA ({algorithm}): Windows' Smart App Control accepts RSA "
                         "signatures only" + (", so an ECDSA key signs only when allowed (--allow-ecdsa)"
                                              if algorithm == "id-ecPublicKey" else ""))
        print("sign_module: signing with an ECDSA key, as allowed: Smart App Control will not accept the signature "
              "(it accepts RSA signatures only)")
    found = usages(text)
    if "Code Signing" not in found.get("Extended Key Usage", []):
        raise Failed("the certificate is not one for signing code: its extended key usage has no codeSigning "
                     f"({', '.join(found.get('Extended Key Usage', [])) or 'none given'})")
    if "Key Usage" in found and "Digital Signature" not in found["Key Usage"]:
        raise Failed(f"the certificate's key usage has no digitalSignature ({', '.join(found['Key Usage'])})")
    now = int(time.time())
    if now < earliest:
        raise Failed(f"the certificate is not valid yet: its notBefore is {iso(earliest)}, and it is {iso(now)}")
    if now > latest:
        raise Failed(f"the certificate has expired: its notAfter was {iso(latest)}, and it is {iso(now)}")
    days = (latest - earliest) / 86400
    if earliest >= LONGEST_FROM and days > LONGEST_DAYS:
        print(f"sign_module: unusual: the certificate is valid for {days:.0f} days ({iso(earliest)} to "
              f"{iso(latest)}), longer than the {LONGEST_DAYS} that a code-signing certificate issued from "
              f"{iso(LONGEST_FROM)[:10]} may last: no public CA issues one")
    if options.timestamp_url is None:
        print(f"sign_module: no timestamp: without a time-stamping server the signature stops being valid when "
              f"the certificate does, at {iso(latest)}")
    signing_time = int(options.signing_time)
    if signing_time < earliest:
        print(f"sign_module: the signing time {iso(signing_time)} is before the certificate's notBefore; "
              f"signing at {iso(earliest)}", file=sys.stderr)
        signing_time = earliest
    if signing_time > latest:
        raise Failed(f"the signing time {iso(signing_time)} is after the certificate's notAfter, {iso(latest)}")
    return signing_time


def sign(options, signing_time, signed):
    command = [OSSLSIGNCODE, "sign", "-certs", options.certificates, "-key", options.key, "-h", "sha256",
               "-time", str(signing_time)]
    if options.pkcs11_module is not None:
        command += ["-pkcs11module", options.pkcs11_module]
    descriptors = ()
    if options.pin_fd is not None:
        command += ["-readpass", f"/dev/fd/{options.pin_fd}"]
        descriptors = (options.pin_fd,)
    if options.timestamp_url is not None:
        command += ["-ts", options.timestamp_url]
    run(command + ["-in", options.unsigned, "-out", signed], "osslsigncode sign", pass_fds=descriptors)
    if not verified(signed, options.ca, options.timestamp_ca) and options.timestamp_url is not None:
        raise Failed("the signed file carries no timestamp, though a time-stamping server was given")
    back = os.path.join(os.path.dirname(signed), "unsigned.dll")
    run([OSSLSIGNCODE, "remove-signature", "-in", signed, "-out", back], "osslsigncode remove-signature")
    with open(back, "rb") as file, open(options.unsigned, "rb") as original:
        if file.read() != original.read():
            raise Failed(f"removing the signature does not give {options.unsigned} back")


def verified(signed, ca, timestamp_ca=None):
    """Whether the signature of SIGNED carries a timestamp, once
    osslsigncode verify has said that the signature, and its timestamp if
    any, verify against the roots of CA (and of TIMESTAMP_CA); Failed, with
    its output, otherwise."""
    verify = [OSSLSIGNCODE, "verify", "-in", signed, "-CAfile", ca]
    if timestamp_ca is not None:
        verify += ["-TSA-CAfile", timestamp_ca]
    said = run(verify, "osslsigncode verify (the signed file, against the roots given)")
    # osslsigncode exits 0 where the timestamp's chain failed (it then takes
    # the signature at today's time), so its words are read too.
    lines = [line.strip() for line in said.splitlines()]
    stamped = any(line.startswith("Timestamp Server Signature verification:") for line in lines)
    wanted = ["Signature verification: ok"] + (["Timestamp Server Signature verification: ok"] if stamped else [])
    for line in wanted:
        if line not in lines or any(other.endswith("verification: failed") for other in lines):
            print(said, file=sys.stderr)
            raise Failed(f"osslsigncode verify did not say \"{line}\" of the signed file (its output above)")
    return stamped


def interrupted(number, frame):
    raise KeyboardInterrupt(signal.Signals(number).name)


def main(argv):
    parser = argparse.ArgumentParser(prog="sign_module.py", description="Signs Adler32.dll with Authenticode.")
    parser.add_argument("--check", action="store_true", help="only whether the key and certificate may sign")
    parser.add_argument("--allow-ecdsa", action="store_true",
                        help="sign with an ECDSA key, whose signature Smart App Control does not accept")
    parser.add_argument("--pkcs11-module", help="the PKCS#11 library of the token that holds the key")
    parser.add_argument("--pin-fd", type=int, help="an inherited descriptor to read the PIN or passphrase from")
    parser.add_argument("--timestamp-url", help="an RFC 3161 time-stamping server")
    parser.add_argument("--timestamp-ca", help="the roots the timestamp is verified against")
    parser.add_argument("--ca", required=True, help="the roots the signature is verified against")
    for name in ("unsigned", "signed", "certificates", "key", "signing_time"):
        parser.add_argument(name)
    options = parser.parse_args(argv)
    end_with_parent()
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    folder = None
    try:
        if not options.check and os.path.exists(options.signed):
            os.remove(options.signed)
        signing_time = check(options)
        if options.check:
            print(f"sign_module: the key and the certificate may sign at {iso(signing_time)}")
            return 0
        folder = tempfile.mkdtemp(prefix=".signing-", dir=os.path.dirname(os.path.abspath(options.signed)))
        made = os.path.join(folder, "signed.dll")
        sign(options, signing_time, made)
        os.rename(made, options.signed)
    except Failed as error:
        print(f"sign_module: {error}{'' if options.check else f'; {options.signed} is not written'}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as stop:
        print(f"sign_module: stopped ({stop or 'SIGINT'}); {options.signed} is not written", file=sys.stderr)
        return 1
    finally:
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)
    stamped = f", timestamped by {options.timestamp_url}" if options.timestamp_url else ""
    print(f"sign_module: signed {options.signed} with SHA-256 at signing time {iso(signing_time)}{stamped}; it "
          "verifies against the roots given, and removing the signature gives the unsigned image back")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
