#!/usr/bin/env python3
"""A small login endpoint for pages with the Keyward box (Python standard
library only; python3-redis for a shared replay store).

    keyward_login.py [--bind ADDR] [--port N] [--page FILE] [--users FILE]
                     [--decrypt PATH] [--script PATH] [--max-age SECONDS]
                     [--allow-mode4] [--replay-store redis://HOST:PORT/N]
                     [--read-timeout S] [--workers N] [--max-connections N]
                     [--idle-timeout S] [--request-timeout S]
    keyward_login.py --add-user NAME --users FILE   (asks for the password)

GET /login.html   the login page, its hidden "timestamp" field filled with a
                  fresh server-issued time stamp
GET /timestamp    a fresh time stamp as text/plain (for pages that ask by script)
POST /login       form fields username, timestamp, password (the box's
                  TextData); answers 200 "ok: signed in as NAME", 403
                  "refused: REASON", or 503 "unavailable: ..." when the
                  server itself cannot decide (reader or store failing)

The password field is read by one long-lived keyward-decrypt process (see
keyward_reader.py). In mode 6 the time stamp inside the ciphertext must be
one this server (or a node sharing its --replay-store) issued, not used
before and not older than --max-age; the posted "timestamp" field must match
it. Mode 4 carries no time stamp and can be replayed, so it is refused
unless --allow-mode4 is given.
"""

import argparse
import getpass
import hashlib
import hmac
import os
import re
import secrets
import signal
import sys
import threading
import urllib.parse
from http import HTTPStatus

from keyward_http import LoginServer, Reply
from keyward_reader import Decryptor, DecryptError, ReaderUnavailable, unescape_field  # noqa: F401
from keyward_stamps import StampBook, StoreUnavailable, open_store

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGE = os.path.join(HERE, "..", "login.html")
INPUT_TAG_RE = re.compile(r"<input\b[^>]*>", re.IGNORECASE)
STAMP_ID_RE = re.compile(r"""\sid\s*=\s*(["']?)timestamp\1[\s/>]""", re.IGNORECASE)
VALUE_RE = re.compile(r"""(\svalue\s*=\s*)("[^"]*"|'[^']*'|[^\s>]*)""", re.IGNORECASE)
PBKDF2_ROUNDS = 200_000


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


UNAVAILABLE = "unavailable: the server cannot check logins now, try again later"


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
        """(status, message) for the posted fields. A fault of the reader or
        the store is 503, never a refusal: that would tell the user the
        password was wrong."""
        try:
            return self._login(fields)
        except (ReaderUnavailable, StoreUnavailable) as error:
            sys.stderr.write("keyward-login: %s\n" % error)
            return HTTPStatus.SERVICE_UNAVAILABLE, UNAVAILABLE

    def _login(self, fields):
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

    def respond(self, method, path, body):
        """The Reply to one whole request (runs on a worker thread)."""
        if method == "GET" and path in ("/", "/login.html", "/timestamp"):
            try:
                if path == "/timestamp":
                    return Reply(HTTPStatus.OK, self.stamps.issue() + "\n")
                return Reply(HTTPStatus.OK, self.page(), "text/html; charset=utf-8")
            except StoreUnavailable as error:
                sys.stderr.write("keyward-login: %s\n" % error)
                return Reply(HTTPStatus.SERVICE_UNAVAILABLE, UNAVAILABLE + "\n")
            except (OSError, ValueError) as error:
                sys.stderr.write("keyward-login: %s\n" % error)
                return Reply(HTTPStatus.SERVICE_UNAVAILABLE, "unavailable: no login page\n")
        if method != "POST" or path != "/login":
            return Reply(HTTPStatus.NOT_FOUND, "not found\n")
        fields = {}
        for key, value in urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                 keep_blank_values=True):
            if key in fields:
                return Reply(HTTPStatus.BAD_REQUEST, "refused: a field is given twice\n")
            fields[key] = value
        status, message = self.login(fields)
        return Reply(status, message + "\n")


def find_decrypt():
    for candidate in (os.environ.get("KEYWARD_DECRYPT"), "/usr/bin/keyward-decrypt"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, "keyward-decrypt")
        if folder and os.access(candidate, os.X_OK):
            return candidate
    return "keyward-decrypt"


def parse_args(argv):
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
    parser.add_argument("--replay-store", metavar="URL",
                        help="redis://HOST:PORT/N shared by every node (default: this process)")
    parser.add_argument("--stamp-limit", type=int, default=1_000_000,
                        help="used stamps this process keeps at most (default 1000000)")
    parser.add_argument("--read-timeout", type=float, default=5.0,
                        help="seconds keyward-decrypt may take per login (default 5)")
    parser.add_argument("--workers", type=int, default=8, help="worker threads (default 8)")
    parser.add_argument("--max-connections", type=int, default=256,
                        help="open connections at most; more get 503 (default 256)")
    parser.add_argument("--idle-timeout", type=float, default=5.0,
                        help="seconds a client may stay silent (default 5)")
    parser.add_argument("--request-timeout", type=float, default=10.0,
                        help="seconds to send a whole request (default 10)")
    parser.add_argument("--add-user", metavar="NAME",
                        help="append NAME to --users with a password read from the terminal "
                        "(or one line of standard input)")
    args = parser.parse_args(argv)
    if not args.users:
        parser.error("--users FILE is required")
    if args.add_user is not None and (":" in args.add_user or not args.add_user):
        parser.error("a user name cannot be empty or hold ':'")
    return args


def main(argv=None):
    args = parse_args(argv)
    if args.add_user:
        password = (getpass.getpass("password for %s: " % args.add_user) if sys.stdin.isatty()
                    else sys.stdin.readline().rstrip("\n"))
        with open(args.users, "a", encoding="utf-8") as handle:
            handle.write("%s:%s\n" % (args.add_user, hash_password(password)))
        return 0

    decryptor = Decryptor(args.decrypt or find_decrypt(), args.script, args.read_timeout)
    try:
        # A server that cannot read a single login must not look healthy.
        decryptor.check()
        store = open_store(args.replay_store, args.max_age, args.stamp_limit)
    except (ReaderUnavailable, ValueError, ImportError) as error:
        sys.stderr.write("keyward-login: cannot start: %s\n" % error)
        return 2
    app = LoginApp(decryptor, StampBook(args.max_age, store=store), Users(args.users),
                   args.page, args.allow_mode4)
    server = LoginServer((args.bind, args.port), app.respond, workers=args.workers,
                         max_connections=args.max_connections, idle_timeout=args.idle_timeout,
                         request_timeout=args.request_timeout)
    sys.stderr.write("keyward-login: reader %s (%s)\n" % (
        decryptor.program, "tagged" if decryptor.tagged else "a marker after each input"))
    # The port line lets scripts start us with --port 0: the URL ends it.
    print("keyward-login: listening on http://%s:%d/login.html" % server.server_address[:2],
          flush=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        decryptor.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
