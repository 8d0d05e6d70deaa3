#!/usr/bin/python3
"""A stand-in for Google's sign-in, token, channel and upload endpoints, over
TLS on 127.0.0.1:443, for the end-to-end tests and the upload benchmark.

Control endpoints under /_test/ let a test reset it, queue faults for the
upload and read what it saw."""
import argparse
import base64
import hashlib
import json
import secrets
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {}
SCOPE = "https://localhost/auth/youtube.upload https://localhost/auth/youtube.readonly"
CHANNEL_ID = "UCfakeChannel0123456789_"
VIDEO_ID = "abcDEF-_123"


def reset(client_id="", client_secret="", hash_uploads=True):
    STATE.clear()
    STATE.update(client_id=client_id, client_secret=client_secret, hash_uploads=hash_uploads, codes={}, refresh={}, access=set(),
                 sessions={}, faults=[], violations=[], issued=[], pkce_checked=0, uploads={}, requests=0, hung=0)


reset()


def png_avatar():
    # 2 x 2 opaque orange, written by hand to need nothing beyond the standard library.
    raw = b"".join(b"\x00" + bytes([255, 128, 0, 255]) * 2 for _ in range(2))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


AVATAR = png_avatar()


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def issue(prefix):
    token = prefix + secrets.token_urlsafe(24)
    STATE["issued"].append(token)
    return token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def violation(self, text):
        with LOCK:
            STATE["violations"].append(text)

    def send(self, status, body=b"", headers=None, content_type="application/json"):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        data = b""
        while len(data) < n:
            part = self.rfile.read(min(1 << 20, n - len(data)))
            if not part:
                break
            data += part
        return data

    def bearer_ok(self):
        auth = self.headers.get("Authorization", "")
        return auth.startswith("Bearer ") and auth[7:] in STATE["access"]

    def route(self):
        with LOCK:
            STATE["requests"] += 1
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if self.headers.get("Cookie"):
            self.violation("cookie sent")
        if path.startswith("/_test/"):
            return self.control(path, q)
        if path == "/o/oauth2/v2/auth" and self.command == "GET":
            return self.authorize(q)
        if path == "/token" and self.command == "POST":
            return self.token(dict(urllib.parse.parse_qsl(self.body().decode(), keep_blank_values=True)))
        if path == "/revoke" and self.command == "POST":
            form = dict(urllib.parse.parse_qsl(self.body().decode(), keep_blank_values=True))
            if set(form) != {"token"}:
                self.violation("revoke carries more than the token")
            with LOCK:
                if STATE["refresh"].pop(form.get("token"), None) is not None:
                    return self.send(200, "{}")
            return self.send(400, '{"error":"invalid_token"}')
        if path == "/youtube/v3/channels" and self.command == "GET":
            if not self.bearer_ok():
                return self.send(401, '{"error":{"code":401}}')
            return self.send(200, json.dumps({"items": [{"id": CHANNEL_ID, "snippet": {
                "title": " Тестовый канал ", "thumbnails": {"default": {"url": "https://localhost/avatar.png"}}}}]}))
        if path == "/avatar.png":
            if self.headers.get("Authorization"):
                self.violation("authorization sent to the image host")
            return self.send(200, AVATAR, content_type="image/png")
        if path == "/upload/youtube/v3/videos":
            return self.upload(q)
        if path == "/sink" and self.command == "PUT":
            # The benchmark's reference: take the bytes and answer like a finished chunk.
            n = int(self.headers.get("Content-Length") or 0)
            left = n
            while left > 0:
                part = self.rfile.read(min(1 << 20, left))
                if not part:
                    break
                left -= len(part)
            return self.send(200, '{"ok":true}')
        if path == "/redirect":
            return self.send(302, "", {"Location": "https://localhost/exact"})
        if path == "/exact":
            return self.send(200, b"x" * 1048576, content_type="text/plain")
        if path == "/big":
            return self.send(200, b"x" * 1048577, content_type="text/plain")
        if path.startswith("/many-headers/"):
            # Header lines of 1000 characters each; WinHTTP counts them in UTF-16 bytes.
            n = int(path.rsplit("/", 1)[1])
            return self.send(200, "{}", {"X-Pad-%d" % i: "p" * 990 for i in range(n)})
        if path == "/headers":
            return self.send(308, "", {"RANGE": "  bytes=0-999 ", "retry-AFTER": "5", "Location": "https://localhost/x"})
        self.send(404, '{"error":"not found"}')

    def control(self, path, q):
        if path == "/_test/reset":
            cfg = json.loads(self.body() or b"{}")
            with LOCK:
                reset(cfg.get("client_id", ""), cfg.get("client_secret", ""), cfg.get("hash", True))
            return self.send(200, "{}")
        if path == "/_test/faults":
            with LOCK:
                STATE["faults"] = json.loads(self.body())
            return self.send(200, "{}")
        if path == "/_test/state":
            with LOCK:
                out = {k: STATE[k] for k in ("violations", "issued", "pkce_checked", "uploads", "faults", "hung")}
                out["refresh_tokens"] = sorted(STATE["refresh"])
            return self.send(200, json.dumps(out))
        if path == "/_test/token":
            # An access token without a sign-in, for the benchmark.
            with LOCK:
                access = issue("AT-")
                STATE["access"].add(access)
            return self.send(200, json.dumps({"access_token": access}))
        if path == "/_test/expire":
            with LOCK:
                STATE["access"].clear()
            return self.send(200, "{}")
        self.send(404, "{}")

    def authorize(self, q):
        ok = (q.get("client_id") == STATE["client_id"] and q.get("response_type") == "code"
              and q.get("code_challenge_method") == "S256" and len(q.get("code_challenge", "")) == 43
              and q.get("scope") == SCOPE and q.get("redirect_uri", "").startswith("http://127.0.0.1:")
              and q.get("access_type") == "offline" and q.get("prompt") == "consent" and q.get("state"))
        if not ok:
            self.violation("bad authorization request")
            return self.send(400, '{"error":"invalid_request"}')
        with LOCK:
            code = issue("CODE-")
            STATE["codes"][code] = (q["code_challenge"], q["redirect_uri"])
        sep = "&" if "?" in q["redirect_uri"] else "?"
        loc = q["redirect_uri"] + sep + urllib.parse.urlencode({"state": q["state"], "code": code})
        self.send(302, "", {"Location": loc})

    def token(self, form):
        if form.get("client_id") != STATE["client_id"] or form.get("client_secret", "") != STATE["client_secret"]:
            self.violation("bad client in token request")
            return self.send(401, '{"error":"invalid_client"}')
        with LOCK:
            if form.get("grant_type") == "authorization_code":
                entry = STATE["codes"].pop(form.get("code"), None)
                if not entry or entry[1] != form.get("redirect_uri"):
                    return self.send(400, '{"error":"invalid_grant"}')
                if b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest()) != entry[0]:
                    self.violation("PKCE verifier does not match")
                    return self.send(400, '{"error":"invalid_grant"}')
                STATE["pkce_checked"] += 1
                refresh = issue("RT-")
                STATE["refresh"][refresh] = True
            elif form.get("grant_type") == "refresh_token":
                if form.get("refresh_token") not in STATE["refresh"]:
                    return self.send(400, '{"error":"invalid_grant"}')
                refresh = None
            else:
                return self.send(400, '{"error":"unsupported_grant_type"}')
            access = issue("AT-")
            STATE["access"].add(access)
        reply = {"access_token": access, "expires_in": 3599, "scope": SCOPE, "token_type": "Bearer"}
        if refresh:
            reply["refresh_token"] = refresh
        self.send(200, json.dumps(reply))

    def next_fault(self):
        with LOCK:
            return STATE["faults"].pop(0) if STATE["faults"] else None

    def upload(self, q):
        if not self.bearer_ok():
            self.body()
            return self.send(401, '{"error":{"errors":[{"reason":"authError"}]}}')
        if self.command == "POST":
            meta = json.loads(self.body())
            size = int(self.headers.get("X-Upload-Content-Length"))
            with LOCK:
                sid = secrets.token_hex(8)
                STATE["sessions"][sid] = {"size": size, "data": hashlib.sha256(), "received": 0, "meta": meta}
            return self.send(200, "", {"Location": "https://localhost/upload/youtube/v3/videos?uploadType=resumable&upload_id=" + sid})
        if self.command != "PUT":
            return self.send(405, "{}")
        s = STATE["sessions"].get(q.get("upload_id"))
        if s is None:
            self.body()
            return self.send(404, "{}")
        fault = self.next_fault()
        if fault == "drop":
            # Take part of the chunk, then hang up without an answer.
            n = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(min(n, 65536))
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if fault == "hang":
            # Take the whole chunk, then never answer: wait for the client to go.
            n = int(self.headers.get("Content-Length") or 0)
            while n > 0:
                part = self.rfile.read(min(1 << 20, n))
                if not part:
                    break
                n -= len(part)
            with LOCK:
                STATE["hung"] += 1
            self.close_connection = True
            try:
                while self.connection.recv(4096):
                    pass
            except OSError:
                pass
            return
        if isinstance(fault, str) and fault.startswith("stall:"):
            time.sleep(float(fault[6:]))
            fault = None
        cr = self.headers.get("Content-Range", "")
        n = int(self.headers.get("Content-Length") or 0)
        left = n
        first = None
        if not cr.startswith("bytes */"):
            first = int(cr[6:].split("-")[0])
        take = first is not None and first == s["received"]
        while left > 0:
            part = self.rfile.read(min(1 << 20, left))
            if not part:
                break
            left -= len(part)
            if take and fault is None and STATE["hash_uploads"]:
                s["data"].update(part)
        if fault is not None:
            return self.send(int(fault), '{"error":{"errors":[{"reason":"backendError"}]}}')
        if take:
            s["received"] += n
        if s["received"] >= s["size"]:
            with LOCK:
                STATE["uploads"][q["upload_id"]] = {"size": s["received"], "sha256": s["data"].hexdigest(),
                                                    "title": s["meta"]["snippet"]["title"]}
            return self.send(200, json.dumps({"kind": "youtube#video", "id": VIDEO_ID,
                                              "status": {"privacyStatus": s["meta"]["status"]["privacyStatus"]}}))
        headers = {"Range": "bytes=0-%d" % (s["received"] - 1)} if s["received"] else {}
        self.send(308, "", headers)

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port", type=int, default=443)
    a = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv = Server(("127.0.0.1", a.port), Handler)
    # The handshake runs on the request's thread, not in the accept loop.
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
    print("ready", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
