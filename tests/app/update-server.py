#!/usr/bin/env python3
"""A local HTTPS update server for the update tests, on 127.0.0.1 only.

  update-server.py FOLDER RELEASE-FEED

Makes, in FOLDER: a certificate authority and a certificate for 127.0.0.1 signed by it, a
release key and a second (wrong) key, tiny marlet packages (0.2.0 and 0.0.9 for this machine's
architecture, 0.2.0 for another), and one folder per scenario with a feed written by
tools/release-feed, some of them spoilt afterwards. Then serves FOLDER/www and prints one JSON
line (port, authority, public key). It ends when its standard input closes, and after ten
minutes in any case.

Routes beside the files: /redirect-http/REST answers with a redirect to http://…/REST, and
/oversized/REST sends the file REST with 64 KiB more than it has and no length announced.
"""
import http.server
import json
import pathlib
import ssl
import subprocess
import sys
import threading

folder = pathlib.Path(sys.argv[1])
release_feed = sys.argv[2]
www = folder / "www"
www.mkdir(parents=True)


def run(*arguments, **options):
    subprocess.run(arguments, check=True, capture_output=True, **options)


architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True,
                              text=True).stdout.strip()
other_architecture = "arm64" if architecture != "arm64" else "amd64"

# The authority and the server's certificate, for the address 127.0.0.1.
(folder / "server.ext").write_text(
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", folder / "ca.key", "-out", folder / "ca.pem", "-days", "2", "-subj",
    "/CN=Marlet update test authority", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign")
run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
    folder / "server.key", "-out", folder / "server.csr", "-subj", "/CN=127.0.0.1")
run("openssl", "x509", "-req", "-in", folder / "server.csr", "-CA", folder / "ca.pem", "-CAkey",
    folder / "ca.key", "-CAcreateserial", "-out", folder / "server.pem", "-days", "2", "-extfile",
    folder / "server.ext")


def key(name):
    return subprocess.run([release_feed, "new-key", folder / name], check=True,
                          capture_output=True, text=True).stdout.strip()


public_key = key("release.pem")
key("wrong.pem")


def package(version, arch):
    root = folder / f"root-{version}-{arch}"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "DEBIAN" / "control").write_text(
        f"Package: marlet\nVersion: {version}\nArchitecture: {arch}\n"
        "Maintainer: Marlet tests <tests@marlet.invalid>\nDescription: update test package\n")
    (root / "usr" / "share" / "marlet-test").mkdir(parents=True)
    (root / "usr" / "share" / "marlet-test" / "version").write_text(version + "\n")
    deb = folder / f"marlet_{version}_{arch}.deb"
    run("dpkg-deb", "--root-owner-group", "-b", root, deb)
    return deb


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *arguments):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path.startswith("/redirect-http/"):
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{port}/{path[len('/redirect-http/'):]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        oversized = path.startswith("/oversized/")
        if oversized:
            path = "/" + path[len("/oversized/"):]
        file = (www / path.lstrip("/")).resolve()
        if www.resolve() not in file.parents or not file.is_file():
            self.send_error(404)
            return
        body = file.read_bytes()
        self.send_response(200)
        if oversized:
            body += b"\0" * 65536
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)




context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder / "server.pem", folder / "server.key")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]

notes = folder / "notes.txt"
notes.write_text("<p>압축을 더 빨리 풉니다.</p>\n<p>창이 더 가볍습니다.</p>\n", encoding="utf-8")


def scenario(name, deb, signing_key="release.pem", base=None):
    target = www / name
    target.mkdir()
    copy = target / deb.name
    copy.write_bytes(deb.read_bytes())
    base = base or f"https://127.0.0.1:{port}/{name}/"
    run(release_feed, "feed", "--key", folder / signing_key, "--base-url", base, "--notes", notes,
        "--output", target / "appcast.xml", copy)
    return target


newer = package("0.2.0", architecture)
older = package("0.0.9", architecture)
foreign = package("0.2.0", other_architecture)

scenario("valid", newer)
spoilt = scenario("tampered-package", newer)
data = bytearray((spoilt / newer.name).read_bytes())
data[-1] ^= 0x01  # one bit, the length unchanged
(spoilt / newer.name).write_bytes(bytes(data))
spoilt = scenario("tampered-feed", newer)
feed = (spoilt / "appcast.xml").read_bytes()
(spoilt / "appcast.xml").write_bytes(feed.replace(b"<title>Marlet 0.2.0</title>",
                                                  b"<title>Marlet 0.2.1</title>", 1))
scenario("wrong-key", newer, signing_key="wrong.pem")
scenario("package-redirect-http", newer,
         base=f"https://127.0.0.1:{port}/redirect-http/package-redirect-http/")
scenario("oversized-package", newer,
         base=f"https://127.0.0.1:{port}/oversized/oversized-package/")
scenario("downgrade", older)
scenario("other-architecture", foreign)




def serve():
    server.serve_forever()


threading.Thread(target=serve, daemon=True).start()
print(json.dumps({"port": port, "authority": str(folder / "ca.pem"), "publicKey": public_key}),
      flush=True)
# Until the test lets go of standard input, ten minutes at most.
reader = threading.Thread(target=sys.stdin.read, daemon=True)
reader.start()
reader.join(600)
server.shutdown()
