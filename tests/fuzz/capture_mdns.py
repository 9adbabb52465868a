"""Records the multicast DNS packets seen on the loopback interface for a while and writes each
distinct one to a file of DIR named after its SHA-1, to seed the fuzzer's corpus with real
traffic. Run it inside scripts/in-netns, beside a responder and a browser, for example:

    scripts/in-netns bash -c '/usr/bin/python3 tests/fuzz/capture_mdns.py 8 tests/fuzz/corpus/mdns &
        sleep 0.5; build/default/tests/share/share_tests --gtest_filter=Resolver.*; wait'
"""
import hashlib
import os
import select
import socket
import struct
import sys
import time


def main():
    seconds, out = float(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton("127.0.0.1")))
    end = time.monotonic() + seconds
    seen = 0
    while (left := end - time.monotonic()) > 0:
        if not select.select([s], [], [], left)[0]:
            continue
        data = s.recv(9000)
        name = os.path.join(out, hashlib.sha1(data).hexdigest()[:16])
        if not os.path.exists(name):
            with open(name, "wb") as f:
                f.write(data)
            seen += 1
    print(f"{seen} new packets", file=sys.stderr)


if __name__ == "__main__":
    main()
