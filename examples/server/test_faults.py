"""The example endpoint as a process, under faults: each case its answers
within a time limit, and never a 200 for a wrong password.

Environment as for test_keyward_login (KEYWARD_DECRYPT, KEYWARD_SCRIPT,
KEYWARD_VECTORS).
"""

import http.client
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyward_login as kl  # noqa: E402
from test_keyward_login import (DECRYPT, PAGE, PREFIX4, PREFIX6, SCRIPT,  # noqa: E402
                                openssl_encrypt, vector_keys)

ENDPOINT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keyward_login.py")
PASSWORD = "s3cret pw"
# Short limits, so that each fault shows within seconds.
FAST = ["--read-timeout", "1", "--idle-timeout", "0.5", "--request-timeout", "1.5",
        "--workers", "4"]


def reader_takes_tag(program):
    try:
        done = subprocess.run([program, "--tag"], input=b"t1 bogus\n", stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.stdout == b"t1 error unknown prefix\n"


class Endpoint:
    """keyward_login.py on a free local port, with a users file holding
    alice (PASSWORD)."""

    def __init__(self, work, *options, decrypt=None, script=None, start=True):
        self.work = work
        users = os.path.join(work, "users")
        if not os.path.exists(users):
            with open(users, "w", encoding="utf-8") as handle:
                handle.write("alice:%s\n" % kl.hash_password(PASSWORD, rounds=1000))
            with open(os.path.join(work, "login.html"), "w", encoding="utf-8") as handle:
                handle.write(PAGE)
        self.argv = [sys.executable, ENDPOINT, "--users", users, "--port", "0",
                     "--page", os.path.join(work, "login.html"),
                     "--decrypt", decrypt or DECRYPT, "--script", script or SCRIPT] + list(options)
        self.log = open(os.path.join(work, "endpoint-%d.log" % id(self)), "w+b")
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=self.log)
        self.address = None
        if start:
            banner = self.banner()
            if not banner.startswith("keyward-login: listening on http://"):
                errors = self.errors()
                self.stop()
                raise AssertionError("endpoint did not start: %r %s" % (banner, errors))
            host_port = banner.split("//")[1].split("/")[0]
            self.address = (host_port.split(":")[0], int(host_port.split(":")[1]))

    def banner(self, timeout=10):
        ready = select.select([self.proc.stdout], [], [], timeout)[0]
        return self.proc.stdout.readline().decode() if ready else ""

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def reader_pid(self):
        """The endpoint's keyward-decrypt child (started by the first login)."""
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/stat" % entry, encoding="ascii") as handle:
                    fields = handle.read().rsplit(")", 1)[1].split()
            except (OSError, ValueError, IndexError):
                continue
            if int(fields[1]) == self.proc.pid and fields[0] != "Z":
                return int(entry)
        return None

    def threads(self):
        with open("/proc/%d/status" % self.proc.pid, encoding="ascii") as handle:
            for line in handle:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        return 0

    def request(self, method, path, fields=None, timeout=10):
        """(status, body, seconds); status 0 when the connection dropped or
        timed out."""
        began = time.monotonic()
        conn = http.client.HTTPConnection(*self.address, timeout=timeout)
        try:
            body = urllib.parse.urlencode(fields) if fields is not None else None
            conn.request(method, path, body,
                         {"Content-Type": "application/x-www-form-urlencoded"} if body else {})
            reply = conn.getresponse()
            status, text = reply.status, reply.read().decode("utf-8")
        except (OSError, http.client.HTTPException) as error:
            status, text = 0, "no answer: %s" % error
        finally:
            conn.close()
        return status, text, time.monotonic() - began

    def login(self, password, mode=6, stamp=None, timeout=10):
        """A mode-6 login with a fresh stamp (or mode 4) for alice."""
        keys = vector_keys()
        if mode == 4:
            textdata = PREFIX4 + openssl_encrypt(keys["KEY4"], password)
            fields = {"username": "alice", "timestamp": "", "password": textdata}
            return self.request("POST", "/login", fields, timeout)
        if stamp is None:
            status, stamp, _ = self.request("GET", "/timestamp", timeout=timeout)
            if status != 200:
                return status, stamp, 0.0
            stamp = stamp.strip()
        textdata = PREFIX6 + openssl_encrypt(keys["KEY6"], stamp + "password" + password)
        fields = {"username": "alice", "timestamp": stamp, "password": textdata}
        return self.request("POST", "/login", fields, timeout)

    def stop(self):
        if self.proc.poll() is None:
            pid = self.reader_pid()
            if pid:
                os.kill(pid, signal.SIGCONT)
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()


class FaultCase(unittest.TestCase):
    """Each case: the fault, then logins with their expected status, body
    start and time limit. A wrong password is never let in."""

    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name

    def endpoint(self, *options, **kwargs):
        endpoint = Endpoint(self.work, *(FAST + list(options)), **kwargs)
        self.addCleanup(endpoint.stop)
        return endpoint

    def expect(self, label, result, status, start, limit):
        got_status, body, seconds = result
        self.assertEqual((got_status, body[:len(start)]), (status, start),
                         "%s: %r in %.1f s" % (label, body, seconds))
        self.assertLess(seconds, limit, "%s: answered after %.1f s" % (label, seconds))


class ReaderFaults(FaultCase):
    def test_reader_missing(self):
        began = time.monotonic()
        missing = os.path.join(self.work, "no-such-keyward-decrypt")
        endpoint = Endpoint(self.work, decrypt=missing, start=False)
        self.addCleanup(endpoint.stop)
        self.assertEqual(endpoint.proc.wait(timeout=10), 2)
        self.assertIn("no executable keyward-decrypt at " + missing, endpoint.errors())
        self.assertLess(time.monotonic() - began, 5)

    def test_reader_gone_after_start(self):
        copy = os.path.join(self.work, "keyward-decrypt")
        shutil.copy(DECRYPT, copy)
        endpoint = self.endpoint(decrypt=copy)
        self.expect("before", endpoint.login(PASSWORD), 200, "ok: signed in", 3)
        os.unlink(copy)
        os.kill(endpoint.reader_pid(), signal.SIGKILL)
        self.expect("reader gone", endpoint.login(PASSWORD), 503, "unavailable:", 3)
        self.expect("wrong password", endpoint.login("WRONG"), 503, "unavailable:", 3)

    def test_reader_stalled(self):
        endpoint = self.endpoint()
        self.expect("before", endpoint.login(PASSWORD), 200, "ok: signed in", 3)
        stalled = endpoint.reader_pid()
        os.kill(stalled, signal.SIGSTOP)
        # Logins queued behind the stalled one get their answer too.
        results = [None] * 3
        threads = [threading.Thread(target=lambda i=i: results.__setitem__(
            i, endpoint.login(PASSWORD if i else "WRONG"))) for i in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(15)
        for number, result in enumerate(results):
            self.assertIn(result[0], (403, 503) if number == 0 else (200, 503), result)
            self.assertLess(result[2], 3.5, result)
        self.assertIn(503, [result[0] for result in results])
        # The stalled reader was replaced, and logins work again.
        self.assertNotEqual(endpoint.reader_pid(), stalled)
        self.expect("after", endpoint.login(PASSWORD), 200, "ok: signed in", 3)
        self.expect("wrong after", endpoint.login("WRONG"), 403, "refused: wrong", 3)

    def test_reader_killed_while_a_login_waits(self):
        endpoint = self.endpoint()
        self.expect("before", endpoint.login(PASSWORD), 200, "ok: signed in", 3)
        reader = endpoint.reader_pid()
        os.kill(reader, signal.SIGSTOP)
        result = []
        thread = threading.Thread(target=lambda: result.append(endpoint.login(PASSWORD)))
        thread.start()
        time.sleep(0.3)
        os.kill(reader, signal.SIGKILL)
        thread.join(10)
        # A fresh reader reads the same line again.
        self.expect("killed", result[0], 200, "ok: signed in", 3)
        self.expect("wrong after", endpoint.login("WRONG"), 403, "refused: wrong", 3)

    def test_key_script_prints_a_line(self):
        # The printed line looks like an answer with the right password.
        script = os.path.join(self.work, "printing.lua")
        with open(SCRIPT, encoding="utf-8") as source, open(script, "w") as out:
            out.write(source.read() + '\nprint("4 text=%s")\n' % PASSWORD)
        endpoint = self.endpoint("--allow-mode4", script=script)
        for password, status, start in [("WRONG", 403, "refused: wrong"),
                                        (PASSWORD, 200, "ok: signed in"),
                                        ("WRONG", 403, "refused: wrong"),
                                        (PASSWORD, 200, "ok: signed in")]:
            for mode in (4, 6):
                self.expect("mode %d %s" % (mode, password), endpoint.login(password, mode),
                            status, start, 3)

class FrontFaults(FaultCase):
    def test_slow_clients(self):
        endpoint = self.endpoint()
        slow = []
        for _ in range(200):
            sock = socket.create_connection(endpoint.address, timeout=5)
            sock.sendall(b"POST /login HTTP/1.0\r\nContent-Length: 100\r\n\r\nusername=al")
            slow.append(sock)
        self.addCleanup(lambda: [sock.close() for sock in slow])
        self.expect("beside 200 slow clients", endpoint.login(PASSWORD), 200, "ok: signed in", 2)
        self.expect("wrong beside them", endpoint.login("WRONG"), 403, "refused: wrong", 2)
        self.assertLessEqual(endpoint.threads(), 4 + 3)
        # Each slow client gets its answer when its time is up.
        slow[0].settimeout(3)
        self.assertTrue(slow[0].recv(4096).startswith(b"HTTP/1.0 408 "))

    def test_too_many_connections(self):
        # Held connections would get 408 after the idle timeout: longer here.
        endpoint = self.endpoint("--max-connections", "20", "--idle-timeout", "10",
                                 "--request-timeout", "10")
        held = [socket.create_connection(endpoint.address, timeout=5) for _ in range(20)]
        self.addCleanup(lambda: [sock.close() for sock in held])
        time.sleep(0.2)
        self.expect("while full", endpoint.login(PASSWORD), 503, "unavailable:", 2)
        for sock in held:
            sock.close()
        time.sleep(0.5)
        self.expect("after", endpoint.login(PASSWORD), 200, "ok: signed in", 2)

    def test_stamp_flood(self):
        endpoint = self.endpoint()
        status, waiting, _ = endpoint.request("GET", "/timestamp")
        self.assertEqual(status, 200)
        began = time.monotonic()
        for _ in range(500):
            self.assertEqual(endpoint.request("GET", "/timestamp")[0], 200)
        self.assertLess(time.monotonic() - began, 20)
        self.expect("waiting user", endpoint.login(PASSWORD, stamp=waiting.strip()), 200,
                    "ok: signed in", 3)
        self.expect("replayed", endpoint.login(PASSWORD, stamp=waiting.strip()), 403,
                    "refused: replayed", 3)

    def test_used_stamp_store_full(self):
        endpoint = self.endpoint("--stamp-limit", "2")
        self.expect("first", endpoint.login(PASSWORD), 200, "ok: signed in", 3)
        self.expect("second", endpoint.login("WRONG"), 403, "refused: wrong", 3)
        # No room to remember a third: it is not let in, nor told it is wrong.
        self.expect("third", endpoint.login(PASSWORD), 503, "unavailable:", 3)
        self.expect("third wrong", endpoint.login("WRONG"), 503, "unavailable:", 3)


@unittest.skipUnless(DECRYPT and reader_takes_tag(DECRYPT),
                     "this keyward-decrypt has no --tag; the tagged mode is checked with a "
                     "reader that has it (the untagged cases above still run)")
class TaggedReaderFaults(ReaderFaults):
    """The reader's faults again; the endpoint must have chosen --tag."""

    def endpoint(self, *options, **kwargs):
        endpoint = super().endpoint(*options, **kwargs)
        reader = endpoint.argv[endpoint.argv.index("--decrypt") + 1]
        self.assertIn("keyward-login: reader %s (tagged)\n" % reader, endpoint.errors())
        return endpoint


if __name__ == "__main__":
    unittest.main()
