#!/usr/bin/env python3
"""A small login endpoint for pages with the Keyward box (Python standard
library only).

    keyward_login.py [--bind ADDR] [--port N] [--page FILE] [--users FILE]
                     [--decrypt PATH] [--script PATH] [--max-age SECONDS]
                     [--allow-mode4]
    keyward_login.py --add-user NAME --users FILE   (asks for the password)

GET /login.html   the login page, its hidden "timestamp" field filled with a
                  fresh server-issued time stamp
GET /timestamp    a fresh time stamp as text/plain (for pages that ask by script)
POST /login       form fields username, timestamp, password (the box's
                  TextData); answers 200 "ok: signed in as NAME" or 403
                  "refused: REASON"

The password field is read by one long-lived keyward-decrypt process, one
line in and one line out. In mode 6 the time stamp inside the ciphertext must
be one this server issued, not used before and not older than --max-age; the
posted "timestamp" field must match it. Mode 4 carries no time stamp and can
be replayed, so it is refused unless --allow-mode4 is given.
"""

import argparse
import getpass
import hashlib
import hmac
import html
import os
import re
import secrets
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGE = os.path.join(HERE, "..", "login.html")
# The plug-in's TextData is a prefix of letters, digits and '_' and a hex body.
TEXTDATA_RE = re.compile(r"\A[A-Za-z0-9_]{1,16384}\Z")
INPUT_TAG_RE = re.compile(r"<input\b[^>]*>", re.IGNORECASE)
STAMP_ID_RE = re.compile(r"""\sid\s*=\s*(["']?)timestamp\1[\s/>]""", re.IGNORECASE)
VALUE_RE = re.compile(r"""(\svalue\s*=\s*)("[^"]*"|'[^']*'|[^\s>]*)""", re.IGNORECASE)
MAX_BODY = 64 * 1024
PBKDF2_ROUNDS = 200_000


def unescape_field(text):
    """Undoes keyward-decrypt's escapes (\\\\ and \\xNN) and decodes UTF-8."""
    out = bytearray()
    raw = text.encode("utf-8")
    i = 0
    while i < len(raw):
        if raw[i] == 0x5C and raw[i + 1:i + 2] == b"\\":
            out.append(0x5C)
            i += 2
        elif raw[i] == 0x5C and raw[i + 1:i + 2] == b"x" and len(raw) >= i + 4:
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return out.decode("utf-8")


class DecryptError(Exception):
    pass


class Decryptor:
    """One keyward-decrypt process for the server's lifetime, restarted if it
    dies. Each call writes one line and reads its one answer line."""

    def __init__(self, program, script=None):
        self._argv = [program] + (["--script", script] if script else [])
        self._lock = threading.Lock()
        self._proc = None

    def _start(self):
        # stderr repeats the faults that the answer line already carries.
        self._proc = subprocess.Popen(self._argv, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)

    @property
    def pid(self):
        return self._proc.pid if self._proc else None

    def read(self, text):
        """Returns ('4', None, text), ('6', stamp, text), ('xor1', None, id);
        raises DecryptError with the reader's fault otherwise."""
        # One input per line: anything else would shift every later answer.
        if not TEXTDATA_RE.match(text):
            raise DecryptError("not encrypted text")
        with self._lock:
            for attempt in (1, 2):
                if self._proc is None or self._proc.poll() is not None:
                    self._start()
                try:
                    self._proc.stdin.write(text.encode("ascii") + b"\n")
                    self._proc.stdin.flush()
                    answer = self._proc.stdout.readline()
                except (BrokenPipeError, OSError):
                    answer = b""
                if answer.endswith(b"\n"):
                    break
                self._stop()
                if attempt == 2:
                    raise DecryptError("keyward-decrypt gave no answer")
        line = answer[:-1].decode("utf-8")
        if line.startswith("error "):
            raise DecryptError(line[len("error "):])
        if line.startswith("4 text="):
            return "4", None, unescape_field(line[len("4 text="):])
        match = re.match(r"6 timestamp=(\S*) text=(.*)\Z", line, re.DOTALL)
        if match:
            return "6", unescape_field(match.group(1)), unescape_field(match.group(2))
        if line.startswith("xor1 id="):
            return "xor1", None, line[len("xor1 id="):]
        raise DecryptError("unexpected answer from keyward-decrypt")

    def _stop(self):
        if self._proc is not None:
            self._proc.kill()
            self._proc.wait()
            self._proc = None

    def close(self):
        with self._lock:
            if self._proc is not None:
                self._proc.stdin.close()
                self._proc.wait()
                self._proc = None


class StampBook:
    """Issues numeric time stamps (never containing "password") and accepts
    each one once, within max_age seconds of issue."""

    def __init__(self, max_age=300.0, limit=100_000, clock=time.monotonic):
        self.max_age = max_age
        self._limit = limit
        self._clock = clock
        self._issued = {}
        self._used = {}
        self._lock = threading.Lock()

    def issue(self):
        with self._lock:
            self._prune()
            if len(self._issued) >= self._limit:
                # Drop the oldest rather than grow without bound.
                oldest = min(self._issued, key=self._issued.get)
                del self._issued[oldest]
            while True:
                # Milliseconds since the epoch, then 8 random digits.
                stamp = "%d%08d" % (time.time_ns() // 1_000_000, secrets.randbelow(10**8))
                if stamp not in self._issued and stamp not in self._used:
                    break
            self._issued[stamp] = self._clock()
            return stamp

    def redeem(self, stamp):
        """None when the stamp is good (and now used), else the reason."""
        with self._lock:
            self._prune()
            if stamp in self._used:
                return "replayed time stamp"
            issued = self._issued.pop(stamp, None)
            if issued is None:
                return "unknown time stamp"
            if self._clock() - issued > self.max_age:
                return "stale time stamp"
            self._used[stamp] = issued
            return None

    def _prune(self):
        # A used stamp is remembered until it would be stale anyway; an
        # unused one a while longer, so that a late post hears "stale".
        now = self._clock()
        for book, keep in ((self._used, self.max_age), (self._issued, 2 * self.max_age)):
            for stamp in [s for s, t in book.items() if now - t > keep]:
                del book[stamp]


def hash_password(password, salt=None, rounds=PBKDF2_ROUNDS):
    salt = salt if salt is not None else secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, rounds)
    return "pbkdf2_sha256:%d:%s:%s" % (rounds, salt.hex(), digest.hex())


class Users:
    """A users file: one "name:pbkdf2_sha256:rounds:salt_hex:hash_hex" a line."""

    def __init__(self, path):
        self._users = {}
        with open(path, encoding="utf-8") as handle:
            for number, line in enumerate(handle, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                name, sep, record = line.partition(":")
                if not sep or not record.startswith("pbkdf2_sha256:"):
                    raise ValueError("%s:%d: not name:pbkdf2_sha256:..." % (path, number))
                self._users[name] = record

    def check(self, name, password):
        record = self._users.get(name)
        # Unknown names cost the same as known ones.
        kind, rounds, salt, digest = (record or hash_password("", b"\0" * 16)).split(":")
        got = hash_password(password, bytes.fromhex(salt), int(rounds))
        return record is not None and hmac.compare_digest(got, record)


class LoginApp:
    def __init__(self, decryptor, stamps, users, page_path, allow_mode4=False):
        self.decryptor = decryptor
        self.stamps = stamps
        self.users = users
        self.page_path = page_path
        self.allow_mode4 = allow_mode4

    def page(self):
        """The login page with a fresh time stamp in its hidden field."""
        with open(self.page_path, encoding="utf-8") as handle:
            text = handle.read()
        for tag in INPUT_TAG_RE.finditer(text):
            if STAMP_ID_RE.search(tag.group(0)):
                break
        else:
            raise ValueError("%s has no <input id=\"timestamp\">" % self.page_path)
        stamp = self.stamps.issue()
        # The stamp is digits only: nothing in it needs HTML escaping.
        filled, count = VALUE_RE.subn(lambda m: m.group(1) + '"%s"' % stamp, tag.group(0), 1)
        if not count:
            filled = tag.group(0)[:6] + ' value="%s"' % stamp + tag.group(0)[6:]
        return text[:tag.start()] + filled + text[tag.end():]

    def login(self, fields):
        """(status, message) for the posted fields."""
        name = fields.get("username", "")
        posted_stamp = fields.get("timestamp", "")
        textdata = fields.get("password", "")
        if not name or not textdata:
            return HTTPStatus.BAD_REQUEST, "refused: username and password are required"
        try:
            mode, stamp, password = self.decryptor.read(textdata)
        except DecryptError as error:
            return HTTPStatus.FORBIDDEN, "refused: password field: %s" % error
        try:
            if mode == "4" and not self.allow_mode4:
                return HTTPStatus.FORBIDDEN, "refused: mode 4 carries no time stamp (use mode 6)"
            if mode == "6":
                if not hmac.compare_digest(stamp.encode(), posted_stamp.encode()):
                    return HTTPStatus.FORBIDDEN, "refused: time stamp does not match the page's"
                reason = self.stamps.redeem(stamp)
                if reason:
                    return HTTPStatus.FORBIDDEN, "refused: " + reason
            elif mode != "4":
                return HTTPStatus.FORBIDDEN, "refused: password field is not a password"
            if not self.users.check(name, password):
                return HTTPStatus.FORBIDDEN, "refused: wrong user name or password"
            return HTTPStatus.OK, "ok: signed in as %s" % name
        finally:
            # Python cannot wipe a str; drop the reference at least.
            del password


def make_handler(app):
    class Handler(BaseHTTPRequestHandler):
        server_version = "keyward-login/1.0"

        def _send(self, status, body, content_type="text/plain; charset=utf-8"):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path in ("/", "/login.html"):
                try:
                    page = app.page()
                except (OSError, ValueError) as error:
                    self.log_message("%s", error)
                    self._send(HTTPStatus.INTERNAL_SERVER_ERROR, "no login page\n")
                    return
                self._send(HTTPStatus.OK, page, "text/html; charset=utf-8")
            elif path == "/timestamp":
                self._send(HTTPStatus.OK, app.stamps.issue() + "\n")
            else:
                self._send(HTTPStatus.NOT_FOUND, "not found\n")

        def do_POST(self):
            if urllib.parse.urlsplit(self.path).path != "/login":
                self._send(HTTPStatus.NOT_FOUND, "not found\n")
                return
            try:
                length = int(self.headers.get("Content-Length", ""))
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY:
                self._send(HTTPStatus.BAD_REQUEST, "refused: bad or missing Content-Length\n")
                return
            body = self.rfile.read(length).decode("utf-8", "replace")
            fields = {}
            for key, value in urllib.parse.parse_qsl(body, keep_blank_values=True):
                if key in fields:
                    self._send(HTTPStatus.BAD_REQUEST, "refused: field %s given twice\n"
                               % html.escape(key))
                    return
                fields[key] = value
            status, message = app.login(fields)
            self._send(status, message + "\n")

        def log_message(self, fmt, *args):
            # Request lines only; posted fields (the ciphertext) never.
            sys.stderr.write("keyward-login: %s %s\n" % (self.address_string(), fmt % args))

    return Handler


def find_decrypt():
    for candidate in (os.environ.get("KEYWARD_DECRYPT"), "/usr/bin/keyward-decrypt"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return "keyward-decrypt"


def main(argv=None):
    parser = argparse.ArgumentParser(description="Keyward example login endpoint")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080, help="0 picks a free port")
    parser.add_argument("--page", default=DEFAULT_PAGE)
    parser.add_argument("--users", help="users file (see --add-user)")
    parser.add_argument("--decrypt", default=None,
                        help="keyward-decrypt (default: $KEYWARD_DECRYPT, /usr/bin, $PATH)")
    parser.add_argument("--script", help="encode script for keyward-decrypt --script")
    parser.add_argument("--max-age", type=float, default=300.0,
                        help="seconds a time stamp stays good (default 300)")
    parser.add_argument("--allow-mode4", action="store_true")
    parser.add_argument("--add-user", metavar="NAME",
                        help="append NAME to --users with a password read from the terminal "
                        "(or one line of standard input)")
    args = parser.parse_args(argv)
    if not args.users:
        parser.error("--users FILE is required")

    if args.add_user:
        if ":" in args.add_user or not args.add_user:
            parser.error("a user name cannot be empty or hold ':'")
        password = (getpass.getpass("password for %s: " % args.add_user) if sys.stdin.isatty()
                    else sys.stdin.readline().rstrip("\n"))
        with open(args.users, "a", encoding="utf-8") as handle:
            handle.write("%s:%s\n" % (args.add_user, hash_password(password)))
        return 0

    app = LoginApp(Decryptor(args.decrypt or find_decrypt(), args.script),
                   StampBook(args.max_age), Users(args.users), args.page, args.allow_mode4)
    server = ThreadingHTTPServer((args.bind, args.port), make_handler(app))
    # The port line lets scripts start us with --port 0.
    print("keyward-login: listening on http://%s:%d/login.html" % server.server_address[:2],
          flush=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        app.decryptor.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
