#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for the HTTP client's tests: well-formed and malformed
answers chosen by the request path. Prints "PORT <n>" once it listens and stops by itself after
--lifetime seconds (or when its standard input closes).

Paths:
  /echo, /echo/<anything>   200, the request head and body as received
  /status/<code>            that status with the body "status <code>"
  /redirect/<n>             302 to /redirect/<n-1>; /redirect/0 answers 200 "done"
  /location?<value>         302 with the percent-decoded value as its Location
  /cross?<url>              302 to the percent-decoded URL (another origin)
  /huge-length, /big-length, /negative-length, /bad-length, /two-lengths
  /chunked, /chunked-empty, /chunk-bad-hex, /chunk-long-line, /chunk-overflow, /chunk-huge,
  /chunk-early-close, /chunk-no-last, /chunk-bad-end, /chunk-trailer
  /early-close              Content-Length 1000, 10 bytes, close
  /head-<n>                 a head of about n bytes, then "ok"
  /head-no-end              a head that never ends before the close
  /garbage                  not HTTP at all
  /until-close/<n>          n bytes without a length, then close
  /drip/<portions>/<ms>       a chunked body of <portions> portions, <ms> apart
  /drip-body/<framing>/<n>/<ms>  n bytes one at a time, <ms> apart, framed by "length"
                            (Content-Length), "chunked" (one chunk per byte) or "close"
  /chunked-file/<ms>?<path> the file at the percent-decoded path as a chunked body, 16 KiB
                            portions <ms> apart
  /drip-head/<ms>           the head one byte every <ms> ms
  /silent                   never answers (until the client goes)
  /te-and-length            Transfer-Encoding chunked beside a wrong Content-Length
"""
import argparse
import os
import socket
import sys
import threading
import time
import urllib.parse


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        portion = conn.recv(65536)
        if not portion:
            return None, None, None
        data += portion
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    length = 0
    for line in lines[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        portion = conn.recv(65536)
        if not portion:
            break
        rest += portion
    parts = lines[0].split(b" ")
    target = parts[1].decode("latin-1") if len(parts) > 1 else "/"
    return head + b"\r\n\r\n", target, rest


def answer(conn, status, body=b"", headers=()):
    head = "HTTP/1.1 %s\r\n" % status
    for h in headers:
        head += h + "\r\n"
    if not any(h.lower().startswith(("content-length", "transfer-encoding")) for h in headers):
        head += "Content-Length: %d\r\n" % len(body)
    conn.sendall(head.encode("latin-1") + b"Connection: close\r\n\r\n" + body)


def chunked(conn, raw, extra_headers=()):
    head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
    for h in extra_headers:
        head += h + "\r\n"
    conn.sendall(head.encode() + b"\r\n" + raw)


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


FIXED = {
    "/huge-length": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"),
    "/big-length": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\nabc"),
    "/negative-length": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"),
    "/bad-length": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc"),
    "/two-lengths": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
    "/te-and-length": lambda c: chunked(c, b"5\r\nhello\r\n0\r\n\r\n", ["Content-Length: 2"]),
    "/chunked": lambda c: chunked(c, b"5\r\nhello\r\n1;ext=1\r\n \r\nA \r\n0123456789\r\n0\r\n\r\n"),
    "/chunked-empty": lambda c: chunked(c, b"0\r\n\r\n"),
    "/chunk-bad-hex": lambda c: chunked(c, b"zz\r\nhello\r\n0\r\n\r\n"),
    "/chunk-long-line": lambda c: chunked(c, b"5" + b" " * 100 + b"\r\nhello\r\n0\r\n\r\n"),
    "/chunk-overflow": lambda c: chunked(c, b"1FFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n"),
    "/chunk-huge": lambda c: chunked(c, b"7fffffff\r\nhello\r\n0\r\n\r\n"),
    "/chunk-early-close": lambda c: chunked(c, b"5\r\nhello\r\nA\r\nabc"),
    "/chunk-no-last": lambda c: chunked(c, b"5\r\nhello\r\n"),
    "/chunk-bad-end": lambda c: chunked(c, b"5\r\nhelloXX0\r\n\r\n"),
    "/chunk-trailer": lambda c: chunked(c, b"3\nabc\n0\r\nX-Sum: 1\r\n\r\n"),
    "/early-close": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789"),
    "/head-no-end": lambda c: c.sendall(b"HTTP/1.1 200 OK\r\nX-A: 1\r\n"),
    "/garbage": lambda c: c.sendall(b"HELLO THERE\r\n\r\nbody"),
}


def serve_head_of(conn, size):
    filler = "X-Filler: " + "f" * 90
    lines = ["HTTP/1.1 200 OK", "Content-Length: 2"]
    while sum(len(l) + 2 for l in lines) + 2 + len(filler) + 2 <= size:
        lines.append(filler)
    head = "\r\n".join(lines) + "\r\n"
    head += "X-Pad: " + "p" * max(0, size - len(head) - 2 - 9) + "\r\n"
    conn.sendall(head.encode() + b"\r\nok")


def serve_drip(conn, portions, ms):
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
    for i in range(portions):
        time.sleep(ms / 1000.0)
        conn.sendall(b"64\r\n" + pattern(100) + b"\r\n")
    conn.sendall(b"0\r\n\r\n")


def serve_drip_body(conn, framing, n, ms):
    head = b"HTTP/1.1 200 OK\r\n"
    head += {"length": b"Content-Length: %d\r\n" % n, "chunked": b"Transfer-Encoding: chunked\r\n"}.get(framing, b"")
    conn.sendall(head + b"Connection: close\r\n\r\n")
    for byte in pattern(n):
        time.sleep(ms / 1000.0)
        conn.sendall(b"1\r\n%c\r\n" % byte if framing == "chunked" else bytes([byte]))
    if framing == "chunked":
        conn.sendall(b"0\r\n\r\n")


def serve_chunked_file(conn, ms, path):
    with open(path, "rb") as f:
        data = f.read()
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
    for at in range(0, len(data), 16384):
        portion = data[at:at + 16384]
        conn.sendall(b"%x\r\n" % len(portion) + portion + b"\r\n")
        time.sleep(ms / 1000.0)
    conn.sendall(b"0\r\n\r\n")


def serve_drip_head(conn, ms):
    for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n":
        conn.sendall(bytes([byte]))
        time.sleep(ms / 1000.0)
    conn.sendall(b"drip")


def serve_silent(conn):
    conn.settimeout(30)
    try:
        while conn.recv(1024):
            pass
    except OSError:
        pass


def handle(conn):
    try:
        head, target, body = read_request(conn)
        if head is None:
            return
        path, _, query = target.partition("?")
        parts = path.strip("/").split("/")
        if path in FIXED:
            FIXED[path](conn)
        elif path == "/echo" or path.startswith("/echo/"):
            answer(conn, "200 OK", head + body)
        elif parts[0] == "status":
            answer(conn, "%s Status" % parts[1], ("status %s" % parts[1]).encode())
        elif parts[0] == "redirect":
            n = int(parts[1])
            if n == 0:
                answer(conn, "200 OK", b"done")
            else:
                answer(conn, "302 Found", headers=["Location: /redirect/%d" % (n - 1)])
        elif path in ("/location", "/cross"):
            answer(conn, "302 Found", headers=["Location: " + urllib.parse.unquote(query)])
        elif parts[0].startswith("head-"):
            serve_head_of(conn, int(parts[0][5:]))
        elif parts[0] == "until-close":
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + pattern(int(parts[1])))
        elif parts[0] == "drip":
            serve_drip(conn, int(parts[1]), int(parts[2]))
        elif parts[0] == "drip-body":
            serve_drip_body(conn, parts[1], int(parts[2]), int(parts[3]))
        elif parts[0] == "chunked-file":
            serve_chunked_file(conn, int(parts[1]), urllib.parse.unquote(query))
        elif parts[0] == "drip-head":
            serve_drip_head(conn, int(parts[1]))
        elif path == "/silent":
            serve_silent(conn)
        else:
            answer(conn, "404 Not Found", b"no such case")
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + args.lifetime

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    listener.settimeout(0.5)
    while time.monotonic() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(20)
        threading.Thread(target=handle, args=(conn,), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
