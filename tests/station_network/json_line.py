"""The client side of the station network's JSON-line sockets: the servers' control socket and the
tone probe's.  One question per connection: a JSON object on one line, answered by one on one line
with "ok" (and "error" when it is false)."""

import json
import socket


class Refused(ValueError):
    """The other end understood the question and said no (its "error" is the message)."""


class JsonLineClient:
    def __init__(self, path):
        self.path = path

    def ask(self, msg, timeout):
        """Sends `msg` and returns the whole answer; raises Refused when it is not ok."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.path)
            s.sendall(json.dumps(msg).encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                more = s.recv(1 << 20)
                if not more:
                    break
                data += more
        answer = json.loads(data)
        if not answer.get("ok"):
            raise Refused(answer.get("error", "the call failed"))
        return answer
