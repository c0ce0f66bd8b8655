"""A stream for zipfile to write to that, like a pipe, can neither seek nor tell: zipfile then
streams every entry, its sizes and CRC-32 in a data descriptor after its data."""
import io


class Unseekable(io.RawIOBase):
    """Takes bytes into data; seekable() and tell() say it is a pipe."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)
