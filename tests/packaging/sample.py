"""The bundled sample archive, and the bytes that decoding it gives back: its originals, in
order. SOURCE_DIR is the source tree."""
import glob
import os

SOURCE_DIR = os.environ.get("ZIPWALK_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "samples", "sample.zip")


def sample_decoded():
    parts = []
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "samples", "originals", "*"))):
        with open(path, "rb") as f:
            parts.append(f.read())
    return b"".join(parts)
