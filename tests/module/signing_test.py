#!/usr/bin/python3
"""cmake/sign_module.py judged on the built DLL, with keys and servers that
this run makes and throws away (none is kept, none is committed):

    /usr/bin/python3 tests/module/signing_test.py Adler32.dll

- a root (CA) and code-signing certificates it signed, valid for two days;
- a SoftHSM2 token, in which pkcs11-tool makes an RSA key pair: the private
  key is made there and never leaves it (the token says "never
  extractable"); openssl makes its certificate request through the token;
- a time-stamping authority with a root of its own: openssl ts answering
  RFC 3161 requests behind an HTTP responder on the loopback address.

Each signature is read from the file's certificate table and printed by
openssl pkcs7, never by the code that made it: its digests must be
SHA-256 and its signing time the one asked for, or the certificate's
notBefore where that was earlier. osslsigncode verify, given the roots,
must accept each signed file; ten days on, after the certificate has
expired, only the timestamped one. Every failure of a signing (a key that
is not the certificate's, a wrong PIN, a time-stamping server that does
not answer, a removed signature that does not give the image back, a
removal that fails) must leave no file under the signed name. The PIN must
never stand in osslsigncode's arguments. And the same RSA key, certificate
and time must give the same signed bytes, where an ECDSA key does not.
"""
import http.server
import os
import re
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN = os.path.join(HERE, "..", "..", "cmake", "sign_module.py")
DLL = sys.argv[1] if len(sys.argv) == 2 else None
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "514926"
# Any command here takes a second or less.
COMMAND_SECONDS = 60
LATER = 10 * 86400
CERTIFICATE_SECURITY_DIRECTORY = 4
LEAF_EXTENSIONS = ("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
                   "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n")
TSA_EXTENSIONS = ("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n"
                  "authorityKeyIdentifier=keyid,issuer\n")
TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""
ENGINE_CONFIG = """openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
MODULE_PATH = {module}
PIN = {pin}
init = 0
"""
# Logs each call's arguments to $SHIM_LOG, a line each, then runs the real
# osslsigncode, except for remove-signature where $SHIM_REMOVAL says
# "fails" or "changes" (one byte added to what it gives).
SHIM = """#!/bin/sh
printf '%s\\n' "$*" >>"$SHIM_LOG"
if [ "$1" = remove-signature ] && [ -n "$SHIM_REMOVAL" ]; then
    [ "$SHIM_REMOVAL" = fails ] && { echo "remove-signature: refused" >&2; exit 1; }
    "$REAL_OSSLSIGNCODE" "$@" || exit 1
    printf x >>"$5"
    exit 0
fi
exec "$REAL_OSSLSIGNCODE" "$@"
"""


def must(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, **options)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: exit status {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def write(path, text, mode=0o644):
    with open(path, "w", encoding="ascii") as file:
        file.write(text)
    os.chmod(path, mode)
    return path


def certificate_time(certificate, field):
    """notBefore or notAfter, in seconds since 1970."""
    line = must(["openssl", "x509", "-in", certificate, "-noout", f"-{field.lower()}"])
    return int(ssl.cert_time_to_seconds(line.strip().split("=", 1)[1]))


def signature_text(signed):
    """openssl's print of the PKCS#7 in the file's certificate table."""
    with open(signed, "rb") as file:
        data = file.read()
    entry = pefile.PE(data=data, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[CERTIFICATE_SECURITY_DIRECTORY]
    length, _, kind = struct.unpack_from("<IHH", data, entry.VirtualAddress)
    assert kind == 2, f"the certificate table holds a PKCS#7 (type 2), not type {kind}"
    with tempfile.NamedTemporaryFile(suffix=".der") as der:
        der.write(data[entry.VirtualAddress + 8:entry.VirtualAddress + length])
        der.flush()
        return must(["openssl", "pkcs7", "-inform", "DER", "-in", der.name, "-print"])


def signed_facts(signed):
    """(the digest algorithms the signature names, its signing time)."""
    text = signature_text(signed)
    signed_part = text.split("unauth_attr:")[0]
    digests = set(re.findall(r"(?:md_algs|digest_alg):\s*\n\s*algorithm: (\S+)", signed_part))
    # The image's own digest, in the signed content (SpcIndirectDataContent).
    digests |= set(re.findall(r"prim:\s+OBJECT\s+:(sha\w*|md5)\s*$", signed_part, re.M))
    times = re.findall(r"object: signingTime \(1\.2\.840\.113549\.1\.9\.5\)\s*\n.*\n\s*UTCTIME:(.+)", signed_part)
    return digests, [int(ssl.cert_time_to_seconds(t.strip())) for t in times]


class TimestampServer(http.server.BaseHTTPRequestHandler):
    """Answers each RFC 3161 request with openssl ts -reply."""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        folder = self.server.folder
        with tempfile.TemporaryDirectory(dir=folder) as work:
            request, reply = os.path.join(work, "request.tsq"), os.path.join(work, "reply.tsr")
            with open(request, "wb") as file:
                file.write(query)
            result = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                     "-queryfile", request, "-inkey", os.path.join(folder, "tsa.key"),
                                     "-signer", os.path.join(folder, "tsa.pem"), "-out", reply],
                                    capture_output=True, timeout=COMMAND_SECONDS)
            if result.returncode != 0:
                self.send_response(500)
                self.end_headers()
                return
            with open(reply, "rb") as file:
                answer = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *arguments):
        pass


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = cls.folder = cls.scratch.name
        cls.root = cls.make_root("root", "Adler32 throw-away test root", days=2)
        cls.file_key, cls.file_cert = cls.make_leaf("file", days=2)
        cls.other_key, _ = cls.make_leaf("other", days=2)
        cls.ec_key, cls.ec_cert = cls.make_leaf("ec", days=2, key="ec", curve="prime256v1")

        # The token: its key pair made inside it, its certificate request
        # signed through it.
        tokens = os.path.join(folder, "tokens")
        os.makedirs(tokens)
        cls.env = dict(os.environ, SOFTHSM2_CONF=write(os.path.join(folder, "softhsm2.conf"),
                                                       f"directories.tokendir = {tokens}\n"
                                                       "objectstore.backend = file\nlog.level = ERROR\n"))
        must(["softhsm2-util", "--init-token", "--free", "--label", "adler", "--so-pin", "000000", "--pin", PIN],
             env=cls.env)
        must(["pkcs11-tool", "--module", SOFTHSM, "--token-label", "adler", "--login", "--pin", PIN,
              "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label", "signer"], env=cls.env)
        cls.objects = must(["pkcs11-tool", "--module", SOFTHSM, "--token-label", "adler", "--login", "--pin", PIN,
                            "--list-objects", "--type", "privkey"], env=cls.env)
        cls.uri = "pkcs11:token=adler;object=signer;type=private"
        engine = write(os.path.join(folder, "engine.cnf"), ENGINE_CONFIG.format(module=SOFTHSM, pin=PIN), 0o600)
        request = os.path.join(folder, "token.csr")
        must(["openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", cls.uri,
              "-subj", "/CN=Adler32 throw-away token signer", "-out", request], env=dict(cls.env, OPENSSL_CONF=engine))
        cls.token_cert = cls.sign_request(request, "token", days=2)
        cls.pin_file = write(os.path.join(folder, "signing.pin"), PIN, 0o600)
        cls.wrong_pin_file = write(os.path.join(folder, "wrong.pin"), "111111", 0o600)

        # The time-stamping authority, on the loopback address.
        cls.tsa_root = cls.make_root("tsaroot", "Adler32 throw-away TSA root", days=3650)
        must(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(folder, "tsa.key"),
              "-out", os.path.join(folder, "tsa.csr"), "-subj", "/CN=Adler32 throw-away TSA"])
        write(os.path.join(folder, "tsa.ext"), TSA_EXTENSIONS)
        must(["openssl", "x509", "-req", "-in", os.path.join(folder, "tsa.csr"), "-CA", cls.tsa_root,
              "-CAkey", os.path.join(folder, "tsaroot.key"), "-CAcreateserial", "-out", os.path.join(folder, "tsa.pem"),
              "-days", "3650", "-extfile", os.path.join(folder, "tsa.ext")])
        write(os.path.join(folder, "tsa.serial"), "01\n")
        write(os.path.join(folder, "tsa.cnf"), TSA_CONFIG.format(serial=os.path.join(folder, "tsa.serial")))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimestampServer)
        cls.server.folder = folder
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.tsa_url = f"http://127.0.0.1:{cls.server.server_address[1]}/"

        # osslsigncode, seen through a stand-in that logs its arguments.
        shims = os.path.join(folder, "shims")
        os.makedirs(shims)
        write(os.path.join(shims, "osslsigncode"), SHIM, 0o755)
        cls.env.update(PATH=f"{shims}:{os.environ['PATH']}", REAL_OSSLSIGNCODE=shutil.which("osslsigncode"),
                       SHIM_LOG=os.path.join(folder, "osslsigncode.log"))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.scratch.cleanup()

    @classmethod
    def make_root(cls, name, subject, days):
        path = os.path.join(cls.folder, name)
        must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path + ".key", "-out",
              path + ".pem", "-days", str(days), "-subj", f"/CN={subject}",
              "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        return path + ".pem"

    @classmethod
    def sign_request(cls, request, name, days):
        path = os.path.join(cls.folder, name)
        write(path + ".ext", LEAF_EXTENSIONS)
        must(["openssl", "x509", "-req", "-in", request, "-CA", cls.root, "-CAkey", cls.root[:-4] + ".key",
              "-CAcreateserial", "-out", path + ".pem", "-days", str(days), "-extfile", path + ".ext"])
        return path + ".pem"

    @classmethod
    def make_leaf(cls, name, days, key="rsa:2048", curve=None):
        path = os.path.join(cls.folder, name)
        if curve:
            must(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out", path + ".key"])
            must(["openssl", "req", "-new", "-key", path + ".key", "-out", path + ".csr",
                  "-subj", f"/CN=Adler32 throw-away {name} signer"])
        else:
            must(["openssl", "req", "-newkey", key, "-nodes", "-keyout", path + ".key", "-out", path + ".csr",
                  "-subj", f"/CN=Adler32 throw-away {name} signer"])
        return path + ".key", cls.sign_request(path + ".csr", name, days)

    def sign(self, name, certificate, key, signing_time, *options, **environment):
        """(exit status, output, the signed file's path), the signed name
        holding a stale file first, which only a signing may replace."""
        signed = os.path.join(self.folder, f"{name}.dll")
        with open(signed, "wb") as file:
            file.write(b"a stale file under the signed name")
        if os.path.exists(self.env["SHIM_LOG"]):
            os.remove(self.env["SHIM_LOG"])
        result = subprocess.run([sys.executable, SIGN, *options, DLL, signed, certificate, key, str(signing_time)],
                                capture_output=True, text=True, timeout=4 * COMMAND_SECONDS,
                                env=dict(self.env, **environment))
        return result.returncode, result.stdout + result.stderr, signed

    def verify(self, signed, at=None):
        command = ["osslsigncode", "verify", "-CAfile", self.root, "-TSA-CAfile", self.tsa_root, "-in", signed]
        if at is not None:
            command += ["-time", str(at)]
        return subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, env=self.env)

    def token_signing(self, name, *options):
        return self.sign(name, self.token_cert, self.uri, certificate_time(self.token_cert, "startdate"),
                         "--pkcs11-module", SOFTHSM, "--pin-file", self.pin_file, *options)

    def test_the_token_made_its_key_and_keeps_it(self):
        self.assertIn("signer", self.objects)
        self.assertRegex(self.objects, r"Access:.*never extractable", self.objects)
        self.assertRegex(self.objects, r"Access:.*\blocal\b", self.objects)

    def test_a_key_in_the_token_signs_and_a_timestamp_outlives_the_certificate(self):
        expired = certificate_time(self.token_cert, "enddate") + LATER
        status, output, stamped = self.token_signing("stamped", "--timestamp-url", self.tsa_url)
        self.assertEqual(status, 0, output)
        with open(self.env["SHIM_LOG"], encoding="utf-8") as file:
            calls = file.read()
        self.assertIn("-readpass", calls)
        self.assertNotIn(PIN, calls, "the PIN stood in osslsigncode's arguments")
        now = self.verify(stamped)
        self.assertEqual(now.returncode, 0, now.stdout + now.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", now.stdout)
        after = self.verify(stamped, at=expired)
        self.assertEqual(after.returncode, 0, "the timestamped signature was refused after the certificate expired:\n"
                         + after.stdout + after.stderr)

        status, output, plain = self.token_signing("plain")
        self.assertEqual(status, 0, output)
        self.assertEqual(self.verify(plain).returncode, 0)
        self.assertNotEqual(self.verify(plain, at=expired).returncode, 0,
                            "a signature without a timestamp was accepted after its certificate expired")

    def test_a_file_key_still_signs(self):
        status, output, signed = self.sign("file", self.file_cert, self.file_key,
                                           certificate_time(self.file_cert, "startdate"))
        self.assertEqual(status, 0, output)
        result = self.verify(signed)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_sha256_and_the_signing_time_asked_for_never_before_the_certificate(self):
        start = certificate_time(self.file_cert, "startdate")
        for name, asked, wanted in (("asked after notBefore", start + 3600, start + 3600),
                                    ("asked before notBefore", start - 86400, start)):
            with self.subTest(name):
                status, output, signed = self.sign("timed", self.file_cert, self.file_key, asked)
                self.assertEqual(status, 0, output)
                digests, times = signed_facts(signed)
                self.assertEqual(digests, {"sha256"}, "every digest of the signature is SHA-256")
                self.assertEqual(times, [wanted], "the signing time, read from the signature")

    def test_every_failure_leaves_no_signed_file(self):
        start = certificate_time(self.file_cert, "startdate")
        cases = {
            "a key that is not the certificate's": ((self.file_cert, self.other_key, start), {}),
            "a wrong PIN": ((self.token_cert, self.uri, start, "--pkcs11-module", SOFTHSM, "--pin-file",
                             self.wrong_pin_file), {}),
            "a time-stamping server that does not answer": (
                (self.file_cert, self.file_key, start, "--timestamp-url", "http://127.0.0.1:9/"), {}),
            "a removal that does not give the image back": ((self.file_cert, self.file_key, start),
                                                            {"SHIM_REMOVAL": "changes"}),
            "a removal that fails": ((self.file_cert, self.file_key, start), {"SHIM_REMOVAL": "fails"}),
            "a signing time that is no number": ((self.file_cert, self.file_key, "yesterday"), {}),
        }
        for name, (arguments, environment) in cases.items():
            with self.subTest(name):
                status, output, signed = self.sign("failed", *arguments, **environment)
                self.assertEqual(status, 1, output)
                self.assertFalse(os.path.exists(signed), f"{signed} was left after: {output}")
                self.assertIn("is not written", output)

    def test_the_same_rsa_signing_gives_the_same_bytes(self):
        start = certificate_time(self.file_cert, "startdate")
        for name, certificate, key, options in (
                ("RSA key file", self.file_cert, self.file_key, ()),
                ("RSA key in the token", self.token_cert, self.uri,
                 ("--pkcs11-module", SOFTHSM, "--pin-file", self.pin_file)),
                ("ECDSA key file", self.ec_cert, self.ec_key, ())):
            with self.subTest(name):
                signed = []
                for turn in (1, 2):
                    status, output, path = self.sign(f"again{turn}", certificate, key, start, *options)
                    self.assertEqual(status, 0, output)
                    with open(path, "rb") as file:
                        signed.append(file.read())
                if name.startswith("ECDSA"):
                    # ECDSA signs with a fresh random number each time.
                    self.assertNotEqual(signed[0], signed[1])
                else:
                    self.assertEqual(signed[0], signed[1])


if __name__ == "__main__":
    if DLL is None:
        sys.exit("usage: signing_test.py Adler32.dll")
    started = time.monotonic()
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    print(f"signing_test: {time.monotonic() - started:.1f} s")
    sys.exit(0 if result.wasSuccessful() else 1)
