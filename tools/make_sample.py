#!/usr/bin/env python3
"""Rebuilds the bundled sample archive from pictures and a sound made here.

    tools/make_sample.py [samples-folder]

Writes sample.zip (a deflated text, a JPEG as method 96, an MP3 as method 94, a stored text)
and, under originals/, the JPEG and MP3 that decoding it must give back, in archive order.
Needs cjpeg, lame, cjxl and xz.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_archive  # noqa: E402

MTIME = 1767270896  # 2026-01-01 12:34:56, so the archive is the same on every rebuild


def gradient_ppm(width, height):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            r = 255 * x // (width - 1)
            g = 255 * y // (height - 1)
            b = int(127.5 + 127.5 * math.sin((x + y) / 9.0))
            pixels += bytes((r, g, b))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def tone_wav(path, seconds=1.5, rate=22050):
    frames = bytearray()
    for i in range(int(seconds * rate)):
        t = i / rate
        level = 0.4 * math.sin(2 * math.pi * 440 * t) + 0.2 * math.sin(2 * math.pi * 660 * t)
        frames += struct.pack("<h", int(32767 * level * min(1.0, 4 * (seconds - t))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def run(command, data=None):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "samples"
    originals = os.path.join(folder, "originals")
    os.makedirs(originals, exist_ok=True)
    photo = run(["cjpeg", "-quality", "85", "-progressive"], gradient_ppm(192, 128))
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "tone.wav")
        tone_wav(wav)
        mp3_path = os.path.join(tmp, "tone.mp3")
        subprocess.run(["lame", "--quiet", "-b", "64", "--noreplaygain", wav, mp3_path],
                       check=True)
        with open(mp3_path, "rb") as f:
            tone = f.read()
    readme = b"zipwalk sample archive: a picture (method 96), a tone (method 94), two texts.\n"
    entries = [
        make_archive.Entry.encode("readme.txt", readme * 4, make_archive.METHOD_DEFLATED, MTIME),
        make_archive.Entry.encode("photo.jpg", photo, make_archive.METHOD_JPEG, MTIME),
        make_archive.Entry.encode("tone.mp3", tone, make_archive.METHOD_MP3, MTIME),
        make_archive.Entry.encode("notes/end.txt", b"the end\n", make_archive.METHOD_STORED,
                                  MTIME),
    ]
    with open(os.path.join(folder, "sample.zip"), "wb") as f:
        f.write(make_archive.build_archive(entries))
    for name, content in (("1-photo.jpg", photo), ("2-tone.mp3", tone)):
        with open(os.path.join(originals, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
