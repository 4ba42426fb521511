"""Small anti-aliased rasteriser for the skin: signed-distance shapes, soft
shadows and Inter text on premultiplied float64 RGBA canvases.

Everything is computed in float64 and rounded once at the end, so that the
last-bit differences between CPU-specific maths kernels can only flip an output
byte when a value lies within ~1e-13 of a rounding boundary: the PNG bytes are
reproducible from one machine to the next.
"""

import math

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/opentype/inter"


# --------------------------------------------------------------------------- colours

def rgb(hex_value, alpha=1.0):
    """0xRRGGBB -> (r, g, b, a) floats."""
    return ((hex_value >> 16 & 255) / 255.0, (hex_value >> 8 & 255) / 255.0,
            (hex_value & 255) / 255.0, alpha)


def shade(colour, amount):
    """Lighten (amount > 0) towards white or darken (amount < 0) towards black."""
    target = 1.0 if amount > 0 else 0.0
    t = abs(amount)
    return tuple(c + (target - c) * t for c in colour[:3]) + tuple(colour[3:])


# --------------------------------------------------------------------------- shapes
# A shape is an object with bbox (x0, y0, x1, y1) and sdf(xx, yy): the signed
# distance in pixels, negative inside. Pixel centres sit at integer + 0.5.

class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r
        self.bbox = (cx - r, cy - r, cx + r, cy + r)

    def sdf(self, xx, yy):
        return np.hypot(xx - self.cx, yy - self.cy) - self.r


class RoundRect:
    def __init__(self, x, y, w, h, r):
        self.x, self.y, self.w, self.h, self.r = x, y, w, h, min(r, w / 2, h / 2)
        self.bbox = (x, y, x + w, y + h)

    def sdf(self, xx, yy):
        hx, hy = self.w / 2, self.h / 2
        qx = np.abs(xx - (self.x + hx)) - hx + self.r
        qy = np.abs(yy - (self.y + hy)) - hy + self.r
        outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
        inside = np.minimum(np.maximum(qx, qy), 0)
        return outside + inside - self.r


def Rect(x, y, w, h):
    return RoundRect(x, y, w, h, 0)


class Segment:
    """Capsule: a line from p0 to p1 with round ends, of the given width."""

    def __init__(self, x0, y0, x1, y1, width):
        self.p0, self.p1, self.hw = (x0, y0), (x1, y1), width / 2
        self.bbox = (min(x0, x1) - self.hw, min(y0, y1) - self.hw,
                     max(x0, x1) + self.hw, max(y0, y1) + self.hw)

    def sdf(self, xx, yy):
        (ax, ay), (bx, by) = self.p0, self.p1
        dx, dy = bx - ax, by - ay
        t = np.clip(((xx - ax) * dx + (yy - ay) * dy) / max(dx * dx + dy * dy, 1e-12), 0, 1)
        return np.hypot(xx - ax - t * dx, yy - ay - t * dy) - self.hw


class Polygon:
    """Simple polygon (even-odd fill), points in order."""

    def __init__(self, points):
        self.pts = [tuple(map(float, p)) for p in points]
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        self.bbox = (min(xs), min(ys), max(xs), max(ys))

    def sdf(self, xx, yy):
        dist = np.full(xx.shape, np.inf)
        inside = np.zeros(xx.shape, dtype=bool)
        n = len(self.pts)
        for i in range(n):
            ax, ay = self.pts[i]
            bx, by = self.pts[(i + 1) % n]
            dx, dy = bx - ax, by - ay
            t = np.clip(((xx - ax) * dx + (yy - ay) * dy) / (dx * dx + dy * dy), 0, 1)
            dist = np.minimum(dist, np.hypot(xx - ax - t * dx, yy - ay - t * dy))
            crosses = (ay > yy) != (by > yy)
            with np.errstate(divide="ignore", invalid="ignore"):
                xcross = ax + (yy - ay) * dx / np.where(dy == 0, 1, dy)
            inside ^= crosses & (xx < xcross)
        return np.where(inside, -dist, dist)


class Union:
    def __init__(self, *shapes):
        self.shapes = shapes
        self.bbox = (min(s.bbox[0] for s in shapes), min(s.bbox[1] for s in shapes),
                     max(s.bbox[2] for s in shapes), max(s.bbox[3] for s in shapes))

    def sdf(self, xx, yy):
        return np.minimum.reduce([s.sdf(xx, yy) for s in self.shapes])


class Subtract:
    def __init__(self, shape, cut):
        self.shape, self.cut, self.bbox = shape, cut, shape.bbox

    def sdf(self, xx, yy):
        return np.maximum(self.shape.sdf(xx, yy), -self.cut.sdf(xx, yy))


class Offset:
    """A shape grown (d > 0) or shrunk (d < 0) by d pixels."""

    def __init__(self, shape, d):
        self.shape, self.d = shape, d
        x0, y0, x1, y1 = shape.bbox
        self.bbox = (x0 - d, y0 - d, x1 + d, y1 + d)

    def sdf(self, xx, yy):
        return self.shape.sdf(xx, yy) - self.d


def rotated(points, cx, cy, angle):
    """Rotate points clockwise by angle (radians, y downwards) about (cx, cy)."""
    c, s = math.cos(angle), math.sin(angle)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


# --------------------------------------------------------------------------- canvas

class Canvas:
    """Premultiplied RGBA, float64, 0..1."""

    def __init__(self, w, h, fill=None):
        self.w, self.h = w, h
        self.px = np.zeros((h, w, 4))
        if fill is not None:
            self.px[...] = premultiply(fill)

    def window(self, bbox, pad=2):
        x0, y0, x1, y1 = bbox
        ix0 = max(0, int(math.floor(x0 - pad)))
        iy0 = max(0, int(math.floor(y0 - pad)))
        ix1 = min(self.w, int(math.ceil(x1 + pad)))
        iy1 = min(self.h, int(math.ceil(y1 + pad)))
        if ix1 <= ix0 or iy1 <= iy0:
            return None
        xx, yy = np.meshgrid(np.arange(ix0, ix1) + 0.5, np.arange(iy0, iy1) + 0.5)
        return (slice(iy0, iy1), slice(ix0, ix1)), xx, yy

    def coverage(self, shape, feather=1.0):
        """Full-canvas coverage of a shape; feather > 1 softens the edge."""
        cov = np.zeros((self.h, self.w))
        win = self.window(shape.bbox, pad=feather + 2)
        if win is not None:
            sl, xx, yy = win
            cov[sl] = np.clip(0.5 - shape.sdf(xx, yy) / feather, 0, 1)
        return cov

    def fill(self, shape, paint, alpha=1.0, feather=1.0, clip=None):
        """Composite paint over the canvas through the shape's coverage.

        paint is a colour tuple or a function (xx, yy) -> (..., 4) straight RGBA.
        clip is an optional shape the fill is limited to.
        """
        win = self.window(shape.bbox, pad=feather + 2)
        if win is None:
            return
        sl, xx, yy = win
        cov = np.clip(0.5 - shape.sdf(xx, yy) / feather, 0, 1) * alpha
        if clip is not None:
            cov *= np.clip(0.5 - clip.sdf(xx, yy), 0, 1)
        self._over(sl, xx, yy, paint, cov)

    def fill_mask(self, mask, paint, alpha=1.0):
        """Composite paint through a full-canvas coverage array."""
        ys, xs = np.nonzero(mask > 1e-6)
        if len(xs) == 0:
            return
        sl = (slice(ys.min(), ys.max() + 1), slice(xs.min(), xs.max() + 1))
        yy, xx = np.mgrid[sl] + 0.5
        self._over(sl, xx, yy, paint, mask[sl] * alpha)

    def _over(self, sl, xx, yy, paint, cov):
        if callable(paint):
            src = np.asarray(paint(xx, yy), dtype=np.float64)
        else:
            src = np.broadcast_to(np.asarray(paint, dtype=np.float64), xx.shape + (4,))
        a = src[..., 3] * cov
        dst = self.px[sl]
        dst[..., :3] = src[..., :3] * a[..., None] + dst[..., :3] * (1 - a[..., None])
        dst[..., 3] = a + dst[..., 3] * (1 - a)

    def stroke(self, shape, width, paint, alpha=1.0):
        """Outline of a shape, centred on its edge."""
        self.fill(_Outline(shape, width), paint, alpha)

    def shadow(self, shape, offset=(0, 0), blur=4.0, colour=(0, 0, 0, 1), alpha=0.5, spread=0.0):
        """Soft shadow of a shape: its coverage blurred and moved by offset."""
        grown = Offset(shape, spread) if spread else shape
        x0, y0, x1, y1 = grown.bbox
        reach = 3 * blur + 2
        moved = Moved(grown, offset)
        win = self.window((x0 + offset[0] - reach, y0 + offset[1] - reach,
                           x1 + offset[0] + reach, y1 + offset[1] + reach), pad=0)
        if win is None:
            return
        sl, xx, yy = win
        cov = gaussian_blur(np.clip(0.5 - moved.sdf(xx, yy), 0, 1), blur)
        self._over(sl, xx, yy, colour, cov * alpha)

    def draw_canvas(self, other, x, y, alpha=1.0):
        """Composite another premultiplied canvas with its top left at integer (x, y)."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.w, x + other.w), min(self.h, y + other.h)
        if x1 <= x0 or y1 <= y0:
            return
        src = other.px[y0 - y:y1 - y, x0 - x:x1 - x] * alpha
        dst = self.px[y0:y1, x0:x1]
        dst[...] = src + dst * (1 - src[..., 3:4])

    def to_image(self, mode="RGBA"):
        a = self.px[..., 3:4]
        with np.errstate(divide="ignore", invalid="ignore"):
            straight = np.where(a > 0, self.px[..., :3] / np.maximum(a, 1e-12), 0)
        out = np.concatenate([straight, a], axis=2)
        out = np.round(np.clip(out, 0, 1) * 255).astype(np.uint8)
        if mode == "RGBA":
            out[out[..., 3] == 0] = 0  # fully transparent pixels carry no colour
        img = Image.fromarray(out, "RGBA")
        return img.convert("RGB") if mode == "RGB" else img


class _Outline:
    def __init__(self, shape, width):
        self.shape, self.hw = shape, width / 2
        x0, y0, x1, y1 = shape.bbox
        self.bbox = (x0 - self.hw, y0 - self.hw, x1 + self.hw, y1 + self.hw)

    def sdf(self, xx, yy):
        return np.abs(self.shape.sdf(xx, yy)) - self.hw


class Moved:
    """A shape moved by offset (dx, dy)."""

    def __init__(self, shape, offset):
        self.shape, self.dx, self.dy = shape, offset[0], offset[1]
        x0, y0, x1, y1 = shape.bbox
        self.bbox = (x0 + self.dx, y0 + self.dy, x1 + self.dx, y1 + self.dy)

    def sdf(self, xx, yy):
        return self.shape.sdf(xx - self.dx, yy - self.dy)


def premultiply(colour):
    r, g, b, a = colour
    return (r * a, g * a, b * a, a)


# --------------------------------------------------------------------------- blur

def gaussian_blur(arr, sigma):
    """Separable Gaussian blur with zero padding (float64, kernel to 3 sigma)."""
    if sigma <= 0:
        return arr
    radius = int(math.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    out = arr
    for axis in (0, 1):
        padded = np.pad(out, [(radius, radius) if a == axis else (0, 0) for a in range(out.ndim)])
        acc = np.zeros_like(out)
        n = out.shape[axis]
        for i, w in enumerate(k):
            acc += w * (padded[i:i + n] if axis == 0 else padded[:, i:i + n])
        out = acc
    return out


# --------------------------------------------------------------------------- text

_SUPERSAMPLE = 4
_font_cache = {}


def font(weight, size):
    """Inter at the given weight ("Regular", "SemiBold", ...) and pixel size, supersampled."""
    key = (weight, size)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(f"{FONT_DIR}/Inter-{weight}.otf",
                                              round(size * _SUPERSAMPLE),
                                              layout_engine=ImageFont.Layout.RAQM)
    return _font_cache[key]


def text_width(text, weight, size, tracking=0.0):
    f = font(weight, size)
    return (f.getlength(text) / _SUPERSAMPLE) + tracking * size * max(len(text) - 1, 0)


def text_mask(canvas_w, canvas_h, text, weight, size, x, y, anchor=0.5, tracking=0.0):
    """Full-canvas coverage of one line of text.

    (x, y): the point the text hangs on; anchor 0 / 0.5 / 1 puts it at the left,
    centre or right of the advance width; y is the middle of the capital
    height, so labels in mixed case sit on one optical line.
    tracking: extra space between letters in ems.
    """
    f = font(weight, size)
    ss = _SUPERSAMPLE
    cap = -f.getbbox("H", anchor="ls")[1]
    width = text_width(text, weight, size, tracking) * ss
    left = x * ss - anchor * width
    baseline = y * ss + cap / 2
    # Render into a window of the canvas in supersampled pixels, then box-filter.
    asc, desc = f.getmetrics()
    wx0 = int(math.floor(left / ss)) - 2
    wy0 = int(math.floor((baseline - asc) / ss)) - 2
    wx1 = int(math.ceil((left + width) / ss)) + 3
    wy1 = int(math.ceil((baseline + desc) / ss)) + 3
    img = Image.new("L", ((wx1 - wx0) * ss, (wy1 - wy0) * ss), 0)
    draw = ImageDraw.Draw(img)
    ox, oy = left - wx0 * ss, baseline - wy0 * ss
    if tracking == 0.0:
        draw.text((ox, oy), text, font=f, fill=255, anchor="ls")
    else:
        extra = tracking * size * ss
        for i, ch in enumerate(text):
            # Pen position of ch with the kerning of the pair before it.
            pen = f.getlength(text[:i + 1]) - f.getlength(ch)
            draw.text((ox + pen + i * extra, oy), ch, font=f, fill=255, anchor="ls")
    small = np.asarray(img.reduce(ss), dtype=np.float64) / 255.0
    mask = np.zeros((canvas_h, canvas_w))
    cx0, cy0 = max(0, wx0), max(0, wy0)
    cx1, cy1 = min(canvas_w, wx1), min(canvas_h, wy1)
    if cx1 > cx0 and cy1 > cy0:
        mask[cy0:cy1, cx0:cx1] = small[cy0 - wy0:cy1 - wy0, cx0 - wx0:cx1 - wx0]
    return mask


def draw_text(canvas, text, weight, size, x, y, colour, anchor=0.5, tracking=0.0, alpha=1.0):
    canvas.fill_mask(text_mask(canvas.w, canvas.h, text, weight, size, x, y, anchor, tracking),
                     colour, alpha)


# --------------------------------------------------------------------------- output

def save_png(img, path):
    # Pillow writes no time or text chunks unless asked: the bytes depend on the pixels only.
    img.save(path, format="PNG", compress_level=9)
