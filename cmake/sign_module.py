#!/usr/bin/python3
"""Signs a built Adler32.dll with Authenticode, as Windows checks a
vendor's file (SmartScreen, application control, virus scanners).

    /usr/bin/python3 cmake/sign_module.py [--pkcs11-module MODULE] [--pin-file FILE] [--timestamp-url URL]
        UNSIGNED SIGNED CERTIFICATES KEY SIGNING_TIME

CERTIFICATES is the signer's certificate (PEM, with any intermediate
certificates after it). KEY is its private key: a PEM file outside the
tree, or a PKCS#11 URI (RFC 7512, "pkcs11:token=...;object=...") of a key
kept in a token or an HSM, which MODULE (the token's PKCS#11 library)
reaches through OpenSSL's pkcs11 engine; the key never leaves it. FILE
holds the token's PIN (or the key file's passphrase): osslsigncode reads
it from there, so it never stands in a process's arguments.

osslsigncode signs with SHA-256. The signature's signing time is
SIGNING_TIME (seconds since 1970) rather than the clock's, so that the
same image, key and certificate give the same signed bytes; it is raised
to the certificate's notBefore where it would be earlier, since a
signature older than its certificate is no signature. With URL, an RFC
3161 time-stamping server countersigns the signature, so that it stays
valid after the certificate has expired (the timestamp is the server's
time: such a file is not the same bytes twice).

The signature is appended: the image itself (headers, sections, the size
the contract caps) is the unsigned one, and osslsigncode's
remove-signature must give it back exactly. On any failure the status is 1
and SIGNED is removed: a signed file exists only when all of this held.
"""
import argparse
import os
import ssl
import subprocess
import sys
import tempfile

OSSLSIGNCODE = "osslsigncode"
# A signing, with a time-stamping server's answer, or a removal: each
# takes a second or less.
COMMAND_SECONDS = 120


class Failed(Exception):
    pass


def run(command, what):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failed(f"{what} did not end within {COMMAND_SECONDS} s") from None
    except OSError as error:
        raise Failed(f"{what} could not be started: {error}") from None
    if result.returncode != 0:
        print(result.stdout + result.stderr, file=sys.stderr)
        raise Failed(f"{what} failed (its output above)")
    return result.stdout


def not_before(certificates):
    """The signer's certificate's notBefore, in seconds since 1970: the
    first certificate of the file is the signer's."""
    line = run(["openssl", "x509", "-in", certificates, "-noout", "-startdate"], "openssl x509 (the certificate)")
    return int(ssl.cert_time_to_seconds(line.strip().split("=", 1)[1]))


def sign(options):
    if not options.signing_time.isdigit():
        raise Failed(f"the signing time is seconds since 1970, not {options.signing_time!r}")
    pkcs11 = options.key.startswith("pkcs11:")
    if pkcs11 != (options.pkcs11_module is not None):
        raise Failed("a PKCS#11 URI as the key goes with --pkcs11-module, and only it")
    signing_time = int(options.signing_time)
    earliest = not_before(options.certificates)
    if signing_time < earliest:
        print(f"sign_module: the signing time {signing_time} is before the certificate's notBefore; "
              f"signing at {earliest}", file=sys.stderr)
        signing_time = earliest
    command = [OSSLSIGNCODE, "sign", "-certs", options.certificates, "-key", options.key, "-h", "sha256",
               "-time", str(signing_time)]
    if pkcs11:
        command += ["-pkcs11module", options.pkcs11_module]
    if options.pin_file is not None:
        command += ["-readpass", options.pin_file]
    if options.timestamp_url is not None:
        command += ["-ts", options.timestamp_url]
    run(command + ["-in", options.unsigned, "-out", options.signed], "osslsigncode sign")
    with tempfile.TemporaryDirectory() as folder:
        back = os.path.join(folder, "unsigned.dll")
        run([OSSLSIGNCODE, "remove-signature", "-in", options.signed, "-out", back], "osslsigncode remove-signature")
        with open(back, "rb") as file, open(options.unsigned, "rb") as original:
            if file.read() != original.read():
                raise Failed(f"removing the signature from {options.signed} does not give {options.unsigned} back")
    return signing_time


def main(argv):
    parser = argparse.ArgumentParser(prog="sign_module.py", description="Signs Adler32.dll with Authenticode.")
    parser.add_argument("--pkcs11-module", help="the PKCS#11 library of the token that holds the key")
    parser.add_argument("--pin-file", help="a file holding the token's PIN or the key file's passphrase")
    parser.add_argument("--timestamp-url", help="an RFC 3161 time-stamping server")
    for name in ("unsigned", "signed", "certificates", "key", "signing_time"):
        parser.add_argument(name)
    options = parser.parse_args(argv)
    if os.path.exists(options.signed):
        os.remove(options.signed)
    signing_time = None
    try:
        signing_time = sign(options)
    except Failed as error:
        print(f"sign_module: {error}; {options.signed} is not written", file=sys.stderr)
        return 1
    finally:
        # Whatever stopped the signing (an error of any kind, an interrupt)
        # leaves no file under the signed name.
        if signing_time is None and os.path.exists(options.signed):
            os.remove(options.signed)
    stamped = f", timestamped by {options.timestamp_url}" if options.timestamp_url else ""
    print(f"sign_module: signed {options.signed} with SHA-256 at signing time {signing_time}{stamped}; "
          "removing the signature gives the unsigned image back")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
