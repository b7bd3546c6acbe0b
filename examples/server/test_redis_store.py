"""Two endpoint processes sharing a real redis-server (127.0.0.1, a free
port, no persistence), started and stopped here.

Environment as for test_keyward_login. Needs Debian's redis-server and
python3-redis.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_faults import FAST, PASSWORD, Endpoint  # noqa: E402

try:
    import redis
except ImportError:
    redis = None
REDIS_SERVER = shutil.which("redis-server") or "/usr/bin/redis-server"


class Redis:
    """A throw-away redis-server; start() again gives an empty one."""

    def __init__(self, work):
        self.work = work
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [REDIS_SERVER, "--bind", "127.0.0.1", "--port", str(self.port), "--save", "",
             "--appendonly", "no", "--dir", self.work, "--daemonize", "no"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client = self.client()
        for _ in range(100):
            try:
                if client.ping():
                    return
            except redis.exceptions.ConnectionError:
                time.sleep(0.05)
        raise AssertionError("redis-server did not start on port %d" % self.port)

    def client(self):
        return redis.Redis(host="127.0.0.1", port=self.port, db=3, socket_timeout=2)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None

    @property
    def url(self):
        return "redis://127.0.0.1:%d/3" % self.port


@unittest.skipUnless(redis is not None and os.access(REDIS_SERVER, os.X_OK),
                     "needs redis-server and python3-redis (tools/setup.sh installs both)")
class TwoNodes(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.redis = Redis(work.name)
        self.redis.start()
        self.addCleanup(self.redis.stop)
        self.nodes = []
        for _ in range(2):
            node = Endpoint(work.name, *FAST, "--replay-store", self.redis.url)
            self.addCleanup(node.stop)
            self.nodes.append(node)

    def stamp(self, node):
        status, text, _ = node.request("GET", "/timestamp")
        self.assertEqual(status, 200, text)
        return text.strip()

    def check(self, label, result, status, start, limit=3):
        got_status, body, seconds = result
        self.assertEqual((got_status, body[:len(start)]), (status, start),
                         "%s: %r in %.1f s" % (label, body, seconds))
        self.assertLess(seconds, limit, label)

    def test_stamp_from_one_node_redeemed_once_on_any(self):
        one, two = self.nodes
        for issuer, redeemer in ((one, two), (two, one)):
            stamp = self.stamp(issuer)
            self.check("wrong password", redeemer.login("WRONG", stamp=stamp), 403,
                       "refused: wrong")
            self.check("then right", issuer.login(PASSWORD, stamp=stamp), 403,
                       "refused: replayed")
            stamp = self.stamp(issuer)
            self.check("other node", redeemer.login(PASSWORD, stamp=stamp), 200, "ok: signed in")
            for node in (one, two):
                self.check("replay", node.login(PASSWORD, stamp=stamp), 403, "refused: replayed")
            # Kept no longer than it could be good.
            ttl = self.redis.client().pttl("keyward:used:" + stamp)
            self.assertTrue(0 < ttl <= 301000, ttl)

    def test_one_winner_when_both_nodes_race(self):
        for _ in range(5):
            stamp = self.stamp(self.nodes[0])
            results = []
            threads = [threading.Thread(target=lambda node=node: results.append(
                node.login(PASSWORD, stamp=stamp))) for node in self.nodes * 2]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(10)
            self.assertEqual(sorted(result[0] for result in results), [200, 403, 403, 403],
                             results)

    def test_store_stopped_mid_run(self):
        one, two = self.nodes
        self.check("before", one.login(PASSWORD), 200, "ok: signed in")
        waiting = self.stamp(one)
        used = self.stamp(two)
        self.check("used", one.login(PASSWORD, stamp=used), 200, "ok: signed in")
        os.kill(self.redis.proc.pid, signal.SIGSTOP)
        for node in (one, two):
            self.check("store stalled", node.login(PASSWORD, stamp=waiting), 503,
                       "unavailable:", 4)
            self.check("store stalled, wrong", node.login("WRONG", stamp=waiting), 503,
                       "unavailable:", 4)
        self.redis.stop()
        for node in (one, two):
            self.check("store gone: page", node.request("GET", "/timestamp"), 503,
                       "unavailable:")
            self.check("store gone", node.login(PASSWORD, stamp=waiting), 503, "unavailable:")
            self.check("store gone, replay", node.login(PASSWORD, stamp=used), 503,
                       "unavailable:")
        # Back, but empty: stamps from before count no more, used ones neither.
        self.redis.start()
        for node in (one, two):
            for stamp in (waiting, used):
                self.check("store back", node.login(PASSWORD, stamp=stamp), 403,
                           "refused: unknown time stamp")
        stamp = self.stamp(two)
        self.check("fresh", one.login(PASSWORD, stamp=stamp), 200, "ok: signed in")
        self.check("fresh replay", two.login(PASSWORD, stamp=stamp), 403, "refused: replayed")

    def test_unreachable_store_at_start(self):
        self.redis.stop()
        node = Endpoint(self.redis.work, *FAST, "--replay-store", self.redis.url)
        self.addCleanup(node.stop)
        self.check("no store", node.login(PASSWORD), 503, "unavailable:")
        self.redis.start()
        self.check("store up", node.login(PASSWORD), 200, "ok: signed in")


if __name__ == "__main__":
    unittest.main()
