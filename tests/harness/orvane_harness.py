"""What the Python harnesses (stress/kill-writes, stress/load-tunnels, tests/browser/run) share:
their child processes, the development gateway, the headless client and its control API, and the
Wine helper of scripts/lib/wine.sh.

    sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
    import orvane_harness as harness

    with harness.Children() as children:
        gateway, gateway_port = harness.start_gateway(children, GATEWAY, work)
        client, port = harness.start_client(children, [CLIENT], env, log_path)
        status, body = harness.call(port, key, "GET", "state")

Every process is started in a process group of its own, and Children ends each whole group when
its block is left, whichever way: a return, an exception, Ctrl+C (KeyboardInterrupt) or, after
exit_on_signals(), SIGTERM and SIGHUP.
"""

import http.client
import json
import os
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_SH = os.path.join(ROOT, "scripts", "lib", "wine.sh")
READY_MARKER = b"control plane ready on http://127.0.0.1:"


class Failure(Exception):
    """A harness step that did not work; its text says what."""


def exit_on_signals(*signums):
    """Turns SIGTERM and SIGHUP (or the given signals) into SystemExit(128 + signal), so that
    the with blocks and finally clauses on the way out run as they do for Ctrl+C."""

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for signum in signums or (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


class Children:
    """The processes a harness started. Each runs in a process group of its own; end() and
    end_all() end the whole group, so helpers a child started go with it."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        return self

    def __exit__(self, *_exc):
        self.end_all()
        return False

    def start(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def end(self, proc, grace=3.0):
        """Asks the group to end (SIGTERM), gives it `grace` seconds, then kills what is left of
        it. A leader already gone may have left others of its group running: they are killed."""
        if grace > 0 and proc.poll() is None:
            _signal_group(proc, signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        _signal_group(proc, signal.SIGKILL)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            print("harness: process %d did not end" % proc.pid, file=sys.stderr, flush=True)
        if proc in self.procs:
            self.procs.remove(proc)

    def forget(self, proc):
        """proc has ended and was waited for by its owner: nothing more to end."""
        if proc in self.procs:
            self.procs.remove(proc)

    def end_all(self, grace=3.0):
        for proc in reversed(list(self.procs)):
            self.end(proc, grace)


def _signal_group(proc, signum):
    try:
        os.killpg(proc.pid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def start_gateway(children, gateway, work, engine_file=None, log=None, timeout=30):
    """Starts the development gateway on a free port; returns (process, port). Its output goes to
    `log` (a path), or nowhere."""
    port_file = os.path.join(work, "gateway.port")
    argv = [gateway, "--port", "0", "--port-file", port_file, "--quiet"]
    if engine_file:
        argv += ["--engine-file", engine_file]
    out = open(log, "wb") if log else subprocess.DEVNULL
    try:
        proc = children.start(argv, stdout=out, stderr=subprocess.STDOUT)
    finally:
        if log:
            out.close()
    deadline = time.monotonic() + timeout
    while True:
        text = _read(port_file).strip()
        if text:
            return proc, int(text)
        if proc.poll() is not None:
            raise Failure("the development gateway ended at start (status %s)" % proc.returncode)
        if time.monotonic() > deadline:
            raise Failure("the development gateway did not start in %ss" % timeout)
        time.sleep(0.02)


def start_client(children, command, env, log, cwd=None, timeout=30):
    """Starts the client headless on a free control port (COMMAND, then "-no-window -port 0"),
    both its output streams into the file `log`; returns (process, port) once it reported its
    control plane."""
    with open(log, "wb") as out:
        proc = children.start(command + ["-no-window", "-port", "0"], env=env, cwd=cwd, stdout=out,
                              stderr=subprocess.STDOUT)
    return proc, wait_ready(proc, log, timeout)


def wait_ready(proc, log, timeout=30):
    """The port of the "control plane ready on http://127.0.0.1:PORT" line in the file `log`, once
    it is there. Fails when the process ends first or the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        text = _read_bytes(log)
        at = text.find(READY_MARKER)
        end = text.find(b"\n", at) if at >= 0 else -1
        if end > 0:
            # The Windows C runtime ends its lines with CRLF.
            return int(text[at + len(READY_MARKER):end].rstrip(b"\r"))
        if proc.poll() is not None:
            raise Failure("the client ended with status %s before it was ready:\n%s"
                          % (proc.returncode, text.decode(errors="replace")))
        if time.monotonic() > deadline:
            raise Failure("the client was not ready after %ss:\n%s" % (timeout, text.decode(errors="replace")))
        time.sleep(0.01)


def _request(conn, port, key, method, route, body):
    headers = {"X-Desktop-Key": key, "Host": "127.0.0.1:%d" % port}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    conn.request(method, "/api/" + route, body=data, headers=headers)
    reply = conn.getresponse()
    return reply.status, reply.read()


def call(port, key, method, route, body=None, timeout=30, opened=None):
    """One request to the client's control API (/api/ROUTE) on a connection of its own, with the
    control key; body, when given, is sent as JSON. Returns (status, body bytes); transport errors
    raise OSError or http.client.HTTPException. `opened`, when given, is called with the
    connection before the request is sent (to cut it from another thread)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    if opened:
        opened(conn)
    try:
        return _request(conn, port, key, method, route, body)
    finally:
        conn.close()


class ControlAPI:
    """A keep-alive connection to the client's control API; a request that finds the connection
    broken is sent once more on a new one."""

    def __init__(self, port, key, timeout=60):
        self.port, self.key, self.timeout = port, key, timeout
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)

    def call(self, method, route, body=None):
        for attempt in range(2):
            try:
                return _request(self.conn, self.port, self.key, method, route, body)
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
                if attempt == 1:
                    raise

    def close(self):
        self.conn.close()


def wine(function, *args, env=None, timeout=180):
    """Runs a function of scripts/lib/wine.sh (wine_prefix, wine_stop, ...) with the arguments;
    returns the finished subprocess (its output captured)."""
    return subprocess.run(["bash", "-c", 'source "$0" && "$@"', WINE_SH, function, *args], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)


def wine_path(unix_path):
    """The path as a Windows program under Wine sees it: drive Z: is the Linux file system."""
    return "Z:" + unix_path.replace("/", "\\")


def _read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def _read(path):
    return _read_bytes(path).decode(errors="replace")
