"""Time stamps for mode 6: each carries its issue time and a MAC, so the
server keeps nothing per issued stamp, only the redeemed ones until they
would be stale anyway. A flood of issues therefore costs no memory and
cannot push a waiting user's stamp out."""

import collections
import hashlib
import hmac
import re
import secrets
import threading
import time
import urllib.parse

# Issue time in ms (13 digits), 8 random digits, 64 bits of MAC as 20 digits:
# digits only, so a stamp never holds "password" and the plug-in takes it.
STAMP_RE = re.compile(r"\A([0-9]{13})([0-9]{8})([0-9]{20})\Z")
STAMP_LENGTH = 41
# Nodes' clocks may differ a little; a stamp from further ahead is not ours.
FUTURE_SLACK = 5.0


class StoreUnavailable(Exception):
    """The replay store cannot answer: nothing may be accepted."""


class StampBook:
    """Issues stamps and accepts each once, within max_age seconds of issue."""

    def __init__(self, max_age=300.0, limit=1_000_000, clock=time.time, store=None):
        self.max_age = max_age
        self._clock = clock
        self._store = store if store is not None else MemoryStore(max_age, limit, clock)

    def issue(self):
        key = self._store.current_key()
        body = "%013d%08d" % (int(self._clock() * 1000), secrets.randbelow(10**8))
        return body + _mac(key, body)

    def redeem(self, stamp):
        """None when the stamp is good (and now used), else the reason.
        StoreUnavailable when that cannot be known."""
        match = STAMP_RE.match(stamp)
        key = self._store.current_key()
        if not match or not hmac.compare_digest(_mac(key, stamp[:21]), match.group(3)):
            return "unknown time stamp"
        age = self._clock() - int(match.group(1)) / 1000.0
        if age < -FUTURE_SLACK:
            return "unknown time stamp"
        if age > self.max_age:
            return "stale time stamp"
        # Remembered until it would be stale, with a second to spare.
        verdict = self._store.mark_used(stamp, key, self.max_age - max(age, 0.0) + 1.0)
        if verdict is None:
            return "unknown time stamp"
        return None if verdict else "replayed time stamp"


def _mac(key, body):
    digest = hmac.new(key, body.encode("ascii"), hashlib.sha256).digest()
    return "%020d" % int.from_bytes(digest[:8], "big")


class MemoryStore:
    """This process only. Used stamps expire in the order they were used, so
    pruning is O(1) amortised; when `limit` are held, redeeming waits for
    room (StoreUnavailable) rather than forget one that could be replayed."""

    def __init__(self, max_age, limit, clock):
        self._key = secrets.token_bytes(32)
        # Every entry gets the longest life any may need, so the queue stays
        # sorted by expiry.
        self._life = max_age + 1.0
        self._limit = limit
        self._clock = clock
        self._used = {}
        self._queue = collections.deque()
        self._last = float("-inf")
        self._lock = threading.Lock()

    def current_key(self):
        return self._key

    def mark_used(self, stamp, key, ttl):
        with self._lock:
            # A clock stepped back must not reorder the queue.
            now = self._last = max(self._clock(), self._last)
            while self._queue and self._queue[0][0] <= now:
                expiry, old = self._queue.popleft()
                if self._used.get(old) == expiry:
                    del self._used[old]
            expiry = self._used.get(stamp)
            if expiry is not None and expiry > now:
                return False
            if len(self._used) >= self._limit:
                raise StoreUnavailable("stamp store is full")
            expiry = now + self._life
            self._used[stamp] = expiry
            self._queue.append((expiry, stamp))
            return True


REDEEM_LUA = """
if redis.call('GET', KEYS[1]) ~= ARGV[1] then return -1 end
if redis.call('SET', KEYS[2], '1', 'NX', 'PX', ARGV[2]) then return 1 end
return 0
"""


class RedisStore:
    """Shared by every node: the MAC key and the used stamps live in Redis.
    Marking a stamp used is one atomic script, and only counts while the key
    it was checked with is still the store's: a Redis that lost its data
    makes a new key, so stamps from before (used ones too) stop counting."""

    PREFIX = "keyward:"

    def __init__(self, url, timeout=1.0):
        import redis  # Debian: python3-redis; only this store needs it.
        self._errors = (redis.exceptions.RedisError, OSError)
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "redis" or not parts.hostname:
            raise ValueError("not redis://HOST:PORT/N: %s" % url)
        self._client = redis.Redis(host=parts.hostname, port=parts.port or 6379,
                                   db=int(parts.path.strip("/") or 0),
                                   username=parts.username or None,
                                   password=urllib.parse.unquote(parts.password or "") or None,
                                   socket_timeout=timeout, socket_connect_timeout=timeout)
        self._redeem = self._client.register_script(REDEEM_LUA)

    def current_key(self):
        name = self.PREFIX + "stamp-key"
        try:
            key = self._client.get(name)
            if key is None:
                self._client.set(name, secrets.token_hex(32), nx=True)
                key = self._client.get(name)
        except self._errors as error:
            raise StoreUnavailable("replay store: %s" % error) from None
        if key is None:
            raise StoreUnavailable("replay store lost its key")
        return key

    def mark_used(self, stamp, key, ttl):
        try:
            verdict = self._redeem(keys=[self.PREFIX + "stamp-key", self.PREFIX + "used:" + stamp],
                                   args=[key, int(ttl * 1000) + 1])
        except self._errors as error:
            raise StoreUnavailable("replay store: %s" % error) from None
        return None if verdict == -1 else verdict == 1


def open_store(url, max_age, limit, clock=time.time):
    """The store for --replay-store: none given (this process) or redis://."""
    if not url:
        return MemoryStore(max_age, limit, clock)
    return RedisStore(url)
