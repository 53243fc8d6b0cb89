#!/usr/bin/env python3
"""PNG size benchmark: extracts real packages and textures with tarnwick-unpack -t and compares
every PNG the unpacker encoded (embedded pictures are written as they are stored and left out)
with ImageMagick's default output for the same RGBA pixels; checks that both decode to the same
pixels. Prints each file and the totals.

  png_size_bench.py [--unpack PATH] FOLDER...

Each FOLDER is searched for *.pkg and *.tex files (for example a workshop folder, or a folder
of real samples). The unpacker defaults to build/unpack/tarnwick-unpack beside this script's
source tree.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CONVERT = '/usr/bin/convert' if os.path.exists('/usr/bin/convert') else 'convert'


def embedded(tex):
    """Whether a texture holds an image file (written as stored) instead of raw pixels."""
    with open(tex, 'rb') as f:
        head = f.read(64)
    if head[46:54] in (b'TEXB0003', b'TEXB0004'):
        return struct.unpack('<i', head[59:63])[0] != -1
    return False


def rgba(png_bytes):
    return subprocess.run([CONVERT, 'png:-', '-depth', '8', 'rgba:-'], input=png_bytes,
                          capture_output=True, check=True).stdout


def imagemagick_png(width, height, pixels):
    return subprocess.run([CONVERT, '-size', f'{width}x{height}', '-depth', '8', 'rgba:-', 'png:-'],
                          input=pixels, capture_output=True, check=True).stdout


def png_size(png_bytes):
    return struct.unpack('>II', png_bytes[16:24])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument('--unpack', default=os.path.join(root, 'build/unpack/tarnwick-unpack'))
    ap.add_argument('folders', nargs='+')
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix='tw-png-size-')
    try:
        textures = []  # (the .tex as extracted, its PNG)
        n = 0
        for folder in args.folders:
            for dirpath, _, files in os.walk(folder):
                for name in sorted(files):
                    path = os.path.join(dirpath, name)
                    out = os.path.join(work, str(n))
                    n += 1
                    if name.lower().endswith('.pkg'):
                        subprocess.run([args.unpack, 'extract', '-t', '-o', out, path],
                                       capture_output=True)
                    elif name.lower().endswith('.tex'):
                        os.makedirs(out)
                        shutil.copy(path, out)
                        subprocess.run([args.unpack, 'extract', '-t', '-o', out, path],
                                       capture_output=True)
                    else:
                        continue
                    for d, _, got in os.walk(out):
                        for g in got:
                            if g.endswith('.png') and os.path.exists(os.path.join(d, g[:-4] + '.tex')):
                                textures.append((os.path.join(d, g[:-4] + '.tex'), os.path.join(d, g)))
        rows = []
        for tex, png in textures:
            if embedded(tex):
                continue
            ours = open(png, 'rb').read()
            w, h = png_size(ours)
            pixels = rgba(ours)
            theirs = imagemagick_png(w, h, pixels)
            rows.append((len(ours), len(theirs), rgba(theirs) == pixels, f'{w}x{h}',
                         os.path.relpath(png, work)))
        if not rows:
            print('no encoded PNG found')
            return 1
        for r in sorted(rows, key=lambda r: -r[0] / r[1]):
            print('%9d %9d %6.3f %-9s %9s %s' % (r[0], r[1], r[0] / r[1],
                                                 'same' if r[2] else 'DIFFERENT', r[3], r[4]))
        ours = sum(r[0] for r in rows)
        theirs = sum(r[1] for r in rows)
        over = [r for r in rows if r[1] > 1024 and r[0] > 1.1 * r[1]]
        print('PNG files encoded: %d; tarnwick %d bytes, ImageMagick %d bytes: ratio %.4f '
              '(goal <= 1.0); largest ratio %.2f; files over 1.1x whose ImageMagick PNG is over '
              '1 KB: %d (goal 0); pixels different: %d' %
              (len(rows), ours, theirs, ours / theirs, max(r[0] / r[1] for r in rows), len(over),
               sum(1 for r in rows if not r[2])))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
