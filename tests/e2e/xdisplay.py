"""A player's hands and eyes on the X display, through Xlib and XTest (ctypes): windows by
title, the pointer, buttons and keys as the X server sees them, and the screen's pixels."""

import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_XWindowAttributes)]
_x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
_x11.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 4
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# A window of a program that has just ended answers BadWindow. Xlib's own handler would end
# the whole run then, silently, as pytest holds the message back; the call fails instead,
# and its caller sees that.
_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]


@_ErrorHandler
def _failed_request(display, event):
    return 0


_x11.XSetErrorHandler(_failed_request)

IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
CLIENT_MESSAGE = 33
REVERT_TO_PARENT = 2
LEFT = 1
RIGHT = 3


class Display:
    """One connection to the display named by DISPLAY."""

    def __init__(self, wait=10.0):
        # The server resets when its last client leaves, as the previous case's did, and
        # refuses connections meanwhile.
        until = time.monotonic() + wait
        self.handle = _x11.XOpenDisplay(None)
        while not self.handle and time.monotonic() < until:
            time.sleep(0.1)
            self.handle = _x11.XOpenDisplay(None)
        if not self.handle:
            raise RuntimeError("cannot open the X display")
        numbers = [ctypes.c_int() for _ in range(4)]
        if not _xtst.XTestQueryExtension(self.handle, *[ctypes.byref(n) for n in numbers]):
            raise RuntimeError("the X display has no XTest extension")
        self.root = _x11.XDefaultRootWindow(self.handle)

    def close(self):
        if self.handle:
            _x11.XCloseDisplay(self.handle)
            self.handle = None

    def windows(self, title):
        """The mapped top-level windows with that title, bottom first."""
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        found = []
        if _x11.XQueryTree(self.handle, self.root, ctypes.byref(root), ctypes.byref(parent),
                           ctypes.byref(children), ctypes.byref(count)):
            for index in range(count.value):
                window = children[index]
                name = ctypes.c_char_p()
                attributes = _XWindowAttributes()
                if (_x11.XFetchName(self.handle, window, ctypes.byref(name)) and name.value == title.encode()
                        and _x11.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes))
                        and attributes.map_state == IS_VIEWABLE):
                    found.append(window)
                if name:
                    _x11.XFree(name)
            if children:
                _x11.XFree(children)
        return found

    def origin(self, window):
        """The window's top-left corner on the screen."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        _x11.XTranslateCoordinates(self.handle, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(child))
        return x.value, y.value

    def focus(self, window):
        """Raises the window and gives it the keyboard, as clicking into it would."""
        _x11.XRaiseWindow(self.handle, window)
        _x11.XSetInputFocus(self.handle, window, REVERT_TO_PARENT, 0)
        _x11.XSync(self.handle, 0)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.handle, -1, int(x), int(y), 0)
        _x11.XSync(self.handle, 0)

    def button(self, number, pressed):
        _xtst.XTestFakeButtonEvent(self.handle, number, 1 if pressed else 0, 0)
        _x11.XSync(self.handle, 0)

    def click(self, x, y, number=LEFT, hold=0.08):
        self.move(x, y)
        time.sleep(0.05)
        self.button(number, True)
        time.sleep(hold)
        self.button(number, False)

    def key(self, name, pressed):
        code = _x11.XKeysymToKeycode(self.handle, _x11.XStringToKeysym(name.encode()))
        if not code:
            raise ValueError(f"no key for {name}")
        _xtst.XTestFakeKeyEvent(self.handle, code, 1 if pressed else 0, 0)
        _x11.XSync(self.handle, 0)

    def tap(self, name, hold=0.06):
        self.key(name, True)
        time.sleep(hold)
        self.key(name, False)
        time.sleep(0.06)

    def type(self, text):
        for character in text:
            self.tap(character)

    def pixels(self, x, y, width, height):
        """The screen's pixels of the rectangle as rows of (r, g, b)."""
        image = _x11.XGetImage(self.handle, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise RuntimeError("cannot read the screen")
        try:
            picture = image.contents
            if picture.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected screen format: {picture.bits_per_pixel} bits per pixel")
            data = ctypes.string_at(picture.data, picture.bytes_per_line * height)
            rows = []
            for row in range(height):
                line = data[row * picture.bytes_per_line:]
                # Little-endian 24-bit colour in 32 bits: blue, green, red, unused.
                rows.append([(line[4 * i + 2], line[4 * i + 1], line[4 * i]) for i in range(width)])
            return rows
        finally:
            _x11.XFree(picture.data)
            _x11.XFree(image)

    def request_close(self, window):
        """The close request a window manager sends when the user closes the window."""
        event = _XEvent()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _x11.XInternAtom(self.handle, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _x11.XInternAtom(self.handle, b"WM_DELETE_WINDOW", 0)
        _x11.XSendEvent(self.handle, window, 0, 0, ctypes.byref(event))
        _x11.XSync(self.handle, 0)


def save_png(rows, path):
    """Writes rows of (r, g, b) as a PNG file, to look at what a failed check saw."""
    import struct
    import zlib
    height, width = len(rows), len(rows[0]) if rows else 0
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6))
                  + chunk(b"IEND", b""))
