# The floor of bench/fleet.sh: a static HTTPS file server that answers the
# URLs of the fleet's playbook with bodies recorded from a real BMC, on
# every address it is given, in PROCS processes sharing the port
# (SO_REUSEPORT). What Ansible costs against a server that costs nothing.
#   python3 floor_server.py CERT KEY BODIES_DIR PORT PROCS
import http.server
import os
import socket
import ssl
import sys


def main():
    cert, key, bodies, port, procs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    files = {}
    for name in os.listdir(bodies):
        with open(os.path.join(bodies, name), 'rb') as f:
            files['/' + name.replace('%', '/')] = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def do_GET(self):
            body = files.get(self.path.split('?')[0].rstrip('/') or '/')
            if body is None:
                self.send_response(404)
                body = b'{}'
            else:
                self.send_response(200)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 1024

        def server_bind(self):
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            super().server_bind()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    for _ in range(procs - 1):
        if os.fork() == 0:
            break
    server = Server(('0.0.0.0', port), Handler)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


main()
