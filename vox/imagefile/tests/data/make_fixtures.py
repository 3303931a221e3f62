#!/usr/bin/python3
"""Writes the small image fixtures of the format tests with an independent
writer (Pillow).  Every pixel follows a formula that the tests recompute:

  grey(x, y)      = (x * 37 + y * 11) & 255
  rgb(x, y)       = (grey, (x * 5 + 200) & 255, (y * 60 + 7) & 255)
  grey16(x, y)    = x * 1000 + y * 7 + 300
  index(x, y)     = (x + 2 * y) % 8, with palette entry i = (i * 30, 255 - i * 30, i * 7)

Run from this folder: /usr/bin/python3 make_fixtures.py
"""
from PIL import Image

W, H = 5, 3


def grey(x, y):
    return (x * 37 + y * 11) & 255


def rgb(x, y):
    return (grey(x, y), (x * 5 + 200) & 255, (y * 60 + 7) & 255)


def image(mode, size, fn):
    im = Image.new(mode, size)
    im.putdata([fn(x, y) for y in range(size[1]) for x in range(size[0])])
    return im


def paletted(size):
    im = Image.new("P", size)
    pal = []
    for i in range(256):
        pal += [(i * 30) & 255, (255 - i * 30) & 255, (i * 7) & 255]
    im.putpalette(pal)
    im.putdata([(x + 2 * y) % 8 for y in range(size[1]) for x in range(size[0])])
    return im


image("L", (W, H), grey).save("grey_5x3.pgm")
image("RGB", (W, H), rgb).save("rgb_5x3.ppm")
image("I", (W, H), lambda x, y: x * 1000 + y * 7 + 300).save("grey16_5x3.pgm")
image("RGB", (3, 2), rgb).save("rgb_3x2.bmp")
image("L", (W, H), grey).save("grey_5x3.bmp")
image("1", (W, H), lambda x, y: 255 * ((x + y) & 1)).save("bits_5x3.bmp")
image("L", (W, H), grey).save("grey_5x3.sgi")
image("RGB", (4, 2), rgb).save("rgb_4x2.sgi")
paletted((W, H)).save("index_5x3.gif")
# At least 16 pixels each way, so that the writer interlaces it; its twin is not.
paletted((16, 20)).save("index_16x20_interlaced.gif", interlace=1)
paletted((16, 20)).save("index_16x20.gif", interlace=0)
# GIF89a with a graphic-control and a comment extension before the image.
paletted((W, H)).save("index_5x3_89a.gif", comment=b"made for the tests", duration=100, transparency=7)
