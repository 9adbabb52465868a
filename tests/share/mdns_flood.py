#!/usr/bin/python3
"""A hostile multicast DNS sender for the discovery tests and bench/mdns_flood.sh: what a host
on the Wi-Fi can do to fill the program's table of phones. Run with /usr/bin/python3 inside the
private network namespace only; it sends on the loopback interface alone, from port 5353 of
each SOURCE address (127.0.0.2 and up: every 127/8 address is the loopback's).

    mdns_flood.py [options] SOURCE...

  --answer N      answer every query for _tavrune._tcp.local. at once (well before a real
                  responder, which waits 20-120 ms) with N service names from each source
  --bare          answer with the names alone (PTR records), without SRV and address
  --one-host      give the services of one source one host name (fewer, smaller packets);
                  otherwise each service has a host of its own
  --claim NAME    answer instead with one service of that instance name from each source, as a
                  device that calls itself by the user's phone name would
  --new R         announce R new names a second, unasked, taking the sources in turn
  --empty R       send R empty responses a second (no records at all) from the first source

Prints "ready" once its sockets are set up, and ends at the end of its standard input.
"""
import argparse
import select
import socket
import struct
import sys
import time

GROUP, PORT = "224.0.0.251", 5353
SERVICE = ["_tavrune", "_tcp", "local"]


def name(labels):
    out = b""
    for label in labels:
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, rtype, flush, ttl, data):
    klass = 0x8001 if flush else 1
    return name(owner) + struct.pack("!HHIH", rtype, klass, ttl, len(data)) + data


def service_records(instance, host, address, port, bare):
    full = [instance] + SERVICE
    records = [record(SERVICE, 12, False, 4500, name(full))]
    if not bare:
        records.append(record(full, 33, True, 120, struct.pack("!HHH", 0, 0, port) + name([host, "local"])))
        records.append(record([host, "local"], 1, True, 120, socket.inet_aton(address)))
    return records


def responses(records):
    """Response packets holding the records (each once) as answers, each within 1400 bytes."""
    packets, batch, size = [], [], 12
    for r in dict.fromkeys(records):
        if batch and size + len(r) > 1400:
            packets.append(batch)
            batch, size = [], 12
        batch.append(r)
        size += len(r)
    if batch or not records:
        packets.append(batch)
    return [struct.pack("!HHHHHH", 0, 0x8400, 0, len(b), 0, 0) + b"".join(b) for b in packets]


def sender(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((address, PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setblocking(False)
    return s


def send(s, packet):
    try:
        s.sendto(packet, (GROUP, PORT))
    except (BlockingIOError, InterruptedError):
        pass  # a full send buffer drops the packet, as a busy network would


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--answer", type=int, default=0)
    p.add_argument("--bare", action="store_true")
    p.add_argument("--one-host", action="store_true")
    p.add_argument("--claim")
    p.add_argument("--new", type=float, default=0)
    p.add_argument("--empty", type=float, default=0)
    p.add_argument("sources", nargs="+")
    a = p.parse_args()

    senders = [(src, sender(src)) for src in a.sources]
    answers = {}
    for src, _ in senders:
        tag = src.replace(".", "-")
        if a.claim:
            records = service_records(a.claim, "claim-" + tag, src, 9000, False)
        else:
            records = []
            for i in range(a.answer):
                host = f"flood-{tag}" if a.one_host else f"flood-{tag}-{i}"
                records += service_records(f"flood {tag} {i}", host, src, 9000, a.bare)
        answers[src] = responses(records) if records else []

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", PORT))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(GROUP) + socket.inet_aton("127.0.0.1"))
    listener.setblocking(False)
    empty = responses([])[0]
    print("ready", flush=True)

    start = time.monotonic()
    announced = sent_empty = 0
    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [], 0.005)
        if sys.stdin in ready and not sys.stdin.readline():
            return
        while listener in ready:
            try:
                data = listener.recv(9000)
            except (BlockingIOError, InterruptedError):
                break
            # A query (QR bit clear) that asks about the service.
            if len(data) > 12 and not data[2] & 0x80 and b"\x08_tavrune" in data:
                for src, s in senders:
                    for packet in answers[src]:
                        send(s, packet)
        elapsed = time.monotonic() - start
        while a.new and announced < elapsed * a.new:
            src, s = senders[announced % len(senders)]
            tag = src.replace(".", "-")
            instance, host = f"new {tag} {announced}", f"new-{tag}-{announced}"
            for packet in responses(service_records(instance, host, src, 9000, False)):
                send(s, packet)
            announced += 1
        while a.empty and sent_empty < elapsed * a.empty:
            send(senders[0][1], empty)
            sent_empty += 1


if __name__ == "__main__":
    main()
