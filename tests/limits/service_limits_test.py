#!/usr/bin/env python3
"""The service's limits measured from outside, against build/tarnwick-serve with raw sockets
and curl: another account gets nothing on any route; over-limit bodies keep memory flat; log
streams and connections are capped; a 20 MB title and a 100 MB tool output leave the answers
small; the unpacker and whatever it started end with the service, however it ends.

    python3 tests/limits/service_limits_test.py BUILD_DIR
"""
import json
import os
import resource
import shutil
import signal
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SERVE = os.path.join(BUILD, "tarnwick-serve")
FAKE = os.path.join(BUILD, "tests", "fake-repkg")
OWNER_ONLY = "只有启动 Tarnwick 的用户可以使用它"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


class Service:
    def __init__(self, root, serve=None):
        self.app = os.path.join(root, "app")
        for sub in ("templates", "static/js", "static/assets/images/background"):
            os.makedirs(os.path.join(self.app, sub), exist_ok=True)
        for name in ("index.html", "settings.html"):
            open(os.path.join(self.app, "templates", name), "w").write("<!doctype html><title>t</title>")
        open(os.path.join(self.app, "static/js/app.js"), "w").write("1;")
        open(os.path.join(self.app, "static/assets/images/background/bg.png"), "wb").write(b"\x89PNG")
        self.proc = subprocess.Popen([serve or SERVE, "--app-dir", self.app], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.strip().rsplit(":", 1)[1])
        threading.Thread(target=self.proc.stdout.read, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.port

    def status(self, key):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith(key + ":"):
                return int(line.split()[1])
        return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def raw(port, data, timeout=5, read_limit=1 << 20):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(timeout)
    s.sendall(data)
    out = b""
    try:
        while len(out) < read_limit:
            b = s.recv(65536)
            if not b:
                break
            out += b
    except OSError:
        pass
    s.close()
    return out


def request(port, method, path, body=None, headers=()):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (method, path, port)
    for h in headers:
        head += h + "\r\n"
    data = b""
    if body is not None:
        data = json.dumps(body).encode()
        head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
    answer = raw(port, head.encode() + b"\r\n" + data)
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/") else 0
    return status, answer.split(b"\r\n\r\n", 1)[-1]


def api(port, method, path, body=None):
    status, text = request(port, method, path, body)
    return json.loads(text)


def scene(folder, title, behaviour):
    os.makedirs(folder, exist_ok=True)
    json.dump({"type": "scene", "title": title}, open(os.path.join(folder, "project.json"), "w"))
    open(os.path.join(folder, "scene.pkg"), "wb").write(b"PKGV0001")
    json.dump(behaviour, open(os.path.join(folder, "fake-repkg.json"), "w"))


def run_task(svc, root, wait=True):
    tool = os.path.join(root, "fake-repkg")
    if not os.path.exists(tool):
        shutil.copy(FAKE, tool)
    answer = api(svc.port, "POST", "/api/extract",
                 {"inputPath": os.path.join(root, "in"), "outputPath": os.path.join(root, "out"),
                  "repkgPath": tool})
    assert answer.get("success"), answer
    while wait:
        report = api(svc.port, "GET", "/api/task")["data"]
        if report["state"] in ("ended", "stopped"):
            return report
        time.sleep(0.05)


def wait_pid_file(path, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            return int(open(path).read())
        except (OSError, ValueError):
            time.sleep(0.02)
    return -1


def alive(pid):
    try:
        state = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def ends_within(pid, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if not alive(pid):
            return True
        time.sleep(0.02)
    return False


def other_account(root):
    """Every kind of route, asked by nobody through setpriv: 403 with the owner text."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skip another account: needs root and setpriv")
        return
    svc = Service(root)
    try:
        secret = os.path.join(root, "secret.jpg")
        open(secret, "w").write("root only")
        os.chmod(secret, 0o600)
        victim = os.path.join(root, "out-victim", "project")
        os.makedirs(victim)
        routes = [
            ("GET", "/", None), ("GET", "/settings", None), ("GET", "/static/js/app.js", None),
            ("GET", "/api/settings", None), ("GET", "/api/progress", None), ("GET", "/api/task", None),
            ("GET", "/api/logs", None), ("GET", "/api/scan?path=" + root, None),
            ("GET", "/api/steam/detect", None), ("GET", "/api/backgrounds", None),
            ("GET", "/api/folders?path=/root", None), ("GET", "/api/folders/places", None),
            ("POST", "/api/folders/choose", {}),
            ("GET", "/api/preview/" + secret, None), ("GET", "/api/background/image/bg.png", None),
            ("POST", "/api/settings", {"user": {"repkgPath": "/tmp/evil"}}),
            ("POST", "/api/extract", {"inputPath": root, "outputPath": root, "repkgPath": "/tmp/evil"}),
            ("POST", "/api/output/delete", {"paths": [victim], "outputPath": os.path.dirname(victim)}),
            ("POST", "/api/stop", None), ("POST", "/api/cache/clear", None),
            ("POST", "/api/backgrounds/upload", None), ("PUT", "/api/settings", None),
            ("GET", "/nowhere", None),
        ]
        for method, path, body in routes:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s",
                   "--max-time", "5", "-o", "-", "-w", "\n%{http_code}", "-X", method]
            if body is not None:
                cmd += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
            out = subprocess.run(cmd + [svc.base + path], capture_output=True, text=True).stdout
            text, _, code = out.rpartition("\n")
            check(code == "403" and OWNER_ONLY in text, "another account: %s %s -> %s" % (method, path, code))
        check(os.path.isdir(victim), "another account: nothing was deleted")
        check(not os.path.exists(os.path.join(svc.app, "config.json")), "another account: no settings saved")
        status, _ = request(svc.port, "GET", "/api/settings")
        check(status == 200, "the service's own account is still served")
    finally:
        svc.stop()


def bodies(root):
    """1 GB bodies of every kind: the service's peak memory stays flat."""
    svc = Service(root)
    try:
        before = svc.status("VmHWM")
        cases = {
            "declared length": "POST /api/settings HTTP/1.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: %d\r\n\r\n" % (1 << 30),
            "chunked": "POST /api/settings HTTP/1.1\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n",
            "unknown path": "PUT /nowhere HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % (1 << 30),
            "request line": "GET /",
        }
        for name, head in cases.items():
            s = socket.create_connection(("127.0.0.1", svc.port))
            if head != "GET /":
                head = head.replace("HTTP/1.1\r\n", "HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % svc.port, 1)
            s.sendall(head.encode())
            block = b"a" * (1 << 20)
            if name == "chunked":
                block = b"100000\r\n" + block + b"\r\n"
            sent = 0
            try:
                while sent < (1 << 30):
                    s.sendall(block)
                    sent += len(block)
            except OSError:
                pass
            s.close()
            peak = svc.status("VmHWM")
            print("     1 GB body, %s: %d MB sent before the service closed, peak %d MB" %
                  (name, sent >> 20, peak >> 10))
            check(peak - before < 80 << 10, "1 GB body (%s): peak memory stays flat" % name)
        check(request(svc.port, "GET", "/api/progress")[0] == 200, "the service answers after the bodies")
    finally:
        svc.stop()


def caps(root):
    """64 log streams, 512 connections, thousands of clients: 503 past the caps, then served again."""
    svc = Service(root)
    try:
        streams = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", svc.port))
            s.sendall(("GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % svc.port).encode())
            s.recv(100)
            streams.append(s)
        status, text = request(svc.port, "GET", "/api/logs")
        check(status == 503 and "日志流已达上限" in text.decode(), "the 65th log stream gets 503 (%d)" % status)
        for s in streams:
            s.close()
        time.sleep(0.5)
        s = socket.create_connection(("127.0.0.1", svc.port))
        s.sendall(("GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % svc.port).encode())
        check(s.recv(100).startswith(b"HTTP/1.1 200"), "a stream opens again once others closed")
        s.close()

        silent = []
        refused = 0
        for _ in range(3000):
            c = socket.create_connection(("127.0.0.1", svc.port))
            silent.append(c)
        threads, rss = svc.status("Threads"), svc.status("VmRSS")
        # Each connection either reads its 503 or is closed as idle; on a busy machine the 503s of
        # the ones still in the listen queue come later, so every socket is waited for, up to 15 s.
        waiting = selectors.DefaultSelector()
        for c in silent:
            c.setblocking(False)
            waiting.register(c, selectors.EVENT_READ)
        ended = 0
        deadline = time.time() + 15
        while ended < len(silent) and time.time() < deadline:
            for key, _ in waiting.select(timeout=0.5):
                try:
                    data = key.fileobj.recv(100)
                except OSError:
                    data = b""
                refused += data.startswith(b"HTTP/1.1 503")
                waiting.unregister(key.fileobj)
                ended += 1
        waiting.close()
        check(ended == len(silent), "every connection is answered or closed (%d)" % ended)
        print("     3000 silent connections: %d threads, RSS %d MB, %d answered 503" %
              (threads, rss >> 10, refused))
        check(threads < 600, "3000 connections hold at most the cap of threads (%d)" % threads)
        check(refused > 1000, "connections past the cap are answered 503 (%d)" % refused)
        for c in silent:
            c.close()
        time.sleep(3)
        check(request(svc.port, "GET", "/api/progress")[0] == 200, "served again after the flood")
        check(svc.status("Threads") < 20, "idle connections were closed (%d threads)" % svc.status("Threads"))
    finally:
        svc.stop()


def answer_sizes(root):
    """A 20 MB title with line breaks and a tool that prints 100 MB: the answers stay small."""
    svc = Service(root)
    try:
        title = ("标题\n[12:00:00] 假的日志行\r" * 10) + "x" * (20 << 20)
        scene(os.path.join(root, "in", "big-title"), title, {"write_files": True})
        for i in range(5):
            scene(os.path.join(root, "in", "flood-%d" % i), "flood",
                  {"flood_stderr": 100 << 20, "stderr": "first error line\n", "exit": 1})
        report = run_task(svc, root)
        status, task_text = request(svc.port, "GET", "/api/task")
        _, progress_text = request(svc.port, "GET", "/api/progress")
        print("     /api/task %d KB, /api/progress %d KB" % (len(task_text) >> 10, len(progress_text) >> 10))
        check(len(task_text) < 1 << 20, "/api/task stays under 1 MB (%d bytes)" % len(task_text))
        check(len(progress_text) < 1 << 20, "/api/progress stays under 1 MB")
        items = {os.path.basename(i["dir_path"]): i for i in report["items"]}
        check(len(items["big-title"]["title"]) <= 301, "the report's title is cut")
        for name, item in items.items():
            if name.startswith("flood"):
                print("     reason %d bytes, starts %r" % (len(item["reason"].encode()), item["reason"][:80]))
                check(item["outcome"] == "failed" and len(item["reason"].encode()) < 4200 and
                      "first error line" in item["reason"].split("\n")[0],
                      "%s: the reason keeps its first lines within 4 KB" % name)
        logs = report["logs"]
        check(all("\n" not in e["message"] and "\r" not in e["message"] for e in logs),
              "no log line holds a line break")
        check(all(len(e["message"]) <= 301 for e in logs), "every log line is cut")
    finally:
        svc.stop()


def children(root):
    """SIGTERM and SIGKILL of the service while the tool runs and a child of it left its session."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        case = os.path.join(root, "sig-%d" % sig)
        svc = Service(case)
        try:
            scene(os.path.join(case, "in", "p"), "p",
                  {"pid_file": os.path.join(case, "tool.pid"), "escape": True,
                   "escape_pid_file": os.path.join(case, "escape.pid"), "hang": True,
                   "write_files": False})
            run_task(svc, case, wait=False)
            tool, escaped = wait_pid_file(os.path.join(case, "tool.pid")), wait_pid_file(os.path.join(case, "escape.pid"))
            check(tool > 0 and escaped > 0, "%s: the tool and its escaped child run" % sig.name)
            time.sleep(0.3)
            os.kill(svc.proc.pid, sig)
            svc.proc.wait(10)
            check(ends_within(tool, 5), "%s of the service: the tool ends" % sig.name)
            check(ends_within(escaped, 5), "%s of the service: the child in its own session ends" % sig.name)
            out = os.path.join(case, "out", "p")
            count = len(os.listdir(out)) if os.path.isdir(out) else 0
            time.sleep(0.5)
            after = len(os.listdir(out)) if os.path.isdir(out) else 0
            check(count == after, "%s of the service: nothing writes into the output afterwards" % sig.name)
        finally:
            svc.stop()


def several_children(root):
    """停止 and SIGKILL of the service while three tools run side by side, each with a child that
    left its session: every tool and every child ends, and nothing writes afterwards."""
    for how in ("stop", "kill"):
        case = os.path.join(root, how)
        svc = Service(case)
        try:
            names = ["p%d" % i for i in range(3)]
            for name in names:
                scene(os.path.join(case, "in", name), name,
                      {"pid_file": os.path.join(case, name + ".tool.pid"), "escape": True,
                       "escape_pid_file": os.path.join(case, name + ".escape.pid"), "hang": True,
                       "write_files": False})
            run_task(svc, case, wait=False)
            pids = [wait_pid_file(os.path.join(case, name + kind))
                    for name in names for kind in (".tool.pid", ".escape.pid")]
            check(all(p > 0 for p in pids), "%s: three tools and their escaped children run" % how)
            time.sleep(0.3)
            if how == "stop":
                api(svc.port, "POST", "/api/stop")
                end = time.time() + 20
                while api(svc.port, "GET", "/api/task")["data"]["state"] not in ("ended", "stopped"):
                    check(time.time() < end, "stop: the task ends")
                    if time.time() >= end:
                        break
                    time.sleep(0.05)
            else:
                os.kill(svc.proc.pid, signal.SIGKILL)
                svc.proc.wait(10)
            check(all(ends_within(p, 5) for p in pids if p > 0),
                  "%s: every tool and every escaped child ends" % how)
            out = os.path.join(case, "out")
            count = sum(len(files) for _, _, files in os.walk(out))
            time.sleep(0.5)
            check(count == sum(len(files) for _, _, files in os.walk(out)),
                  "%s: nothing writes into the output afterwards" % how)
        finally:
            svc.stop()


def launcher(root):
    """The launcher beside the program: without it a scene fails with a reason that names it and
    the task ends; started by hand, with wrong arguments or a parent that is not the one it was
    told, it runs no tool."""
    lone = os.path.join(root, "lone")
    os.makedirs(lone)
    shutil.copy(SERVE, os.path.join(lone, "tarnwick-serve"))
    case = os.path.join(root, "missing")
    scene(os.path.join(case, "in", "p"), "p", {"pid_file": os.path.join(case, "tool.pid")})
    svc = Service(case, os.path.join(lone, "tarnwick-serve"))
    try:
        report = run_task(svc, case)
        item = report["items"][0] if report["items"] else {}
        check(item.get("outcome") == "failed" and "tarnwick-launch" in item.get("reason", ""),
              "no launcher: the scene fails naming tarnwick-launch (%r)" % item.get("reason"))
        check(not os.path.exists(os.path.join(case, "tool.pid")), "no launcher: no tool ran")
    finally:
        svc.stop()

    # The launcher killed outright while the tool and a child of the tool's run: both end, and
    # the scene fails.
    case = os.path.join(root, "killed")
    svc = Service(case)
    try:
        scene(os.path.join(case, "in", "p"), "p",
              {"pid_file": os.path.join(case, "tool.pid"), "leave_holder_ms": 600000,
               "holder_pid_file": os.path.join(case, "holder.pid"), "hang": True,
               "write_files": False})
        run_task(svc, case, wait=False)
        tool, holder = (wait_pid_file(os.path.join(case, n)) for n in ("tool.pid", "holder.pid"))
        launcher_pid = int(open("/proc/%d/stat" % tool).read().rsplit(")", 1)[1].split()[1]) if tool > 0 else -1
        check(launcher_pid > 0 and open("/proc/%d/comm" % launcher_pid).read().strip() == "tarnwick-launch",
              "the tool's parent is tarnwick-launch")
        os.kill(launcher_pid, signal.SIGKILL)
        check(ends_within(tool, 5) and ends_within(holder, 5),
              "launcher killed: the tool and its child end")
        end = time.time() + 20
        while time.time() < end and api(svc.port, "GET", "/api/task")["data"]["state"] != "ended":
            time.sleep(0.05)
        item = api(svc.port, "GET", "/api/task")["data"]["items"][0]
        check(item["outcome"] == "failed", "launcher killed: the scene fails (%r)" % item.get("reason"))
    finally:
        svc.stop()

    program = os.path.join(BUILD, "tarnwick-launch")
    pid_file = os.path.join(root, "by-hand.pid")
    tool = [FAKE, "extract", "-o", os.path.join(root, "by-hand-out"), os.path.join(root, "none.pkg")]
    json.dump({"pid_file": pid_file}, open(os.path.join(root, "fake-repkg.json"), "w"))
    for args, why in (([], "no arguments"), (["x", "path"] + tool, "a service that is no number"),
                      ([str(os.getpid()), "shell"] + tool, "an unknown way to run the tool"),
                      (["1", "path"] + tool, "a service that is not its parent")):
        r = subprocess.run([program] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        check(r.returncode != 0 and not os.path.exists(pid_file),
              "launcher by hand, %s: ends (%d) and runs no tool" % (why, r.returncode))
    # Told its real parent, it runs the tool, and ends it when asked.
    proc = subprocess.Popen([program, str(os.getpid()), "path"] + tool, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = wait_pid_file(pid_file, 10)
    proc.terminate()
    check(started > 0 and proc.wait(10) == 0 and ends_within(started, 5),
          "launcher by hand, its parent named: runs the tool and ends with it")


def main():
    # Thousands of sockets here, and the service (which inherits the limit) as many.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    if not os.path.exists(SERVE) or not os.path.exists(FAKE):
        print("missing %s or %s" % (SERVE, FAKE))
        return 1
    root = tempfile.mkdtemp(prefix="tarnwick-limits-")
    os.chmod(root, 0o755)
    try:
        steps = (other_account, bodies, caps, answer_sizes, children, several_children, launcher)
        only = sys.argv[2:]
        for step in [s for s in steps if not only or s.__name__ in only]:
            sub = os.path.join(root, step.__name__)
            os.makedirs(sub)
            os.chmod(sub, 0o755)
            step(sub)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
