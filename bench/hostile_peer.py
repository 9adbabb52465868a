#!/usr/bin/python3
"""Hostile connections for bench/hostile.sh: opens COUNT connections to HOST:PORT from the
source addresses given (round robin), a quarter of each kind:
  big   60 KiB of header (under the limit) that never ends
  over  1 MiB of header (past the limit)
  slow  a header trickled one byte a second
  idle  nothing at all
and keeps them open for HOLD seconds, trickling the slow ones. Prints one line as soon as every
connection has been opened ("open"), then at the end what the server did with them:
  held N  refused-503 N  refused-431 N  closed-silently N
Usage: hostile_peer.py HOST PORT COUNT HOLD SOURCE..."""
import resource
import selectors
import socket
import sys
import time

host, port, count, hold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
sources = sys.argv[5:] or [""]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

KINDS = ["big", "over", "slow", "idle"]
start = b"GET /t/x/ HTTP/1.1\r\nHost: bench\r\n"
conns = []  # [socket, kind, pending bytes, received bytes, closed]
sel = selectors.DefaultSelector()
for i in range(count):
    kind = KINDS[i % len(KINDS)]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if sources[i % len(sources)]:
        s.bind((sources[i % len(sources)], 0))
    s.connect((host, port))
    s.setblocking(False)
    if kind == "big":
        pending = start + b"X-Fill: " + b"f" * (60 * 1024)
    elif kind == "over":
        pending = start + b"X-Fill: " + b"f" * (1 << 20)
    elif kind == "slow":
        pending = start
    else:
        pending = b""
    c = [s, kind, pending, b"", False]
    conns.append(c)
    sel.register(s, selectors.EVENT_READ, c)
print("open", flush=True)


def pump(c):
    s = c[0]
    if c[2] and not c[4]:
        try:
            n = s.send(c[2])
            c[2] = c[2][n:]
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            c[4] = True


deadline = time.monotonic() + hold
next_trickle = time.monotonic() + 1
while time.monotonic() < deadline:
    for c in conns:
        pump(c)
    for key, _ in sel.select(timeout=0.05):
        c = key.data
        try:
            data = c[0].recv(65536)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            data = b""
        if data:
            c[3] += data
        else:
            c[4] = True
            sel.unregister(c[0])
    if time.monotonic() >= next_trickle:
        next_trickle += 1
        for c in conns:
            if c[1] == "slow" and not c[4] and not c[2]:
                c[2] = b"X"

tally = {"held": 0, "refused-503": 0, "refused-431": 0, "closed-silently": 0}
for c in conns:
    if c[3].startswith(b"HTTP/1.1 503"):
        tally["refused-503"] += 1
    elif c[3].startswith(b"HTTP/1.1 431"):
        tally["refused-431"] += 1
    elif c[4]:
        tally["closed-silently"] += 1
    else:
        tally["held"] += 1
    c[0].close()
print("  ".join(f"{k} {v}" for k, v in tally.items()), flush=True)
