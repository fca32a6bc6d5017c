#!/usr/bin/env python3
"""The example's web server: serves a folder on 127.0.0.1 at a free port.

Usage: serve.py FOLDER PORTFILE. Writes the chosen port to PORTFILE once it accepts
connections, then serves until it is stopped (SIGTERM or Ctrl+C).
"""

import functools
import http.server
import os
import signal
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def end_headers(self):
        # Every run sees the files as they are now.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def main():
    folder, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, port_file)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
