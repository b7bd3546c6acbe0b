"""Tests of the example login endpoint against the real keyward-decrypt.

Environment: KEYWARD_DECRYPT (the reader), KEYWARD_SCRIPT (the development
encode script), KEYWARD_VECTORS (vectors/keyward-vectors.txt). Mode-6
ciphertext for server-issued stamps is made with the OpenSSL command line,
a 3DES independent of ours. With KEYWARD_HOST, KEYWARD_PLUGIN and DISPLAY
set, one test types into the real box instead.
"""

import http.client
import os
import select
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyward_login as kl  # noqa: E402

DECRYPT = os.environ.get("KEYWARD_DECRYPT", "")
SCRIPT = os.environ.get("KEYWARD_SCRIPT", "")
VECTORS = os.environ.get("KEYWARD_VECTORS", "")
PREFIX4 = "3DES_2_000000000000000000000000000000_"
PREFIX6 = "Encode_6_00000000000000000000000000000_"
PAGE = """<!DOCTYPE html>
<html><head><title>Sign in</title></head><body>
<form id="login" method="post" action="/login">
<input type="hidden" id="timestamp" name="timestamp" value="">
<input name="username">
</form></body></html>
"""


def vector_keys():
    keys = {}
    with open(VECTORS, encoding="ascii") as handle:
        for line in handle:
            if line.startswith("# KEY"):
                name, _, value = line[2:].strip().partition("=")
                keys[name] = value
    return keys


def openssl_encrypt(key_hex, plain):
    data = plain.encode("utf-8")
    data += b"\0" * (-len(data) % 8)
    out = subprocess.run(["openssl", "enc", "-e", "-des-ede3", "-nopad", "-K", key_hex],
                         input=data, stdout=subprocess.PIPE, check=True).stdout
    return out.hex().upper()


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class StampBookTest(unittest.TestCase):
    def test_each_stamp_once_within_max_age(self):
        clock = FakeClock()
        book = kl.StampBook(max_age=60, clock=clock)
        first, second, late = book.issue(), book.issue(), book.issue()
        self.assertNotEqual(first, second)
        for stamp in (first, second):
            self.assertRegex(stamp, r"\A[0-9]{41}\Z")
        self.assertIsNone(book.redeem(first))
        self.assertEqual(book.redeem(first), "replayed time stamp")
        clock.now += 59
        self.assertIsNone(book.redeem(second))
        clock.now += 2
        self.assertEqual(book.redeem(late), "stale time stamp")
        self.assertEqual(book.redeem("1700000000000"), "unknown time stamp")
        # Long after, a replay of a used stamp is still refused.
        clock.now += 1000
        self.assertIsNotNone(book.redeem(first))

    def test_issue_flood_keeps_a_waiting_stamp(self):
        # Issued stamps are not stored at all, so none can be pushed out.
        book = kl.StampBook(max_age=60, limit=3, clock=FakeClock())
        waiting = book.issue()
        for _ in range(10000):
            book.issue()
        self.assertIsNone(book.redeem(waiting))

    def test_forged_or_altered_stamps_unknown(self):
        clock = FakeClock()
        book = kl.StampBook(max_age=60, clock=clock)
        other = kl.StampBook(max_age=60, clock=clock)
        stamp = book.issue()
        later = "%013d" % (int(clock.now * 1000) + 30000) + stamp[13:]
        for forged in (other.issue(), later, stamp[:-1] + str(9 - int(stamp[-1])),
                       stamp + "0", stamp[:-1], "x" * 41):
            self.assertEqual(book.redeem(forged), "unknown time stamp", forged)
        self.assertIsNone(book.redeem(stamp))

    def test_full_store_refuses_to_forget(self):
        clock = FakeClock()
        book = kl.StampBook(max_age=60, limit=3, clock=clock)
        used = [book.issue() for _ in range(3)]
        spare = book.issue()
        for stamp in used:
            self.assertIsNone(book.redeem(stamp))
        with self.assertRaises(kl.StoreUnavailable):
            book.redeem(spare)
        for stamp in used:
            self.assertEqual(book.redeem(stamp), "replayed time stamp")
        # Room again once the used ones would be stale anyway.
        clock.now += 62
        fresh = book.issue()
        self.assertIsNone(book.redeem(fresh))
        self.assertEqual(book.redeem(used[0]), "stale time stamp")


class UnescapeTest(unittest.TestCase):
    def test_cases(self):
        for escaped, plain in [(r"a\x09b\\c d", "a\tb\\c d"), (r"\\x41", "\\x41"),
                               (r"\xC2\x85", "\u0085"), ("päss", "päss"), ("", "")]:
            self.assertEqual(kl.unescape_field(escaped), plain, escaped)


class PageTest(unittest.TestCase):
    def test_fills_the_timestamp_field(self):
        class OneStamp:
            def issue(self):
                return "123"
        cases = [
            ('<input type="hidden" id="timestamp" name="timestamp" value="">',
             '<input type="hidden" id="timestamp" name="timestamp" value="123">'),
            ("<input value='' name=timestamp id=timestamp>",
             '<input value="123" name=timestamp id=timestamp>'),
            ('<input id="timestamp2" value=""><input id=timestamp type=hidden>',
             '<input id="timestamp2" value=""><input value="123" id=timestamp type=hidden>'),
            ('<INPUT ID="timestamp" VALUE="old"/>', '<INPUT ID="timestamp" VALUE="123"/>'),
        ]
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "page.html")
            app = kl.LoginApp(None, OneStamp(), None, page)
            for html, filled in cases:
                with open(page, "w", encoding="utf-8") as handle:
                    handle.write(html)
                self.assertEqual(app.page(), filled)
            with open(page, "w", encoding="utf-8") as handle:
                handle.write('<input id="stamp" value="">')
            with self.assertRaises(ValueError):
                app.page()


class DecryptorTest(unittest.TestCase):
    def setUp(self):
        self.reader = kl.Decryptor(DECRYPT, SCRIPT)
        self.addCleanup(self.reader.close)

    def test_reads_every_vector_with_one_process(self):
        count, pid = 0, None
        with open(VECTORS, encoding="ascii") as handle:
            for line in handle:
                if line.startswith("#") or not line.strip():
                    continue
                mode, stamp_hex, text_hex, textdata = line.rstrip("\n").split("\t")
                got = self.reader.read(textdata)
                stamp = None if stamp_hex == "-" else bytes.fromhex(stamp_hex).decode()
                self.assertEqual(got, (mode, stamp, bytes.fromhex(text_hex).decode()), textdata)
                pid = pid or self.reader.pid
                self.assertEqual(self.reader.pid, pid)
                count += 1
        self.assertGreater(count, 10)

    def test_refusals_keep_answers_in_step(self):
        good = PREFIX4 + "BDC7F6958C8BC5CF"  # "a" under the development keys
        for bad, fault in [(good + "\n" + good, "not encrypted text"),
                           ("", "not encrypted text"),
                           ("bogus", "unknown prefix"),
                           (PREFIX4 + "0011", "body is not a multiple of 16 hex digits"),
                           (PREFIX6 + "BDC7F6958C8BC5CF", "decrypted text is not valid UTF-8")]:
            with self.assertRaises(kl.DecryptError) as caught:
                self.reader.read(bad)
            self.assertEqual(str(caught.exception), fault)
            self.assertEqual(self.reader.read(good), ("4", None, "a"))

    def test_restarts_a_dead_reader(self):
        self.reader.read(PREFIX4 + "BDC7F6958C8BC5CF")
        first = self.reader.pid
        os.kill(first, 9)
        self.assertEqual(self.reader.read(PREFIX4 + "BDC7F6958C8BC5CF"), ("4", None, "a"))
        self.assertNotEqual(self.reader.pid, first)


class ReaderFlushTest(unittest.TestCase):
    def test_answers_each_line_while_input_stays_open(self):
        proc = subprocess.Popen([DECRYPT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(3):
                proc.stdin.write((PREFIX4 + "BDC7F6958C8BC5CF\n").encode())
                proc.stdin.flush()
                ready, _, _ = select.select([proc.stdout], [], [], 10)
                self.assertTrue(ready, "no answer while standard input is open")
                self.assertEqual(os.read(proc.stdout.fileno(), 4096), b"4 text=a\n")
        finally:
            proc.stdin.close()
            proc.wait()


class ServerBase(unittest.TestCase):
    """The endpoint over real HTTP on a free local port."""

    def setUp(self):
        self.key6 = vector_keys()["KEY6"]
        self.key4 = vector_keys()["KEY4"]
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        page = os.path.join(work.name, "login.html")
        with open(page, "w", encoding="utf-8") as handle:
            handle.write(PAGE)
        users = os.path.join(work.name, "users")
        with open(users, "w", encoding="utf-8") as handle:
            handle.write("alice:%s\n" % kl.hash_password("s3cret pw", rounds=1000))
        self.clock = FakeClock()
        self.app = kl.LoginApp(kl.Decryptor(DECRYPT, SCRIPT),
                               kl.StampBook(max_age=120, clock=self.clock),
                               kl.Users(users), page)
        self.server = kl.LoginServer(("127.0.0.1", 0), self.app.respond, log=lambda text: None)
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.app.decryptor.close)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def request(self, method, path, fields=None):
        conn = http.client.HTTPConnection(*self.server.server_address[:2], timeout=10)
        body = urllib.parse.urlencode(fields) if fields is not None else None
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        conn.request(method, path, body, headers)
        reply = conn.getresponse()
        result = reply.status, reply.read().decode("utf-8")
        conn.close()
        return result

    def served_stamp(self):
        status, page = self.request("GET", "/login.html")
        self.assertEqual(status, 200)
        stamps = kl.re.findall(r'id="timestamp" name="timestamp" value="([0-9]+)"', page)
        self.assertEqual(len(stamps), 1, page)
        return stamps[0]

    def mode6(self, stamp, password):
        return PREFIX6 + openssl_encrypt(self.key6, stamp + "password" + password)


class ServerTest(ServerBase):

    def test_login_once_then_replay_refused(self):
        stamp = self.served_stamp()
        fields = {"username": "alice", "timestamp": stamp,
                  "password": self.mode6(stamp, "s3cret pw")}
        self.assertEqual(self.request("POST", "/login", fields), (200, "ok: signed in as alice\n"))
        self.assertEqual(self.request("POST", "/login", fields),
                         (403, "refused: replayed time stamp\n"))

    def test_refusals(self):
        foreign = "1700000000123"
        # Each case gets a fresh stamp: a refused login uses its stamp up.
        cases = [
            ("wrong password", lambda st: {"username": "alice", "timestamp": st,
                                           "password": self.mode6(st, "s3cret px")},
             "refused: wrong user name or password"),
            ("unknown user", lambda st: {"username": "bob", "timestamp": st,
                                         "password": self.mode6(st, "s3cret pw")},
             "refused: wrong user name or password"),
            ("stamp never issued", lambda st: {"username": "alice", "timestamp": foreign,
                                               "password": self.mode6(foreign, "s3cret pw")},
             "refused: unknown time stamp"),
            ("posted stamp differs", lambda st: {"username": "alice", "timestamp": st + "1",
                                                 "password": self.mode6(st, "s3cret pw")},
             "refused: time stamp does not match the page's"),
            ("mode 4", lambda st: {"username": "alice", "timestamp": st,
                                   "password": PREFIX4 + openssl_encrypt(self.key4, "s3cret pw")},
             "refused: mode 4 carries no time stamp (use mode 6)"),
            ("not ciphertext", lambda st: {"username": "alice", "timestamp": st,
                                           "password": "s3cret pw"},
             "refused: password field: not encrypted text"),
            ("missing name", lambda st: {"timestamp": st, "password": self.mode6(st, "s3cret pw")},
             "refused: username and password are required"),
        ]
        for label, fields, verdict in cases:
            status, body = self.request("POST", "/login", fields(self.served_stamp()))
            self.assertEqual(body, verdict + "\n", label)
            self.assertIn(status, (400, 403), label)

    def test_wrong_password_uses_the_stamp_up(self):
        stamp = self.served_stamp()
        for password, verdict in [("guess", "refused: wrong user name or password"),
                                  ("s3cret pw", "refused: replayed time stamp")]:
            fields = {"username": "alice", "timestamp": stamp,
                      "password": self.mode6(stamp, password)}
            self.assertEqual(self.request("POST", "/login", fields)[1], verdict + "\n")

    def test_stale_stamp_refused(self):
        stamp = self.served_stamp()
        self.clock.now += 121
        fields = {"username": "alice", "timestamp": stamp,
                  "password": self.mode6(stamp, "s3cret pw")}
        self.assertEqual(self.request("POST", "/login", fields),
                         (403, "refused: stale time stamp\n"))

    def test_plain_pages(self):
        status, body = self.request("GET", "/timestamp")
        self.assertEqual(status, 200)
        self.assertIsNone(self.app.stamps.redeem(body.strip()))
        self.assertEqual(self.request("GET", "/nothing")[0], 404)


@unittest.skipUnless(os.environ.get("KEYWARD_HOST") and os.environ.get("DISPLAY"),
                     "needs KEYWARD_HOST, KEYWARD_PLUGIN and DISPLAY")
class TypedLoginTest(ServerBase):
    """The password typed into the real box, read back by the endpoint."""

    def test_typed_password_signs_in(self):
        stamp = self.served_stamp()
        session = "set cm5ts \"%s\"\nset CryptoMode 6\ntype \"s3cret pw\"\nget TextData\n" % stamp
        out = subprocess.run([os.environ["KEYWARD_HOST"], "--plugin",
                              os.environ["KEYWARD_PLUGIN"]], input=session.encode(),
                             stdout=subprocess.PIPE, timeout=60, check=True).stdout.decode()
        answers = out.splitlines()
        self.assertEqual(answers[:3], ["ok", "ok", "ok"], out)
        self.assertTrue(answers[3].startswith('ok string "' + PREFIX6), out)
        textdata = answers[3][len('ok string "'):-1]
        fields = {"username": "alice", "timestamp": stamp, "password": textdata}
        self.assertEqual(self.request("POST", "/login", fields), (200, "ok: signed in as alice\n"))


if __name__ == "__main__":
    unittest.main()
