"""What Keyward does not protect, on the real products. The machine
identifier is there for any page's script. And what the server side can
and cannot check, with the real plug-in making the posts (keyward-host, typed keys) and the example login endpoint
(examples/server/keyward_login.py) judging them.

Mode 6 is triple DES in ECB mode: every 8-byte block is encrypted on its
own, and nothing binds the blocks together. So equal texts give equal
blocks, a mode-4 post is the same every time (a replay), and the blocks
that hold the typed text can be moved onto the head of another post: one
made for a fresh stamp with any copy of the plug-in and any text. The
endpoint sees a fresh stamp and the right password.

Environment: KEYWARD_HOST, KEYWARD_PLUGIN, KEYWARD_DECRYPT, KEYWARD_LOGIN
(the endpoint script), and DISPLAY."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

HOST = os.environ.get("KEYWARD_HOST", "keyward-host")
PLUGIN = os.environ.get("KEYWARD_PLUGIN", "")
DECRYPT = os.environ.get("KEYWARD_DECRYPT", "keyward-decrypt")
LOGIN = os.environ.get("KEYWARD_LOGIN", "")
PASSWORD = "s3cret pw"
PREFIX6 = "Encode_6_00000000000000000000000000000_"


def host_session(lines, embeds=1):
    """keyward-host's answers to a session, one per line."""
    args = [HOST] + (["--plugin", PLUGIN] if PLUGIN else [])
    for _ in range(embeds):
        args.append("--embed")
    out = subprocess.run(args, input="".join(l + "\n" for l in lines), capture_output=True,
                         text=True, timeout=60, check=True).stdout
    return out.splitlines()


def answer_string(line):
    match = re.match(r'ok string "(.*)"\Z', line)
    assert match, line
    return match.group(1)


def post(stamp, text):
    """TextData of the plug-in in mode 6 with this stamp and typed text."""
    lines = host_session(['set cm5ts "%s"' % stamp, "set CryptoMode 6", 'type "%s"' % text,
                          "get TextData"])
    return answer_string(lines[3])


def blocks(textdata):
    body = textdata[textdata.rindex("_") + 1:]
    return [body[i:i + 16] for i in range(0, len(body), 16)]


def splice(head_post, tail_post, stamp_len):
    """The stamp's blocks of head_post, then the text's blocks of tail_post."""
    head = (stamp_len + 7) // 8
    return PREFIX6 + "".join(blocks(head_post)[:head] + blocks(tail_post)[head:])


def read(textdata):
    return subprocess.run([DECRYPT, "--", textdata], capture_output=True, text=True,
                          check=False).stdout.strip()


class Endpoint:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        users = os.path.join(self.dir.name, "users")
        subprocess.run([sys.executable, LOGIN, "--users", users, "--add-user", "alice"],
                       input=PASSWORD + "\n", text=True, check=True, capture_output=True)
        self.proc = subprocess.Popen(
            [sys.executable, LOGIN, "--port", "0", "--users", users, "--decrypt", DECRYPT],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"http://([^/]+)/", line)
        assert match, line
        self.base = "http://" + match.group(1)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()

    def stamp(self):
        with urllib.request.urlopen(self.base + "/timestamp", timeout=10) as reply:
            return reply.read().decode().strip()

    def login(self, stamp, textdata):
        data = urllib.parse.urlencode({"username": "alice", "timestamp": stamp,
                                       "password": textdata}).encode()
        try:
            with urllib.request.urlopen(self.base + "/login", data, timeout=10) as reply:
                return "%d %s" % (reply.status, reply.read().decode().strip())
        except urllib.error.HTTPError as error:
            return "%d %s" % (error.code, error.read().decode().strip())


class EqualBlocksTest(unittest.TestCase):
    def test_equal_texts_give_equal_blocks(self):
        lines = host_session(['type "%s"' % PASSWORD, "get TextData", "instance 2",
                              'type "%s"' % PASSWORD, "get TextData",
                              'set cm5ts "1765500000111"', "set CryptoMode 6", "get TextData",
                              "instance 1", 'set cm5ts "1765500000222"', "set CryptoMode 6",
                              "get TextData"], embeds=2)
        mode4_a, mode4_b = answer_string(lines[1]), answer_string(lines[4])
        mode6_b, mode6_a = answer_string(lines[7]), answer_string(lines[11])
        # Mode 4: the same text gives the same post, in any box, any time.
        self.assertEqual(mode4_a, mode4_b)
        self.assertEqual(mode4_a, answer_string(host_session(
            ['type "%s"' % PASSWORD, "get TextData"])[1]))
        # Mode 6: stamps of one length: only the stamp's blocks differ.
        stamp_blocks = (13 + 7) // 8
        self.assertNotEqual(blocks(mode6_a)[:stamp_blocks], blocks(mode6_b)[:stamp_blocks])
        self.assertEqual(blocks(mode6_a)[stamp_blocks:], blocks(mode6_b)[stamp_blocks:])


class MachineIdTest(unittest.TestCase):
    def test_any_page_reads_the_hardware_address(self):
        body = answer_string(host_session(["call ci1"])[0])
        body = bytes.fromhex(body[body.rindex("_") + 1:])
        key = b"Vorta=KIPE5RW2T_Kipe"
        ident = bytes(b ^ key[i % len(key)] for i, b in enumerate(body)).decode()
        addresses = {"DB8257272223"}
        for name in os.listdir("/sys/class/net"):
            try:
                with open("/sys/class/net/%s/address" % name, encoding="ascii") as handle:
                    addresses.add(handle.read().strip().replace(":", "").upper())
            except OSError:
                pass
        self.assertIn(ident, addresses)


@unittest.skipUnless(LOGIN, "KEYWARD_LOGIN not set")
class SpliceTest(unittest.TestCase):
    def setUp(self):
        self.endpoint = Endpoint()

    def tearDown(self):
        self.endpoint.close()

    def test_what_the_endpoint_can_and_cannot_check(self):
        first = self.endpoint.stamp()
        captured = post(first, PASSWORD)
        self.assertEqual(self.endpoint.login(first, captured), "200 ok: signed in as alice")
        # Can: a post as it was captured is refused once its stamp is used.
        self.assertEqual(self.endpoint.login(first, captured), "403 refused: replayed time stamp")
        # Cannot: the captured text's blocks on the head of a post for a
        # fresh stamp, made by any copy of the plug-in with any text.
        fresh = self.endpoint.stamp()
        self.assertEqual(len(fresh), len(first))
        other = post(fresh, "anything at all")
        spliced = splice(other, captured, len(fresh))
        self.assertEqual(read(spliced), "6 timestamp=%s text=%s" % (fresh, PASSWORD))
        self.assertEqual(self.endpoint.login(fresh, spliced), "200 ok: signed in as alice")
        # Can: the stamp inside must be the posted one and unused.
        later = self.endpoint.stamp()
        self.assertTrue(self.endpoint.login(later, spliced).startswith("403 refused: "))
        self.assertEqual(self.endpoint.login(fresh, spliced), "403 refused: replayed time stamp")
        # Can: a splice across stamps of another length mod 8 does not read.
        short = "1765500000123"
        bad = splice(post(short, "x"), captured, len(short))
        self.assertNotEqual(read(bad), "6 timestamp=%s text=%s" % (short, PASSWORD))


if __name__ == "__main__":
    unittest.main(verbosity=2)
