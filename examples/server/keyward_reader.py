"""The endpoint's side of keyward-decrypt: one long-lived reader process,
each answer tied to its request, a deadline on every read."""

import itertools
import os
import re
import select
import subprocess
import threading
import time

# The plug-in's TextData is a prefix of letters, digits and '_' and a hex body.
TEXTDATA_RE = re.compile(r"\A[A-Za-z0-9_]{1,16384}\Z")
PREFIX4 = "3DES_2_000000000000000000000000000000_"
MAX_ANSWER = 1 << 20


class DecryptError(Exception):
    """The reader refused the input: the user's text is not good."""


class ReaderUnavailable(Exception):
    """The reader could not answer (missing, stalled, out of step): our fault."""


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


def parse_answer(line):
    """('4', None, text), ('6', stamp, text) or ('xor1', None, id) from one
    answer line; DecryptError with the reader's fault otherwise."""
    if line.startswith("error "):
        raise DecryptError(line[len("error "):])
    if line.startswith("4 text="):
        return "4", None, unescape_field(line[len("4 text="):])
    match = re.match(r"6 timestamp=(\S*) text=(.*)\Z", line, re.DOTALL)
    if match:
        return "6", unescape_field(match.group(1)), unescape_field(match.group(2))
    if line.startswith("xor1 id="):
        return "xor1", None, line[len("xor1 id="):]
    raise ReaderUnavailable("unexpected answer from keyward-decrypt")


def marker(number):
    """An input whose answer names its number: a hex body with a bad digit at
    a position that moves with the number. Readers without --tag get one
    after each input, so an answer that is not its request's shows."""
    return PREFIX4 + "0" * (number % 4096) + "g"


def marker_answer(number):
    return "error non-hex character 'g' at %d" % (len(PREFIX4) + number % 4096 + 1)


class Decryptor:
    """One keyward-decrypt for the server's lifetime. With --tag each input
    carries an id that its answer echoes; without it a numbered marker
    follows each input. Any answer out of step, a dead reader or one silent
    past `timeout` seconds gets the process replaced."""

    def __init__(self, program, script=None, timeout=5.0):
        self._base = [program] + (["--script", script] if script else [])
        self.program = program
        self.timeout = timeout
        self.tagged = False
        self._lock = threading.Lock()
        self._proc = None
        self._buffer = bytearray()
        self._numbers = itertools.count(1)

    def check(self):
        """Starts the reader once and sees it answer; learns whether it takes
        --tag. Raises ReaderUnavailable naming the path otherwise."""
        if not os.path.isfile(self.program) or not os.access(self.program, os.X_OK):
            raise ReaderUnavailable("no executable keyward-decrypt at %s" % self.program)
        fault = ""
        for tagged in (True, False):
            argv = self._base + (["--tag"] if tagged else [])
            probe = ("probe bogus" if tagged else marker(0)) + "\n"
            want = "probe error unknown prefix" if tagged else marker_answer(0)
            try:
                done = subprocess.run(argv, input=probe.encode(), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=self.timeout)
            except subprocess.TimeoutExpired:
                raise ReaderUnavailable("keyward-decrypt at %s gave no answer within %g s"
                                        % (self.program, self.timeout)) from None
            except OSError as error:
                raise ReaderUnavailable("cannot run keyward-decrypt at %s: %s"
                                        % (self.program, error.strerror)) from None
            if want in done.stdout.decode("utf-8", "replace").splitlines():
                self.tagged = tagged
                return
            fault = done.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]
        raise ReaderUnavailable("keyward-decrypt at %s does not work%s" % (
            self.program, (": " + fault[0]) if fault else ""))

    @property
    def pid(self):
        return self._proc.pid if self._proc else None

    def read(self, text):
        """Parsed answer (see parse_answer) for one TextData."""
        # One input per line: anything else would shift every later answer.
        if not TEXTDATA_RE.match(text):
            raise DecryptError("not encrypted text")
        deadline = time.monotonic() + self.timeout
        if not self._lock.acquire(timeout=self.timeout):
            raise ReaderUnavailable("keyward-decrypt is busy")
        try:
            # A second try only for a reader found dead or out of step; a
            # silent one has used the time up.
            for attempt in (1, 2):
                try:
                    return parse_answer(self._exchange(text, deadline))
                except ReaderUnavailable:
                    self._stop()
                    if attempt == 2 or time.monotonic() >= deadline:
                        raise
        finally:
            self._lock.release()

    def _exchange(self, text, deadline):
        if self._proc is None or self._proc.poll() is not None:
            self._stop()
            self._start(deadline)
        number = next(self._numbers)
        if self.tagged:
            tag = "r%d" % number
            self._write("%s %s\n" % (tag, text))
            line = self._readline(deadline)
            if not line.startswith(tag + " "):
                raise ReaderUnavailable("keyward-decrypt answer out of step")
            return line[len(tag) + 1:]
        self._write("%s\n%s\n" % (text, marker(number)))
        line = self._readline(deadline)
        if self._readline(deadline) != marker_answer(number):
            raise ReaderUnavailable("keyward-decrypt answer out of step")
        return line

    def _start(self, deadline):
        argv = self._base + (["--tag"] if self.tagged else [])
        # stderr repeats the faults that the answer line already carries.
        try:
            self._proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL)
        except OSError as error:
            raise ReaderUnavailable("cannot run keyward-decrypt at %s: %s"
                                    % (self.program, error.strerror)) from None
        self._buffer.clear()
        # Whatever the key script printed while loading comes before the
        # answer to this first marker.
        number = next(self._numbers)
        if self.tagged:
            self._write("s%d bogus\n" % number)
            want = "s%d error unknown prefix" % number
        else:
            self._write(marker(number) + "\n")
            want = marker_answer(number)
        for _ in range(1000):
            if self._readline(deadline) == want:
                return
        raise ReaderUnavailable("keyward-decrypt does not answer in step")

    def _write(self, data):
        try:
            os.write(self._proc.stdin.fileno(), data.encode("ascii"))
        except OSError:
            raise ReaderUnavailable("keyward-decrypt is gone") from None

    def _readline(self, deadline):
        fd = self._proc.stdout.fileno()
        while True:
            end = self._buffer.find(b"\n")
            if end >= 0:
                line = bytes(self._buffer[:end])
                del self._buffer[:end + 1]
                return line.decode("utf-8", "replace")
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise ReaderUnavailable("keyward-decrypt gave no answer within %g s"
                                        % self.timeout)
            chunk = os.read(fd, 65536)
            if not chunk or len(self._buffer) > MAX_ANSWER:
                raise ReaderUnavailable("keyward-decrypt is gone")
            self._buffer += chunk

    def _stop(self):
        if self._proc is not None:
            # SIGKILL also ends a stopped process.
            self._proc.kill()
            self._proc.wait()
            for pipe in (self._proc.stdin, self._proc.stdout):
                pipe.close()
            self._proc = None
            self._buffer.clear()

    def close(self):
        with self._lock:
            if self._proc is not None:
                try:
                    self._proc.stdin.close()
                    self._proc.wait(timeout=self.timeout)
                except (OSError, subprocess.TimeoutExpired):
                    pass
                self._stop()
