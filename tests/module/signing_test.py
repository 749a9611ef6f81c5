#!/usr/bin/python3
"""module/sign_module.py judged on the built DLL, with keys and servers that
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
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pefile

import sign_module

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN = sign_module.__file__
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
# openssl ca's least: a database of its own in {folder}, every extension
# from -extfile.
CA_CONFIG = """[ ca ]
default_ca = the_ca
[ the_ca ]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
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
# "fails" or "changes" (one byte added to what it gives); where $SHIM_SLOW
# names a file, a signing writes its process id there first and takes a
# minute.
SHIM = """#!/bin/sh
printf '%s\\n' "$*" >>"$SHIM_LOG"
if [ "$1" = sign ] && [ -n "$SHIM_SLOW" ]; then
    echo $$ >"$SHIM_SLOW"
    sleep 60
fi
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


def timestamp_server(folder, root, days):
    """(the server, its URL): a time-stamping authority on the loopback
    address, its certificate signed by ROOT (whose key lies beside it),
    valid for DAYS, its files in FOLDER. shutdown() ends it."""
    must(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(folder, "tsa.key"),
          "-out", os.path.join(folder, "tsa.csr"), "-subj", "/CN=Adler32 throw-away TSA"])
    write(os.path.join(folder, "tsa.ext"), TSA_EXTENSIONS)
    must(["openssl", "x509", "-req", "-in", os.path.join(folder, "tsa.csr"), "-CA", root, "-CAkey", root[:-4] + ".key",
          "-CAcreateserial", "-out", os.path.join(folder, "tsa.pem"), "-days", str(days),
          "-extfile", os.path.join(folder, "tsa.ext")])
    write(os.path.join(folder, "tsa.serial"), "01\n")
    write(os.path.join(folder, "tsa.cnf"), TSA_CONFIG.format(serial=os.path.join(folder, "tsa.serial")))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimestampServer)
    server.folder = folder
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        folder = cls.folder = cls.scratch.name
        cls.root = cls.make_root("root", "Adler32 throw-away test root", days=2)
        cls.file_key, cls.file_cert = cls.make_leaf("file", days=2)
        cls.other_key, _ = cls.make_leaf("other", days=2)
        cls.ec_key, cls.ec_cert = cls.make_leaf("ec", days=2, key="ec", curve="prime256v1")
        cls.long_key, cls.long_cert = cls.make_leaf("long", days=500)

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
        # Certificates that may not sign: expired, not valid yet, for
        # another purpose, without digitalSignature; and the root itself.
        now = int(time.time())
        cls.expired_key, cls.expired_cert = cls.make_leaf("expired", start=now - 40 * 86400, end=now - 10 * 86400)
        cls.early_key, cls.early_cert = cls.make_leaf("early", start=now + 86400, end=now + 10 * 86400)
        cls.server_key, cls.server_cert = cls.make_leaf("server", days=2, extensions=LEAF_EXTENSIONS.replace(
            "extendedKeyUsage=codeSigning", "extendedKeyUsage=serverAuth"))
        cls.agreement_key, cls.agreement_cert = cls.make_leaf("agreement", days=2, extensions=LEAF_EXTENSIONS.replace(
            "keyUsage=critical,digitalSignature", "keyUsage=critical,keyAgreement"))
        cls.other_root = cls.make_root("otherroot", "Adler32 throw-away other root", days=2)

        # The time-stamping authority, on the loopback address.
        cls.tsa_root = cls.make_root("tsaroot", "Adler32 throw-away TSA root", days=3650)
        cls.server, cls.tsa_url = timestamp_server(folder, cls.tsa_root, days=3650)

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
    def sign_request(cls, request, name, days=None, start=None, end=None, extensions=LEAF_EXTENSIONS):
        """The root's certificate for the request, valid for days from now,
        or from start to end (seconds since 1970; openssl ca sets any
        dates)."""
        path = os.path.join(cls.folder, name)
        write(path + ".ext", extensions)
        if days is not None:
            must(["openssl", "x509", "-req", "-in", request, "-CA", cls.root, "-CAkey", cls.root[:-4] + ".key",
                  "-CAcreateserial", "-out", path + ".pem", "-days", str(days), "-extfile", path + ".ext"])
            return path + ".pem"
        database = os.path.join(cls.folder, f"{name}.ca")
        os.makedirs(database)
        write(os.path.join(database, "index.txt"), "")
        write(os.path.join(database, "serial"), "01\n")
        config = write(os.path.join(database, "ca.cnf"), CA_CONFIG.format(folder=database))
        stamp = lambda seconds: time.strftime("%Y%m%d%H%M%SZ", time.gmtime(seconds))  # noqa: E731
        must(["openssl", "ca", "-config", config, "-batch", "-notext", "-cert", cls.root, "-keyfile",
              cls.root[:-4] + ".key", "-in", request, "-out", path + ".pem", "-startdate", stamp(start),
              "-enddate", stamp(end), "-extfile", path + ".ext"])
        return path + ".pem"

    @classmethod
    def make_leaf(cls, name, days=None, key="rsa:2048", curve=None, **dates):
        path = os.path.join(cls.folder, name)
        if curve:
            must(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out", path + ".key"])
            must(["openssl", "req", "-new", "-key", path + ".key", "-out", path + ".csr",
                  "-subj", f"/CN=Adler32 throw-away {name} signer"])
        else:
            must(["openssl", "req", "-newkey", key, "-nodes", "-keyout", path + ".key", "-out", path + ".csr",
                  "-subj", f"/CN=Adler32 throw-away {name} signer"])
        return path + ".key", cls.sign_request(path + ".csr", name, days, **dates)

    def command(self, signed, certificate, key, signing_time, *options, pin=None, ca=None):
        """The signing's command line, with the descriptor that carries the
        PIN (a pipe, as tools/release gives it), if any."""
        descriptors = []
        if pin is not None:
            read, send = os.pipe()
            os.write(send, pin.encode())
            os.close(send)
            self.addCleanup(os.close, read)
            options = ("--pin-fd", str(read), *options)
            descriptors.append(read)
        if "--timestamp-url" in options and "--timestamp-ca" not in options:
            options = ("--timestamp-ca", self.tsa_root, *options)
        return ([sys.executable, SIGN, "--ca", ca or self.root, *options, DLL, signed, certificate, key,
                 str(signing_time)], descriptors)

    def sign(self, name, certificate, key, signing_time, *options, pin=None, ca=None, **environment):
        """(exit status, output, the signed file's path), the signed name
        holding a stale file first, which only a signing may replace."""
        signed = os.path.join(self.folder, f"{name}.dll")
        with open(signed, "wb") as file:
            file.write(b"a stale file under the signed name")
        if os.path.exists(self.env["SHIM_LOG"]):
            os.remove(self.env["SHIM_LOG"])
        command, descriptors = self.command(signed, certificate, key, signing_time, *options, pin=pin, ca=ca)
        result = subprocess.run(command, capture_output=True, text=True, timeout=4 * COMMAND_SECONDS,
                                env=dict(self.env, **environment), pass_fds=descriptors)
        return result.returncode, result.stdout + result.stderr, signed

    def verify(self, signed, at=None):
        command = ["osslsigncode", "verify", "-CAfile", self.root, "-TSA-CAfile", self.tsa_root, "-in", signed]
        if at is not None:
            command += ["-time", str(at)]
        return subprocess.run(command, capture_output=True, text=True, timeout=COMMAND_SECONDS, env=self.env)

    def token_signing(self, name, *options):
        return self.sign(name, self.token_cert, self.uri, certificate_time(self.token_cert, "startdate"),
                         "--pkcs11-module", SOFTHSM, *options, pin=PIN)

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
        end = certificate_time(self.file_cert, "enddate")
        token = ("--pkcs11-module", SOFTHSM)
        # name: (the signing's arguments, its options, the environment, what
        # the refusal says)
        cases = {
            "a key that is not the certificate's": ((self.file_cert, self.other_key, start), {}, {},
                                                    "osslsigncode sign failed"),
            "a wrong PIN": ((self.token_cert, self.uri, start, *token), {"pin": "111111"}, {},
                            "osslsigncode sign failed"),
            "a time-stamping server that does not answer": (
                (self.file_cert, self.file_key, start, "--timestamp-url", "http://127.0.0.1:9/"), {}, {},
                "osslsigncode sign failed"),
            "a chain that the roots given do not hold": ((self.file_cert, self.file_key, start),
                                                         {"ca": self.other_root}, {}, "osslsigncode verify"),
            "a timestamp that its authority's roots do not hold": (
                (self.file_cert, self.file_key, start, "--timestamp-url", self.tsa_url, "--timestamp-ca",
                 self.other_root), {}, {}, "osslsigncode verify"),
            "a removal that does not give the image back": ((self.file_cert, self.file_key, start), {},
                                                            {"SHIM_REMOVAL": "changes"}, "does not give"),
            "a removal that fails": ((self.file_cert, self.file_key, start), {}, {"SHIM_REMOVAL": "fails"},
                                     "remove-signature failed"),
            "a signing time that is no number": ((self.file_cert, self.file_key, "yesterday"), {}, {},
                                                 "seconds since 1970"),
            "a signing time after the certificate's end": ((self.file_cert, self.file_key, end + 60), {}, {},
                                                           "is after the certificate's notAfter"),
            "an expired certificate": ((self.expired_cert, self.expired_key, start), {}, {},
                                       "the certificate has expired: its notAfter was 20"),
            "a certificate not valid yet": ((self.early_cert, self.early_key, start), {}, {},
                                            "the certificate is not valid yet"),
            "a certificate for servers": ((self.server_cert, self.server_key, start), {}, {},
                                          "its extended key usage has no codeSigning (TLS Web Server"),
            "a certificate without digitalSignature": ((self.agreement_cert, self.agreement_key, start), {}, {},
                                                       "key usage has no digitalSignature"),
            "the root itself": ((self.root, self.root[:-4] + ".key", start), {}, {},
                                "its extended key usage has no codeSigning (none given)"),
            "a key file with a PKCS#11 module": ((self.file_cert, self.file_key, start, *token), {}, {},
                                                 "goes with --pkcs11-module, and only it"),
            "a URI without its module": ((self.token_cert, self.uri, start), {}, {},
                                         "goes with --pkcs11-module, and only it"),
            "an ECDSA key not allowed": ((self.ec_cert, self.ec_key, start), {}, {},
                                         "Smart App Control accepts RSA signatures only, so an ECDSA key signs only "
                                         "when allowed (--allow-ecdsa)"),
        }
        for name, (arguments, options, environment, wanted) in cases.items():
            with self.subTest(name):
                status, output, signed = self.sign("failed", *arguments, **options, **environment)
                self.assertEqual(status, 1, output)
                self.assertFalse(os.path.exists(signed), f"{signed} was left after: {output}")
                self.assertIn("is not written", output)
                self.assertIn(wanted, output)
                self.assertNotIn(PIN, output)
                self.assertEqual(os.listdir(self.folder), [entry for entry in os.listdir(self.folder)
                                                           if not entry.startswith(".signing-")],
                                 "a signing's own folder was left")

    def test_a_stopped_signing_leaves_no_signed_file_and_no_signer(self):
        start = certificate_time(self.file_cert, "startdate")
        for name, stop in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM),
                           ("its parent killed", None)):
            with self.subTest(name):
                signed = os.path.join(self.folder, "stopped.dll")
                noted = os.path.join(self.folder, "signer.pid")
                for path in (signed, noted):
                    if os.path.exists(path):
                        os.remove(path)
                command, _ = self.command(signed, self.file_cert, self.file_key, start)
                if stop is None:
                    # A parent of its own, killed with SIGKILL as a release
                    # might be: no clean-up of the parent's runs.
                    command = ["sh", "-c", '"$@"; :', "sh", *command]
                process = subprocess.Popen(command, env=dict(self.env, SHIM_SLOW=noted), stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
                try:
                    deadline = time.monotonic() + COMMAND_SECONDS
                    while not os.path.exists(noted) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    time.sleep(0.2)
                    with open(noted) as file:
                        signer = int(file.read())
                    process.send_signal(stop or signal.SIGKILL)
                    output, _ = process.communicate(timeout=COMMAND_SECONDS)
                finally:
                    process.kill()
                    process.wait()
                deadline = time.monotonic() + 10
                while os.path.exists(f"/proc/{signer}") and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(os.path.exists(f"/proc/{signer}"), "the signer outlived its caller")
                self.assertFalse(os.path.exists(signed), output)
                left = [entry for entry in os.listdir(self.folder) if entry.startswith(".signing-")]
                if stop is not None:
                    self.assertIn(b"is not written", output)
                    self.assertEqual(left, [], "a stopped signing left its folder")
                # Killed, it can clean nothing: its own folder, never the
                # signed name, is left.
                for entry in left:
                    shutil.rmtree(os.path.join(self.folder, entry))

    def test_check_only_asks_whether_the_key_may_sign(self):
        start = certificate_time(self.file_cert, "startdate")
        ends = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(certificate_time(self.file_cert, "enddate")))
        unusual = "unusual: the certificate is valid for 500 days"
        timestamp = ("--timestamp-url", self.tsa_url)
        # name: (certificate, key, options, status, what it says, what it
        # does not say)
        for name, certificate, key, options, wanted_status, wanted, unsaid in (
                ("a certificate that may sign", self.file_cert, self.file_key, timestamp, 0, "may sign at 20",
                 "no timestamp"),
                ("an expired one", self.expired_cert, self.expired_key, (), 1, "the certificate has expired", unusual),
                ("no timestamp", self.file_cert, self.file_key, (), 0,
                 f"no timestamp: without a time-stamping server the signature stops being valid when the "
                 f"certificate does, at {ends}", unusual),
                ("valid for 500 days", self.long_cert, self.long_key, timestamp, 0,
                 "longer than the 460 that a code-signing certificate issued from 2026-03-01 may last", "no timestamp"),
                ("an ECDSA key allowed", self.ec_cert, self.ec_key, ("--allow-ecdsa", *timestamp), 0,
                 "signing with an ECDSA key, as allowed: Smart App Control will not accept the signature", unusual)):
            with self.subTest(name):
                status, output, signed = self.sign("checked", certificate, key, start, "--check", *options)
                self.assertEqual((status, wanted in output, unsaid in output), (wanted_status, True, False), output)
                with open(signed, "rb") as file:
                    self.assertEqual(file.read(), b"a stale file under the signed name", "--check touched a file")
                self.assertFalse(os.path.exists(self.env["SHIM_LOG"]), "--check ran osslsigncode")

    def test_the_same_rsa_signing_gives_the_same_bytes(self):
        start = certificate_time(self.file_cert, "startdate")
        for name, certificate, key, options in (
                ("RSA key file", self.file_cert, self.file_key, ()),
                ("RSA key in the token", self.token_cert, self.uri, ("--pkcs11-module", SOFTHSM)),
                ("ECDSA key file", self.ec_cert, self.ec_key, ("--allow-ecdsa",))):
            with self.subTest(name):
                signed = []
                for turn in (1, 2):
                    status, output, path = self.sign(f"again{turn}", certificate, key, start, *options,
                                                     pin=PIN if "--pkcs11-module" in options else None)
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
