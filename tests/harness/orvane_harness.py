"""What the Python harnesses (stress/kill-writes, stress/load-tunnels, tests/browser/run) and the
development environment (scripts/run, through scripts/lib/dev-env) share: their child processes,
the development gateway, the echo service, the headless client and its control API, the Wine
helpers of scripts/lib/wine.sh, and a private Wine prefix with one persistent wineserver (Wine).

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
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_SH = os.path.join(ROOT, "scripts", "lib", "wine.sh")
ECHO_SERVICE = os.path.join(ROOT, "scripts", "echo-service")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
READY_MARKER = b"control plane ready on http://127.0.0.1:"


class Failure(Exception):
    """A harness step that did not work; its text says what."""


# Signals that came while Children.start was between creating a process and recording it: the
# exit they ask for waits until the process is recorded, so that the way out ends it too.
_starting = 0
_deferred = []


def exit_on_signals(*signums, status=None):
    """Turns SIGTERM and SIGHUP (or the given signals) into SystemExit(128 + signal, or status
    when given), so that the with blocks and finally clauses on the way out run as they do for
    Ctrl+C. A signal that comes while a child is being started takes effect once it is recorded
    in its Children."""

    def stop(signum, _frame):
        code = 128 + signum if status is None else status
        if _starting:
            _deferred.append(code)
            return
        raise SystemExit(code)

    for signum in signums or (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)


class Children:
    """The processes a harness started. Each runs in a process group of its own; end() and
    end_all() end the whole group, so helpers a child started go with it. pass_fds: open files
    every child inherits (a lock that must last as long as they do)."""

    def __init__(self, pass_fds=()):
        self.procs = []
        self.pass_fds = tuple(pass_fds)

    def __enter__(self):
        return self

    def __exit__(self, *_exc):
        self.end_all()
        return False

    def start(self, argv, **kw):
        global _starting
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("pass_fds", self.pass_fds)
        _starting += 1
        try:
            proc = subprocess.Popen(argv, start_new_session=True, **kw)
            self.procs.append(proc)
        finally:
            _starting -= 1
        if _deferred and not _starting:
            raise SystemExit(_deferred.pop())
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


def start_gateway(children, gateway, work, engine_file=None, log=None, timeout=30, release_file=None):
    """Starts the development gateway on a free port; returns (process, port). Its output goes to
    `log` (a path), or nowhere. With `release_file` it offers that file as a signed release."""
    port_file = os.path.join(work, "gateway.port")
    argv = [gateway, "--port", "0", "--port-file", port_file, "--quiet"]
    if engine_file:
        argv += ["--engine-file", engine_file]
    if release_file:
        argv += ["--release-file", release_file]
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


def gateway_server(gateway_port, timeout=10):
    """The tunnel server the development gateway names (/_dev/server): "host:port"."""
    conn = http.client.HTTPConnection("127.0.0.1", gateway_port, timeout=timeout)
    try:
        conn.request("GET", "/_dev/server")
        server = (json.loads(conn.getresponse().read()).get("data") or {}).get("server")
    except (OSError, http.client.HTTPException, ValueError, AttributeError):
        server = None
    finally:
        conn.close()
    if not server or not isinstance(server, str):
        raise Failure("the development gateway did not name its tunnel server")
    return server


def start_echo_service(children, work, timeout=10, **kw):
    """Starts scripts/echo-service (TCP and UDP echo on 127.0.0.1); returns (process, port)."""
    port_file = os.path.join(work, "echo.port")
    try:
        os.remove(port_file)
    except FileNotFoundError:
        pass
    proc = children.start([sys.executable, ECHO_SERVICE, port_file], **kw)
    deadline = time.monotonic() + timeout
    while True:
        text = _read(port_file).strip()
        if text:
            return proc, int(text)
        if proc.poll() is not None or time.monotonic() > deadline:
            raise Failure("the echo service did not start")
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


class Wine:
    """A private Wine prefix and its one persistent wineserver, for a harness that starts Windows
    programs again and again: one server serves them all, so a start costs about half a second
    instead of bringing the whole Wine system up each time. `work` is the run's folder, whose
    files the server must let go of once a program is killed (wait_released)."""

    def __init__(self, prefix, work):
        self.prefix = prefix
        self.work = work
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.server_pid = None

    def wineserver(self, *args, timeout=60):
        subprocess.run([WINESERVER, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout)

    def start(self, name="harness"):
        # The prefix is the harness's own: whatever an interrupted earlier run left in it goes.
        wine("wine_stop", self.prefix, env=self.env)
        if not os.path.exists(os.path.join(self.prefix, "system.reg")):
            print("%s: creating the Wine prefix %s" % (name, self.prefix), flush=True)
        made = wine("wine_prefix", self.prefix, env=self.env, timeout=330)
        if made.returncode != 0:
            raise Failure("could not set up the Wine prefix:\n%s" % made.stdout.decode(errors="replace"))
        # Returns once the server listens; it stays up between the programs' lives.
        self.wineserver("-p")
        self.server_pid = self.find_server()
        if self.server_pid is None:
            raise Failure("the wineserver of %s did not start" % self.prefix)
        # The first Windows program brings up Wine's own services, which then live as long as the
        # server and keep the standard handles they inherited: a program of their own, so that
        # they hold no file of the run's folder.
        warm = subprocess.run([WINE, "cmd", "/c", "exit"], env=self.env, cwd=self.prefix, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if warm.returncode != 0:
            raise Failure("wine64 cmd /c exit ended with status %d" % warm.returncode)

    def stop(self):
        """Ends every process of the prefix (wine_stop) and waits for its server to be gone."""
        try:
            wine("wine_stop", self.prefix, env=self.env, timeout=70)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.server_pid:
            deadline = time.monotonic() + 10
            while os.path.exists("/proc/%d" % self.server_pid) and time.monotonic() < deadline:
                time.sleep(0.05)

    def find_server(self):
        for pid in os.listdir("/proc"):
            if pid.isdigit() and os.path.basename(proc_exe(pid)).startswith("wineserver") and self.owns(pid):
                return int(pid)
        return None

    def owns(self, pid):
        """Whether the process runs in this prefix: every Wine process of it, the wineserver
        included, has it in its environment."""
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                return ("WINEPREFIX=%s" % self.prefix).encode() in f.read().split(b"\0")
        except OSError:
            return False

    def held(self, port):
        """What the wineserver still holds of the run's folder and of the port: (files under the
        folder and the listener, connections on the port)."""
        fds = "/proc/%d/fd" % self.server_pid
        try:
            names = os.listdir(fds)
        except OSError:
            raise Failure("the wineserver is gone")
        held, sockets = [], set()
        for fd in names:
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target == self.work or target.startswith(self.work + "/"):
                held.append(target)
            elif target.startswith("socket:["):
                sockets.add(target[len("socket:["):-1])
        connections = []
        for state, inode in tcp_sockets(port):
            if inode in sockets:
                (held if state == "listen" else connections).append("%s socket on port %d" % (state, port))
        return held, connections

    def wait_released(self, port, timeout=15, connection_grace=2.0):
        """Returns once Wine has ended a killed program that listened on port: the wineserver,
        which holds a copy of every file and socket of a Windows process, closed its files and
        its listener. Returns whether it kept a connection of the process open.

        It closes the connections in the same step, except now and then (7 kills in 1000) one
        that stays open, "established", until the wineserver ends, although no Windows process
        is left that could hold it (Wine's own process list no longer shows the program): a
        socket the wineserver leaks on the abrupt end of a process, which Windows does not. Such
        a connection is given `connection_grace` seconds, then left to the caller to count and
        to close its own end."""
        now = time.monotonic()
        deadline, grace = now + timeout, now + connection_grace
        while True:
            listening = port_open(port)
            held, connections = self.held(port)
            now = time.monotonic()
            if not listening and not held and (not connections or now > grace):
                return bool(connections)
            if now > deadline:
                raise Failure("Wine still holds the killed program %ss after the kill: port %d %s, holding %s"
                              % (timeout, port, "open" if listening else "closed", held + connections))
            time.sleep(0.01)


TCP_STATES = {"01": "established", "02": "syn-sent", "03": "syn-received", "04": "fin-wait-1", "05": "fin-wait-2",
              "06": "time-wait", "07": "close", "08": "close-wait", "09": "last-ack", "0A": "listen", "0B": "closing"}


def tcp_sockets(port, remote_too=False):
    """(state, inode) of the IPv4 TCP sockets whose local port (or, with remote_too, either
    port) is port."""
    found = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            cols = line.split()
            local, remote = int(cols[1].split(":")[1], 16), int(cols[2].split(":")[1], 16)
            if local == port or (remote_too and remote == port):
                found.append((TCP_STATES.get(cols[3], cols[3]), cols[9]))
    return found


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def proc_exe(pid):
    try:
        return os.readlink("/proc/%s/exe" % pid)
    except OSError:
        return ""


def _read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def _read(path):
    return _read_bytes(path).decode(errors="replace")
