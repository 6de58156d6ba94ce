"""Loopback servers that receive error reports in the reporter's tests.

    report_servers.py smtp OUT [--tls CERT KEY] [--login USER PASSWORD]
    report_servers.py http OUT [--tls CERT KEY] [--login USER PASSWORD]
    report_servers.py ftp  OUT [--tls CERT KEY] --login USER PASSWORD

Each listens on 127.0.0.1 on a port the system picks, prints "PORT <n>" once it accepts
connections, and stores what it receives in OUT: the raw message (SMTP), the uploaded file and
the form fields (HTTP), the uploaded file (FTP), plus a JSON line per delivery in OUT/log.jsonl.
A login the server saw without a delivery (a refused HTTP request, an FTP login) is logged too,
with whether the link was encrypted, so that a test sees every password that crossed it.
It ends when its standard input closes, so it never outlives the test.
"""

import json
import os
import socket
import ssl
import sys
import threading
import warnings

warnings.simplefilter("ignore")


def log(out, entry):
    with open(os.path.join(out, "log.jsonl"), "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def announce(port):
    print(f"PORT {port}", flush=True)


def wait_for_stdin_to_close():
    sys.stdin.read()


def serve_smtp(out, tls, login):
    import logging
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    count = [0]

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            import email
            import email.policy
            count[0] += 1
            raw = envelope.original_content or envelope.content
            with open(os.path.join(out, f"message-{count[0]}.eml"), "wb") as f:
                f.write(raw)
            message = email.message_from_bytes(raw, policy=email.policy.default)
            stored = None
            for part in message.iter_attachments():
                stored = os.path.join(out, os.path.basename(part.get_filename()))
                with open(stored, "wb") as f:
                    f.write(part.get_payload(decode=True))
            body = message.get_body(preferencelist=("plain",))
            log(out, {"kind": "smtp", "file": stored, "from": envelope.mail_from,
                      "to": envelope.rcpt_tos, "tls": session.ssl is not None,
                      "login": login[0] if session.authenticated else None,
                      "subject": str(message["subject"]),
                      "body": body.get_content() if body else None})
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and login is not None
              and data.login.decode() == login[0] and data.password.decode() == login[1])
        return AuthResult(success=ok)

    kwargs = {}
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])
        kwargs["tls_context"] = context
    if login:
        kwargs["authenticator"] = authenticator
        kwargs["auth_required"] = True
    port = free_port()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    announce(port)
    wait_for_stdin_to_close()
    controller.stop()


def serve_http(out, tls, login):
    import base64
    import email.parser
    import email.policy
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            authorization = self.headers.get("Authorization")
            user = None
            if authorization and authorization.startswith("Basic "):
                user = base64.b64decode(authorization[6:]).decode().split(":", 1)[0]
            if login:
                expected = "Basic " + base64.b64encode(f"{login[0]}:{login[1]}".encode()).decode()
                if authorization != expected:
                    if authorization:
                        log(out, {"kind": "http-login", "login": user, "tls": tls is not None})
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="reports"')
                    self.end_headers()
                    return
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
            fields = {}
            stored = None
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True)
                filename = part.get_filename()
                if filename:
                    stored = os.path.join(out, os.path.basename(filename))
                    with open(stored, "wb") as f:
                        f.write(data)
                    fields[name] = filename
                else:
                    fields[name] = data.decode("utf-8")
            log(out, {"kind": "http", "path": self.path, "file": stored, "fields": fields,
                      "tls": tls is not None, "login": user})
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"OK")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    announce(server.server_address[1])
    wait_for_stdin_to_close()
    server.shutdown()


def serve_ftp(out, tls, login):
    import logging
    quiet = logging.getLogger("pyftpdlib")
    quiet.addHandler(logging.NullHandler())
    quiet.propagate = False
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
    from pyftpdlib.servers import FTPServer

    class DataHandler(TLS_DTPHandler):
        # curl starts the data connection's TLS handshake before it sends STOR; pyftpdlib takes
        # anything readable before a transfer for a closed connection and drops it.
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return self.receive

    class Handler(TLS_FTPHandler if tls else FTPHandler):
        def encrypted(self):
            return bool(getattr(self, "_ssl_established", False))

        def on_login(self, username):
            log(out, {"kind": "ftp-login", "login": username, "tls": self.encrypted()})

        def on_login_failed(self, username, password):
            log(out, {"kind": "ftp-login", "login": username, "tls": self.encrypted()})

        def on_file_received(self, file):
            log(out, {"kind": "ftp", "file": file, "login": self.username,
                      "tls": self.encrypted()})

    authorizer = DummyAuthorizer()
    root = os.path.join(out, "ftp-root")
    os.makedirs(root, exist_ok=True)
    authorizer.add_user(login[0], login[1], root, perm="elradfmw")
    Handler.authorizer = authorizer
    Handler.passive_ports = None
    if tls:
        Handler.certfile = tls[0]
        Handler.keyfile = tls[1]
        Handler.dtp_handler = DataHandler
    server = FTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()
    announce(server.socket.getsockname()[1])
    wait_for_stdin_to_close()
    server.close_all()


def main(argv):
    kind, out = argv[1], argv[2]
    tls = None
    login = None
    i = 3
    while i < len(argv):
        if argv[i] == "--tls":
            tls = (argv[i + 1], argv[i + 2])
            i += 3
        elif argv[i] == "--login":
            login = (argv[i + 1], argv[i + 2])
            i += 3
        else:
            raise SystemExit(f"unknown option {argv[i]}")
    os.makedirs(out, exist_ok=True)
    {"smtp": serve_smtp, "http": serve_http, "ftp": serve_ftp}[kind](out, tls, login)


if __name__ == "__main__":
    main(sys.argv)
