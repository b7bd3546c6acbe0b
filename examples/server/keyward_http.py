"""A small HTTP/1.0 front for the endpoint. Requests are read by one event
loop, so a slow client holds a connection slot and never a thread; only a
whole request reaches the bounded pool of workers. Every connection gets an
answer: 408 for a client too slow, 503 when we are full or failing."""

import asyncio
import concurrent.futures
import socket
import sys
import threading
import urllib.parse
from http import HTTPStatus

MAX_HEAD = 16 * 1024
MAX_BODY = 64 * 1024


class Reply:
    def __init__(self, status, text, content_type="text/plain; charset=utf-8"):
        self.status = HTTPStatus(status)
        self.body = text.encode("utf-8")
        self.content_type = content_type

    def encode(self):
        head = ["HTTP/1.0 %d %s" % (self.status, self.status.phrase),
                "Server: keyward-login/1.1",
                "Content-Type: " + self.content_type,
                "Content-Length: %d" % len(self.body),
                "Cache-Control: no-store",
                "Connection: close"]
        if self.status == HTTPStatus.SERVICE_UNAVAILABLE:
            head.append("Retry-After: 5")
        return ("\r\n".join(head) + "\r\n\r\n").encode("ascii") + self.body


class ClientTooSlow(Exception):
    pass


class LoginServer:
    """serve_forever() / shutdown() / server_close() like socketserver's.
    `respond(method, path, body)` runs on a worker and returns a Reply."""

    def __init__(self, address, respond, workers=8, max_connections=256,
                 idle_timeout=5.0, request_timeout=10.0, log=None):
        self._respond = respond
        self._workers = workers
        self._max_connections = max_connections
        self._idle = idle_timeout
        self._request_timeout = request_timeout
        self._log = log or (lambda text: sys.stderr.write("keyward-login: %s\n" % text))
        self._sock = socket.create_server(address, backlog=128)
        self.server_address = self._sock.getsockname()
        self._pool = concurrent.futures.ThreadPoolExecutor(workers, "keyward-worker")
        self._open = 0
        self._tasks = set()
        self._queued = 0
        self._loop = None
        self._quit = threading.Event()
        self._started = threading.Event()
        self._stopped = threading.Event()

    def serve_forever(self):
        self._loop = asyncio.new_event_loop()
        self._started.set()
        try:
            self._loop.run_until_complete(self._serve())
        finally:
            self._loop.close()
            self._stopped.set()

    async def _serve(self):
        server = await asyncio.start_server(self._connection, sock=self._sock,
                                            limit=MAX_HEAD)
        async with server:
            # Polled: shutdown() may come from any thread, even before we run.
            while not self._quit.is_set():
                await asyncio.sleep(0.1)
        # Answers under way get a moment to finish, the rest are cut.
        if self._tasks:
            await asyncio.wait(self._tasks, timeout=1.0)
        for task in list(self._tasks):
            task.cancel()
        await asyncio.gather(*self._tasks, return_exceptions=True)

    def shutdown(self):
        self._quit.set()
        if self._started.is_set():
            self._stopped.wait()

    def server_close(self):
        self._sock.close()
        self._pool.shutdown(wait=True)

    async def _connection(self, reader, writer):
        self._open += 1
        self._tasks.add(asyncio.current_task())
        try:
            if self._open > self._max_connections:
                reply = Reply(503, "unavailable: too many connections, try again later\n")
            else:
                reply = await self._answer(reader)
            if reply.status >= 500:
                self._log("%s: %d %s" % (writer.get_extra_info("peername"), reply.status,
                                         reply.body.decode().strip()))
            writer.write(reply.encode())
            await asyncio.wait_for(writer.drain(), self._idle)
        except (asyncio.TimeoutError, ConnectionError):
            # A client that does not take its answer gets no more time.
            writer.transport.abort()
        finally:
            self._open -= 1
            writer.close()
            try:
                await asyncio.wait_for(writer.wait_closed(), self._idle)
            except (asyncio.TimeoutError, ConnectionError):
                pass
            finally:
                self._tasks.discard(asyncio.current_task())

    async def _answer(self, reader):
        deadline = self._loop.time() + self._request_timeout
        try:
            pending = bytearray()
            head = await self._read(reader, pending, deadline, until=b"\r\n\r\n")
            request_line, *header_lines = head.decode("latin-1").split("\r\n")
            method, target, _version = request_line.split(" ")
            headers = {}
            for line in header_lines:
                name, sep, value = line.partition(":")
                if line and not sep:
                    raise ValueError(line)
                headers[name.strip().lower()] = value.strip()
            body = b""
            if method == "POST":
                length = int(headers.get("content-length", "-1"))
                if length < 0 or length > MAX_BODY:
                    return Reply(400, "refused: bad or missing Content-Length\n")
                body = await self._read(reader, pending, deadline, size=length)
        except ClientTooSlow:
            return Reply(408, "refused: request not received in time\n")
        except (ValueError, asyncio.LimitOverrunError, asyncio.IncompleteReadError):
            return Reply(400, "refused: malformed request\n")
        # Only whole requests wait for a worker, and not too many of them.
        if self._queued >= 4 * self._workers:
            return Reply(503, "unavailable: busy, try again later\n")
        self._queued += 1
        try:
            return await self._loop.run_in_executor(
                self._pool, self._work, method, urllib.parse.urlsplit(target).path, body)
        finally:
            self._queued -= 1

    async def _read(self, reader, data, deadline, until=None, size=None):
        """`until` a separator or `size` bytes from `data` and then the
        client, each wait at most the idle timeout and the whole within the
        request's deadline. What follows stays in `data`."""
        while True:
            if until is not None:
                end = data.find(until)
                if end >= 0:
                    part = bytes(data[:end])
                    del data[:end + len(until)]
                    return part
                if len(data) > MAX_HEAD:
                    raise ValueError("head too long")
            elif len(data) >= size:
                part = bytes(data[:size])
                del data[:size]
                return part
            left = min(self._idle, deadline - self._loop.time())
            if left <= 0:
                raise ClientTooSlow()
            try:
                chunk = await asyncio.wait_for(reader.read(65536), left)
            except asyncio.TimeoutError:
                raise ClientTooSlow() from None
            if not chunk:
                raise asyncio.IncompleteReadError(bytes(data), None)
            data += chunk

    def _work(self, method, path, body):
        try:
            return self._respond(method, path, body)
        except Exception as error:  # our fault, never the user's: say so
            self._log("%s %s failed: %s" % (method, path, type(error).__name__))
            return Reply(503, "unavailable: server fault, try again later\n")
