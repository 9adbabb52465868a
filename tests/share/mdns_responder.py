"""An independent multicast DNS responder for the phone discovery tests: Debian's
python3-zeroconf announcing services of type _tavrune._tcp.local. on the loopback interface,
as phones with their Receive screen open would.

Run with /usr/bin/python3 inside the private network namespace only. Commands come on standard
input, one per line, fields separated by tabs; each is answered with one line, "ok" or
"error TEXT", once it has taken effect (a registration only after zeroconf's probing):

    add<TAB>NAME<TAB>PORT<TAB>ADDRESS[<TAB>ADDRESS...]   announce a phone (IPv4 or IPv6 addresses)
    update<TAB>NAME<TAB>PORT<TAB>ADDRESS[...]            change its port or addresses
    remove<TAB>NAME                                      stop announcing it (with a goodbye)

At the end of input every service is withdrawn and the responder ends.
"""
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

TYPE = "_tavrune._tcp.local."


def service(name, port, addresses, host):
    return ServiceInfo(TYPE, f"{name}.{TYPE}", port=int(port), parsed_addresses=addresses,
                       server=f"{host}.local.", properties={"v": "1"})


def main():
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    services = {}
    hosts = {}
    try:
        for line in sys.stdin:
            fields = line.rstrip("\n").split("\t")
            try:
                command, name = fields[0], fields[1]
                if command in ("add", "update"):
                    host = hosts.setdefault(name, f"phone-{len(hosts) + 1}")
                    info = service(name, fields[2], fields[3:], host)
                    if command == "add":
                        zc.register_service(info)
                    else:
                        zc.update_service(info)
                    services[name] = info
                elif command == "remove":
                    zc.unregister_service(services.pop(name))
                else:
                    raise ValueError(f"unknown command {command!r}")
                print("ok", flush=True)
            except Exception as e:  # the test reads the reason
                print(f"error {e!r}", flush=True)
    finally:
        zc.close()


if __name__ == "__main__":
    main()
