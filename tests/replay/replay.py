#!/usr/bin/env python3
"""Replays the raw HTTP requests of requests.txt against build/tarnwick-serve started on a
fixture library, and compares what comes back (status, headers, body) and the files left on
disk afterwards with expected.txt. Times, the port, the process id, the temporary folder and
multipart boundaries are masked, so the text is the same on every run.

    python3 tests/replay/replay.py BUILD_DIR            compare (exit 1 on a difference)
    python3 tests/replay/replay.py BUILD_DIR --record   write expected.txt anew

Record after a change that is meant to change what the service answers, and read the diff
before committing it.

requests.txt holds one request after each line "=== NAME [OPTIONS]". The head's lines are sent
with CRLF line ends; after the first empty line comes the body, sent as it stands (the empty
lines at its end dropped). In both, {port}, {root}, {lib}, {out} and {len} (the body's length in bytes)
are filled in, {x:ff} is the byte 0xff, {fill:N} is N letters "a". Options:
  crlf     the body's line ends are sent as CRLF, and one more ends it (forms, chunked
           bodies, requests sent after the first on the same connection)
  stream   the answer is an event stream: read up to its first event, then close
  wait     before this request, wait until the extraction task has ended
"""
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REQUESTS = os.path.join(HERE, "requests.txt")
EXPECTED = os.path.join(HERE, "expected.txt")
TEXT_LIMIT = 4000  # longer bodies, and those that are not UTF-8, are shown by length and hash


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def package(entries):
    """A scene package: the magic, the entry table, then the entries' bytes."""
    table = b""
    data = b""
    for name, content in entries:
        raw = name.encode()
        table += struct.pack("<I", len(raw)) + raw + struct.pack("<II", len(data), len(content))
        data += content
    return struct.pack("<I", 8) + b"PKGV0001" + struct.pack("<I", len(entries)) + table + data


GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
       b"\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 24


def make_fixture(root, build):
    """The application folder, a library of projects and an output folder."""
    app = os.path.join(root, "app")
    write(os.path.join(app, "templates", "index.html"), "<!doctype html><title>库</title>\n")
    write(os.path.join(app, "templates", "settings.html"), "<!doctype html><title>设置</title>\n")
    write(os.path.join(app, "static", "js", "app.js"), "export const answer = 42;\n")
    write(os.path.join(app, "static", "css", "site.css"), "body { margin: 0 }\n")
    write(os.path.join(app, "static", "assets", "images", "background", "旧.png"), PNG)
    unpacker = os.path.join(build, "unpack", "tarnwick-unpack")
    tool = os.path.join(app, "static", "assets", "RePKG.exe")
    os.makedirs(os.path.dirname(tool), exist_ok=True)
    shutil.copy(unpacker, tool)
    os.chmod(tool, 0o755)

    lib = os.path.join(root, "library")
    scene = os.path.join(lib, "3100000001")
    write(os.path.join(scene, "project.json"),
          json.dumps({"title": "星空", "type": "Scene", "file": "scene.json",
                      "tags": ["Anime"], "workshopid": "3100000001"}, ensure_ascii=False))
    write(os.path.join(scene, "scene.pkg"),
          package([("scene.json", b'{"objects": []}'), ("notes/说明.txt", "你好\n".encode())]))
    write(os.path.join(scene, "preview.gif"), GIF)
    video = os.path.join(lib, "3100000002")
    write(os.path.join(video, "project.json"),
          json.dumps({"title": "海浪 \"video\"", "type": "video", "file": "wave clip.mp4"},
                     ensure_ascii=False))
    write(os.path.join(video, "wave clip.mp4"), b"\x00\x00\x00\x18ftypmp42" + b"\x00" * 100)
    write(os.path.join(video, "preview.jpg"), b"\xff\xd8\xff\xe0" + b"\x00" * 16 + b"\xff\xd9")
    web = os.path.join(lib, "网页", "3100000003")
    write(os.path.join(web, "project.json"),
          json.dumps({"title": "Web", "type": "web", "file": "index.html",
                      "description": "line\nbreak\ttab"}))
    write(os.path.join(web, "index.html"), "<p>hi</p>\n")
    write(os.path.join(web, "empty.txt"), b"")
    # A folder name in another encoding than UTF-8.
    odd = os.path.join(lib.encode(), b"caf\xe9")
    os.makedirs(odd)
    with open(os.path.join(odd, b"project.json"), "w") as f:
        f.write(json.dumps({"title": "Café", "type": "video", "file": "v.mp4"}))
    with open(os.path.join(odd, b"v.mp4"), "wb") as f:
        f.write(b"\x00" * 10)
    write(os.path.join(lib, "not-a-project", "readme.txt"), "nothing here\n")
    write(os.path.join(lib, "broken", "project.json"), "{not json")

    out = os.path.join(root, "out")
    write(os.path.join(out, "3100000002", "wave clip.mp4"), b"old")
    write(os.path.join(out, "3100000002", "project.json"),
          json.dumps({"title": "旧的", "type": "video", "file": "wave clip.mp4"}, ensure_ascii=False))
    write(os.path.join(out, "old-one", "project.json"), json.dumps({"title": "Old", "type": "web"}))
    write(os.path.join(out, "keep", "file.txt"), "keep me\n")
    os.makedirs(os.path.join(out, "keep", "sub"))
    os.symlink(os.path.join(lib, "3100000001"), os.path.join(out, "link-to-scene"))
    os.makedirs(os.path.join(root, "home"))
    os.makedirs(os.path.join(root, "data"))
    return app


def parse_requests(text):
    cases = []
    for block in re.split(r"^=== ", text, flags=re.M)[1:]:
        title, _, rest = block.partition("\n")
        words = title.split()
        name, options = words[0], set(words[1:])
        head, sep, body = rest.partition("\n\n")
        cases.append((name, options, head.strip("\n"), body.rstrip("\n")))
    return cases


def fill(text, values):
    out = bytearray()
    for part in re.split(r"(\{[a-z]+(?::[0-9a-f]+)?\})", text):
        m = re.fullmatch(r"\{([a-z]+)(?::([0-9a-f]+))?\}", part)
        if m and m.group(1) == "x":
            out += bytes([int(m.group(2), 16)])
        elif m and m.group(1) == "fill":
            out += b"a" * int(m.group(2))
        elif m and m.group(1) in values:
            out += values[m.group(1)]
        else:
            out += part.encode()
    return bytes(out)


def build_request(options, head, body, values):
    if "crlf" in options:
        body = body.replace("\n", "\r\n") + "\r\n"
    raw_body = fill(body, values)
    values = dict(values, len=str(len(raw_body)).encode())
    raw_head = fill(head, values).replace(b"\n", b"\r\n")
    return raw_head + b"\r\n\r\n" + raw_body


def send(port, data, stream):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(8)
    try:
        s.sendall(data)
    except OSError as e:
        return b"", "send: " + type(e).__name__
    got = b""
    end = ""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
            if stream and b"\n\n" in got.partition(b"\r\n\r\n")[2]:
                break
    except socket.timeout:
        end = "no end within 8 s"
    except OSError as e:
        end = "read: " + type(e).__name__
    s.close()
    return got, end


class Masks:
    def __init__(self, root, port):
        self.rules = [
            (re.escape(root.encode()), b"{root}"),
            (rb"(127\.0\.0\.1|localhost):%d\b" % port, rb"\1:{port}"),
            (rb"\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(\.\d+)?Z?", b"{time}"),
            (rb'"timestamp": ?"\d{2}:\d{2}:\d{2}"', b'"timestamp":"{time}"'),
            (rb'"pid": ?\d+', b'"pid": {pid}'),
            (rb'"seconds": ?"\d+\.\d+"', b'"seconds":"{duration}"'),
            (rb'"newestModified": ?\d+', b'"newestModified": {mtime}'),
            (rb'"(available|available_bytes)": ?\d+', rb'"\1": {free space}'),
            (r"\b\d+(\.\d+)? ?(ms|秒)".encode(), b"{duration}"),
        ]

    def apply(self, data, boundary=None):
        for pattern, replacement in self.rules:
            data = re.sub(pattern, replacement, data)
        if boundary:
            data = data.replace(boundary, b"{boundary}")
        return data


def show_body(body, json_text=False):
    try:
        text = body.decode()
        # Control characters shown as \xNN: visible, and safe from newline translation.
        text = re.sub(r"[\x00-\x08\x0b-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), text)
        if json_text:
            # One line per list item, so that a diff shows the item that differs; joined
            # again, the lines are the body as sent.
            return re.sub(r'(\},|\],)(?=["{\[])', "\\1\n", text)
        if len(body) <= TEXT_LIMIT:
            return text
    except UnicodeDecodeError:
        pass
    return "(%d bytes, sha256 %s)" % (len(body), hashlib.sha256(body).hexdigest()[:16])


def dechunk(body):
    out = b""
    while body:
        size_line, _, body = body.partition(b"\r\n")
        size = int(size_line.split(b";")[0] or b"0", 16)
        if size == 0:
            break
        out += body[:size]
        body = body[size + 2:]
    return out


def show_answer(got, end, masks):
    """The answers on one connection, one after the other, masked."""
    lines = []
    while got:
        head, sep, rest = got.partition(b"\r\n\r\n")
        if not sep or not head.startswith(b"HTTP/"):
            lines.append("(not HTTP) " + show_body(masks.apply(got)))
            break
        head_lines = head.decode("utf-8", "backslashreplace").split("\r\n")
        headers = [tuple(h.split(": ", 1)) for h in head_lines[1:]]
        by_name = {k.lower(): v for k, v in headers}
        if "content-length" in by_name:
            n = int(by_name["content-length"])
            body, got = rest[:n], rest[n:]
        elif by_name.get("transfer-encoding") == "chunked":
            body, got = dechunk(rest), b""
        else:
            body, got = rest, b""
        m = re.search(r"boundary=(\S+)", by_name.get("content-type", ""))
        boundary = m.group(1).encode() if m else None
        shown = masks.apply(body, boundary)
        lines.append(head_lines[0])
        for k, v in headers:
            if k.lower() in ("date", "keep-alive"):
                continue
            v = masks.apply(v.encode(), boundary).decode("utf-8", "backslashreplace")
            if k.lower() == "content-length" and shown != body:
                v = "(the body's length)" if int(v) == len(body) else "%s (not the body's)" % v
            lines.append("%s: %s" % (k, v))
        lines.append("")
        lines.append(show_body(shown, "json" in by_name.get("content-type", "")))
    if end:
        lines.append("(%s)" % end)
    return "\n".join(lines)


def show_files(root, masks, skip):
    lines = []
    for folder, dirs, files in os.walk(root.encode()):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root.encode()).decode("utf-8", "backslashreplace")
            if os.path.islink(path):
                target = masks.apply(os.readlink(path)).decode("utf-8", "backslashreplace")
                lines.append("%s -> %s" % (rel, target))
            elif os.path.isdir(path):
                lines.append(rel + "/")
            elif rel in skip:
                lines.append("%s (%s)" % (rel, skip[rel]))
            else:
                data = open(path, "rb").read()
                if rel.endswith(".json") and len(data) <= TEXT_LIMIT:
                    lines.append("%s: %s" % (rel, show_body(masks.apply(data)).rstrip("\n")))
                else:
                    lines.append("%s %d bytes sha256 %s" % (
                        rel, len(data), hashlib.sha256(data).hexdigest()[:16]))
    return "\n".join(lines)


def wait_task(port):
    request = b"GET /api/task HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port
    deadline = time.time() + 60
    while time.time() < deadline:
        got, _ = send(port, request, False)
        state = json.loads(got.partition(b"\r\n\r\n")[2] or b"{}").get("data", {}).get("state")
        if state in ("idle", "ended", "stopped"):
            return
        time.sleep(0.05)
    raise SystemExit("replay: the extraction task did not end within 60 s")


def replay(build):
    root = tempfile.mkdtemp(prefix="tarnwick-replay-")
    try:
        app = make_fixture(root, build)
        env = dict(os.environ, HOME=os.path.join(root, "home"), LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   XDG_DATA_HOME=os.path.join(root, "data"), TZ="UTC")
        env.pop("XDG_CONFIG_HOME", None)
        proc = subprocess.Popen([os.path.join(build, "tarnwick-serve"), "--app-dir", app],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        try:
            line = proc.stdout.readline().decode()
            port = int(line.strip().rsplit(":", 1)[1])
            threading.Thread(target=proc.stdout.read, daemon=True).start()
            masks = Masks(root, port)
            values = {"port": str(port).encode(), "root": root.encode(),
                      "lib": os.path.join(root, "library").encode(),
                      "out": os.path.join(root, "out").encode()}
            parts = []
            for name, options, head, body in parse_requests(open(REQUESTS, encoding="utf-8").read()):
                if "wait" in options:
                    wait_task(port)
                got, end = send(port, build_request(options, head, body, values), "stream" in options)
                parts.append("=== %s\n%s\n" % (name, show_answer(got, end, masks)))
            wait_task(port)
        finally:
            proc.terminate()
            proc.wait(10)
        parts.append("=== files on disk\n%s\n" % show_files(
            root, masks, {"app/static/assets/RePKG.exe": "the unpacker"}))
        return "\n".join(parts)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = os.path.abspath(args[0] if args else "build")
    text = replay(build)
    if "--record" in sys.argv:
        open(EXPECTED, "w", encoding="utf-8").write(text)
        print("replay: recorded %s" % EXPECTED)
        return 0
    expected = open(EXPECTED, encoding="utf-8").read()
    if text == expected:
        print("replay: every answer and file as recorded")
        return 0
    import difflib
    sys.stdout.writelines(difflib.unified_diff(
        expected.splitlines(True), text.splitlines(True), "expected.txt", "this run"))
    print("replay: the answers differ from tests/replay/expected.txt (see above); if the change "
          "is meant, record anew with --record and read the diff")
    return 1


if __name__ == "__main__":
    sys.exit(main())
