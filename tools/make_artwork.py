#!/usr/bin/env python3
"""Draws the program's artwork: the logo (page icon and the seven icon sizes) and the two
placeholder sponsorship codes. Run by hand after changing the drawing (needs python3-pil and
fonts-wqy-microhei); the results are committed."""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLUE = (29, 111, 224, 255)
BLUE_DARK = (21, 89, 184, 255)
WHITE = (255, 255, 255, 255)
ORANGE = (255, 170, 40, 255)
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def logo(size):
    s = 1024
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((40, 40, s - 40, s - 40), radius=210, fill=BLUE)
    d.rounded_rectangle((40, 520, s - 40, s - 40), radius=210, fill=BLUE_DARK)
    d.rectangle((40, 520, s - 40, 700), fill=BLUE_DARK)
    d.rounded_rectangle((40, 40, s - 40, 560), radius=210, fill=BLUE)
    # the globe: outline, equator, one meridian
    c, r, w = 512, 300, 46
    d.ellipse((c - r, c - r, c + r, c + r), outline=WHITE, width=w)
    d.line((c - r, c, c + r, c), fill=WHITE, width=w)
    d.ellipse((c - 120, c - r, c + 120, c + r), outline=WHITE, width=w)
    # the sync arrow around it
    d.arc((c - 400, c - 400, c + 400, c + 400), start=200, end=330, fill=ORANGE, width=56)
    d.polygon([(c + 300, c - 330), (c + 420, c - 200), (c + 250, c - 200)], fill=ORANGE)
    return img.resize((size, size), Image.LANCZOS)


def placeholder_code(seed, tint, caption):
    size, cells = 240, 29
    cell = 7
    margin = (size - cells * cell) // 2
    img = Image.new("RGB", (size, size + 36), (255, 255, 255))
    d = ImageDraw.Draw(img)
    rnd = random.Random(seed)
    for y in range(cells):
        for x in range(cells):
            if rnd.random() < 0.45:
                d.rectangle((margin + x * cell, margin + y * cell,
                             margin + (x + 1) * cell - 1, margin + (y + 1) * cell - 1), fill=tint)
    for fx, fy in ((0, 0), (cells - 7, 0), (0, cells - 7)):
        x0, y0 = margin + fx * cell, margin + fy * cell
        d.rectangle((x0, y0, x0 + 7 * cell - 1, y0 + 7 * cell - 1), fill=(255, 255, 255))
        d.rectangle((x0, y0, x0 + 7 * cell - 1, y0 + 7 * cell - 1), outline=tint, width=cell)
        d.rectangle((x0 + 2 * cell, y0 + 2 * cell, x0 + 5 * cell - 1, y0 + 5 * cell - 1), fill=tint)
    font = ImageFont.truetype(FONT, 16)
    d.text((size // 2, size + 14), caption, fill=(107, 118, 136), font=font, anchor="mm")
    return img


def main():
    dist = os.path.join(ROOT, "desktop", "frontend", "dist")
    logo(256).save(os.path.join(dist, "favicon.png"), optimize=True)
    icons = os.path.join(ROOT, "desktop", "icons")
    for n in (16, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(icons, "hicolor", f"{n}x{n}", "apps")
        os.makedirs(folder, exist_ok=True)
        logo(n).save(os.path.join(folder, "orvane-client.png"), optimize=True)
    placeholder_code(1, (22, 119, 255), "示例图片，请替换为真实赞助码").save(
        os.path.join(dist, "assets", "zhifubao.jpg"), quality=90)
    placeholder_code(2, (7, 193, 96), "示例图片，请替换为真实赞助码").save(
        os.path.join(dist, "assets", "weixin.png"), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
