#!/usr/bin/python3
"""A node of another machine watched through OpenSSH's forwarding of Unix sockets, tried for real
on loopback: a private sshd (Debian's openssh-server) on a free port of 127.0.0.1 with keys made
for the trial, a door of the sample BBS with its sysop socket in one folder ("machine m2"),
`ssh -N -L` bringing it into the watched folder as m2-node3.sock, and trevolan-watch on that
folder, read through its WebSocket. Then the link drops (ssh ends), the link comes back, and the
door ends: each time the watch must show what happened, and nothing keeps trying in a loop.

Not part of the test command: it needs openssh-server and /run/sshd (root). Run by hand:
    tests/watch/ssh_forwarding_trial.py build/gcc
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/gcc")
sys.argv = sys.argv[:1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from watch_browser_test import free_port  # noqa: E402
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(condition, what):
    print(("ok:     " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)


class Page:
    """The page's WebSocket: node messages, and how many screens came."""

    def __init__(self, port, token):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer %s\r\n\r\n"
                           % (port, base64.b64encode(os.urandom(16)).decode(), token)).encode())
        self.data = b""
        self.head = True

    def messages(self, seconds):
        out, end = [], time.time() + seconds
        self.sock.settimeout(0.1)
        while time.time() < end:
            try:
                self.data += self.sock.recv(65536)
            except socket.timeout:
                pass
            if self.head and b"\r\n\r\n" in self.data:
                self.data, self.head = self.data.split(b"\r\n\r\n", 1)[1], False
            while not self.head and len(self.data) >= 2:
                n, at = self.data[1] & 0x7F, 2
                if n == 126:
                    n, at = int.from_bytes(self.data[2:4], "big"), 4
                elif n == 127:
                    n, at = int.from_bytes(self.data[2:10], "big"), 10
                if len(self.data) < at + n:
                    break
                if self.data[0] & 0x0F == 1:
                    out.append(json.loads(self.data[at:at + n]))
                self.data = self.data[at + n:]
        return out


def main():
    if not os.path.exists("/usr/sbin/sshd"):
        print("FAILED: /usr/sbin/sshd is missing: apt-get install openssh-server")
        return 1
    root = tempfile.mkdtemp(prefix="ssh-trial-")
    processes = []
    try:
        for key in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(root, key)], check=True)
        shutil.copy(os.path.join(root, "user.pub"), os.path.join(root, "authorized_keys"))
        ssh_port = free_port()
        with open(os.path.join(root, "sshd_config"), "w") as f:
            f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s/host\n"
                    "AuthorizedKeysFile %s/authorized_keys\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                    "StrictModes no\nUsePAM no\nPidFile %s/sshd.pid\n"
                    % (ssh_port, root, root, root))
        os.makedirs("/run/sshd", exist_ok=True)
        sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", os.path.join(root, "sshd_config"),
                                 "-E", os.path.join(root, "sshd.log")])
        processes.append(sshd)
        far, here = os.path.join(root, "m2"), os.path.join(root, "watched")
        os.mkdir(far)
        os.mkdir(here)
        node = os.path.join(root, "node3")
        subprocess.run([os.path.join(source, "demo", "make-node"),
                        os.path.join(build, "tools", "trevolan-hostfile"), node, "38400"],
                       check=True, stdout=subprocess.DEVNULL)
        caller_port = free_port()
        door = subprocess.Popen(
            [os.path.join(build, "trevolan"), "--local=none", "--log=door.log",
             "--link=listen:127.0.0.1:%d" % caller_port,
             "--sysop-socket=" + os.path.join(far, "node3.sock")],
            cwd=node, env={"RA": node, "PATH": "/usr/bin:/bin"}, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        processes.append(door)
        time.sleep(0.5)
        caller = socket.create_connection(("127.0.0.1", caller_port))

        def forward():
            return subprocess.Popen(
                ["ssh", "-N", "-i", os.path.join(root, "user"), "-p", str(ssh_port),
                 "-o", "UserKnownHostsFile=" + os.path.join(root, "known"),
                 "-o", "StrictHostKeyChecking=accept-new", "-o", "StreamLocalBindUnlink=yes",
                 "-o", "ExitOnForwardFailure=yes", "-o", "LogLevel=QUIET",
                 "-L", os.path.join(here, "m2-node3.sock") + ":" + os.path.join(far, "node3.sock"),
                 "root@127.0.0.1"])

        ssh = forward()
        processes.append(ssh)
        watch = subprocess.Popen([os.path.join(build, "tools", "trevolan-watch"),
                                  "--sockets=" + here, "--listen=127.0.0.1:0"],
                                 stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, XDG_RUNTIME_DIR=root))
        processes.append(watch)
        said = watch.stderr.readline().strip()
        page = Page(int(said.split("127.0.0.1:")[1].split("/")[0]), said.split("token=")[1])
        seen = page.messages(3.0)
        check(any(m.get("file") == "m2-node3.sock" and m.get("caller") == "Joe Caller"
                  for m in seen), "the forwarded node is watched, its caller shown")

        ssh.send_signal(signal.SIGTERM)
        ssh.wait()
        seen = page.messages(1.5)
        check(any(m.get("state") == "ended" and "lost" in m.get("ended", "") for m in seen),
              "the link drops: the node shows as ended (%r)" % seen)
        seen = page.messages(6.0)
        check(any(m.get("type") == "gone" for m in seen), "then it goes")

        ssh = forward()
        processes.append(ssh)
        seen = page.messages(3.0)
        check(any(m.get("type") == "node" and m.get("state") == "watching" for m in seen),
              "the link back: the node is watched again")

        door.send_signal(signal.SIGTERM)
        check(door.wait(10) == 6, "the door ends with 6")
        seen = page.messages(1.5)
        check(any(m.get("state") == "ended" for m in seen), "the door ends: shown as ended")
        seen = page.messages(8.0)
        check(any(m.get("type") == "gone" for m in seen) and
              not any(m.get("type") == "node" and m.get("state") == "watching" for m in seen),
              "then it goes, and the socket left behind shows nothing")
        with open("/proc/%d/stat" % watch.pid) as f:
            ticks = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13])
        check(ticks < 100, "the watch used %d ticks in the whole trial" % ticks)
        caller.close()
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                process.wait()
        shutil.rmtree(root, ignore_errors=True)
    print("%d check(s) failed" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
