"""Just enough of the Wayland wire protocol to drive a pointer from outside the tuner: the
compositor's virtual pointer (zwlr_virtual_pointer_v1), which sway offers. Its events reach
the tuner through the compositor's own seat, as a real mouse's would. No Python binding of
libwayland is packaged for both releases, and the protocol is small enough to speak here.

Every message is the object's id, a word of size and opcode, then 32-bit arguments; a string
is its length with the NUL, its bytes and padding to four. The opcodes are the order of the
requests in the protocol's XML."""

import os
import socket
import struct
import time

DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR = 0
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
MANAGER_CREATE_VIRTUAL_POINTER = 0
POINTER_MOTION_ABSOLUTE, POINTER_BUTTON, POINTER_FRAME = 1, 2, 4

# Linux input's button codes, by X11's button numbers (1 left, 2 middle, 3 right).
BUTTON_CODES = {1: 0x110, 2: 0x112, 3: 0x111}


def socket_path(env=None):
    env = env if env is not None else os.environ
    name = env.get("WAYLAND_DISPLAY", "wayland-0")
    return name if os.path.isabs(name) else os.path.join(env["XDG_RUNTIME_DIR"], name)


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _read_string(body, at):
    (length,) = struct.unpack_from("<I", body, at)
    text = body[at + 4:at + 4 + length - 1].decode()
    return text, at + 4 + length + (-length % 4)


class Connection:
    def __init__(self, path):
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.settimeout(10)
        self._socket.connect(path)
        self._next_id = 2  # 1 is the display
        self._pending = b""

    def close(self):
        self._socket.close()

    def new_id(self):
        self._next_id += 1
        return self._next_id - 1

    def send(self, obj, opcode, payload=b""):
        self._socket.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def _events(self):
        while True:
            while len(self._pending) >= 8:
                obj, word = struct.unpack_from("<II", self._pending)
                size = word >> 16
                if len(self._pending) < size:
                    break
                body, self._pending = self._pending[8:size], self._pending[size:]
                yield obj, word & 0xFFFF, body
            data = self._socket.recv(65536)
            if not data:
                raise ConnectionError("the compositor closed the connection")
            self._pending += data

    def roundtrip(self, on_event=None):
        """Waits until the compositor has handled every request sent so far; events meanwhile
        go to on_event(object, opcode, body). A protocol error raises."""
        callback = self.new_id()
        self.send(1, DISPLAY_SYNC, struct.pack("<I", callback))
        for obj, opcode, body in self._events():
            if obj == callback:
                return
            if obj == 1 and opcode == DISPLAY_ERROR:
                _, code = struct.unpack_from("<II", body)
                message, _ = _read_string(body, 8)
                raise RuntimeError(f"Wayland protocol error {code}: {message}")
            if on_event:
                on_event(obj, opcode, body)

    def bind(self, interface, version):
        """Binds the compositor's global of that interface; its new object's id."""
        registry = self.new_id()
        self.send(1, DISPLAY_GET_REGISTRY, struct.pack("<I", registry))
        found = {}

        def on_event(obj, opcode, body):
            if obj == registry and opcode == REGISTRY_GLOBAL:
                (name,) = struct.unpack_from("<I", body)
                announced, at = _read_string(body, 4)
                found[announced] = name

        self.roundtrip(on_event)
        if interface not in found:
            raise RuntimeError(f"the compositor offers no {interface}")
        bound = self.new_id()
        self.send(registry, REGISTRY_BIND,
                  struct.pack("<I", found[interface]) + _string(interface) + struct.pack("<II", version, bound))
        return bound


class VirtualPointer:
    """A pointer of the compositor's seat, placed by absolute coordinates in the output layout
    (logical pixels)."""

    def __init__(self, env=None):
        self._connection = Connection(socket_path(env))
        manager = self._connection.bind("zwlr_virtual_pointer_manager_v1", 1)
        self._pointer = self._connection.new_id()
        self._connection.send(manager, MANAGER_CREATE_VIRTUAL_POINTER, struct.pack("<II", 0, self._pointer))
        self._connection.roundtrip()

    def close(self):
        self._connection.close()

    @staticmethod
    def _now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def _frame(self, opcode, payload):
        self._connection.send(self._pointer, opcode, payload)
        self._connection.send(self._pointer, POINTER_FRAME)

    def move(self, x, y, layout_size):
        width, height = layout_size
        self._frame(POINTER_MOTION_ABSOLUTE, struct.pack("<IIIII", self._now(), x, y, width, height))

    def button(self, button, pressed):
        self._frame(POINTER_BUTTON, struct.pack("<III", self._now(), BUTTON_CODES[button], int(pressed)))

    def sync(self):
        self._connection.roundtrip()
