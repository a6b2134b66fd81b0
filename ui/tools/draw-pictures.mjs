// Draws the page's raster pictures from simple shapes (our own artwork) and writes them as PNG.
import { deflateSync } from 'node:zlib';
import { mkdir, readFile, writeFile, copyFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

export function encodePng(width, height, rgba) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 4 + 1)] = 0;
    for (let i = 0; i < width * 4; i += 1) {
      raw[y * (width * 4 + 1) + 1 + i] = Math.max(0, Math.min(255, Math.round(rgba[y * width * 4 + i] * 255)));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; header[9] = 6; header[10] = 0; header[11] = 0; header[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const hex = (value) => [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16) / 255);

// Drawings are written in their design coordinates; the canvas holds them at `scale` pixels per unit.
class Canvas {
  constructor(width, height, scale) {
    this.scale = scale;
    this.width = Math.round(width * scale);
    this.height = Math.round(height * scale);
    this.px = new Float32Array(this.width * this.height * 4);
  }

  blend(x, y, [r, g, b], alpha) {
    if (alpha <= 0 || x < 0 || y < 0 || x >= this.width || y >= this.height) return;
    const i = (y * this.width + x) * 4;
    const a0 = this.px[i + 3];
    const a = alpha + a0 * (1 - alpha);
    if (a <= 0) return;
    this.px[i] = (r * alpha + this.px[i] * a0 * (1 - alpha)) / a;
    this.px[i + 1] = (g * alpha + this.px[i + 1] * a0 * (1 - alpha)) / a;
    this.px[i + 2] = (b * alpha + this.px[i + 2] * a0 * (1 - alpha)) / a;
    this.px[i + 3] = a;
  }

  // paint(x, y) answers [colour, alpha] at a design point; sdf(x, y) its signed distance to the shape
  // in design units. Coverage is worked out in pixels, so edges stay one pixel soft at any scale.
  shape(box, sdf, paint) {
    const k = this.scale;
    const [x0, y0, x1, y1] = box.map((v) => Math.round(v * k));
    for (let y = Math.max(0, y0 - 2); y < Math.min(this.height, y1 + 2); y += 1) {
      for (let x = Math.max(0, x0 - 2); x < Math.min(this.width, x1 + 2); x += 1) {
        const dx = (x + 0.5) / k; const dy = (y + 0.5) / k;
        const cover = Math.min(1, Math.max(0, 0.5 - sdf(dx, dy) * k));
        if (cover > 0) {
          const [colour, alpha] = paint(dx, dy);
          this.blend(x, y, colour, alpha * cover);
        }
      }
    }
  }

  fill(paint) {
    this.shape([0, 0, this.width / this.scale, this.height / this.scale], () => -1, paint);
  }

  roundRect(cx, cy, w, h, radius, angle, paint) {
    const c = Math.cos(angle); const s = Math.sin(angle);
    const reach = Math.hypot(w, h) / 2;
    this.shape([cx - reach, cy - reach, cx + reach, cy + reach], (x, y) => {
      const dx = x - cx; const dy = y - cy;
      const lx = Math.abs(dx * c + dy * s) - w / 2 + radius;
      const ly = Math.abs(-dx * s + dy * c) - h / 2 + radius;
      return Math.hypot(Math.max(lx, 0), Math.max(ly, 0)) + Math.min(Math.max(lx, ly), 0) - radius;
    }, paint);
  }

  circle(cx, cy, radius, paint) {
    this.shape([cx - radius, cy - radius, cx + radius, cy + radius], (x, y) => Math.hypot(x - cx, y - cy) - radius, paint);
  }

  ring(cx, cy, radius, width, paint) {
    const r = radius + width;
    this.shape([cx - r, cy - r, cx + r, cy + r], (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - radius) - width / 2, paint);
  }

  capsule(ax, ay, bx, by, radius, paint) {
    this.shape([Math.min(ax, bx) - radius, Math.min(ay, by) - radius, Math.max(ax, bx) + radius, Math.max(ay, by) + radius], (x, y) => {
      const px = x - ax; const py = y - ay; const vx = bx - ax; const vy = by - ay;
      const t = Math.max(0, Math.min(1, (px * vx + py * vy) / (vx * vx + vy * vy)));
      return Math.hypot(px - vx * t, py - vy * t) - radius;
    }, paint);
  }
}

const solid = (colour, alpha = 1) => () => [hex(colour), alpha];
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * Math.max(0, Math.min(1, t)));
const linear = (x0, y0, x1, y1, from, to, alpha = 1) => (x, y) => {
  const vx = x1 - x0; const vy = y1 - y0;
  const t = ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy);
  return [mix(hex(from), hex(to), t), alpha];
};
const glow = (cx, cy, radius, colour, alpha) => (x, y) => {
  const t = Math.min(1, Math.hypot(x - cx, y - cy) / radius);
  return [hex(colour), alpha * (1 - t) * (1 - t)];
};

// The soft shadow a product stands on: an ellipse that fades to nothing at its own rim, so no edge of
// the shape's box or of the picture ever cuts it (a cut shows as a straight pale edge on a light page).
function groundShadow(cv, cx, cy, rx, ry, alpha) {
  const reach = (x, y) => Math.hypot((x - cx) / rx, (y - cy) / ry);
  cv.shape([cx - rx, cy - ry, cx + rx, cy + ry], (x, y) => (reach(x, y) - 1) * Math.min(rx, ry), (x, y) => {
    const t = Math.min(1, reach(x, y));
    return [hex('#000000'), alpha * (1 - t) * (1 - t)];
  });
}

function raceBanner(scale) {
  const cv = new Canvas(1717, 916, scale);
  cv.fill(linear(0, 0, 1717, 916, '#05070b', '#0d2233'));
  cv.circle(1180, 470, 640, glow(1180, 470, 640, '#1fa8e1', 0.42));
  for (let i = 0; i < 9; i += 1) {
    const x = 520 + i * 150;
    cv.capsule(x, 980, x + 520, -80, 10 + (i % 3) * 6, solid(i % 2 ? '#1fa8e1' : '#f7f7f2', 0.1 + (i % 4) * 0.05));
  }
  // A stylised kerb and track edge.
  cv.roundRect(858, 840, 2300, 120, 0, -0.12, solid('#111821'));
  for (let i = 0; i < 16; i += 1) {
    cv.roundRect(60 + i * 120, 792 - i * 14.5, 110, 34, 6, -0.12, solid(i % 2 ? '#f7f7f2' : '#1fa8e1', 0.9));
  }
  cv.ring(1240, 420, 210, 18, solid('#1fa8e1', 0.75));
  cv.ring(1240, 420, 150, 6, solid('#f7f7f2', 0.45));
  cv.capsule(1240, 420, 1360, 300, 12, solid('#f7f7f2', 0.9));
  cv.circle(1240, 420, 26, solid('#f7f7f2'));
  return cv;
}

function chipBanner(scale) {
  const cv = new Canvas(1774, 887, scale);
  cv.fill(linear(0, 0, 1774, 887, '#010101', '#0a1420'));
  for (let x = 0; x < 1774; x += 74) cv.roundRect(x, 443, 2, 887, 0, 0, solid('#1fa8e1', 0.08));
  for (let y = 0; y < 887; y += 74) cv.roundRect(887, y, 1774, 2, 0, 0, solid('#1fa8e1', 0.08));
  cv.circle(1250, 440, 520, glow(1250, 440, 520, '#1fa8e1', 0.35));
  const cx = 1250; const cy = 440;
  for (let i = -4; i <= 4; i += 1) {
    for (const side of [-1, 1]) {
      cv.capsule(cx + i * 44, cy + side * 200, cx + i * 44 + side * 30 * Math.sign(i), cy + side * 330, 7, solid('#75c9eb', 0.55));
      cv.capsule(cx + side * 200, cy + i * 44, cx + side * 330, cy + i * 44 + side * 30 * Math.sign(i), 7, solid('#75c9eb', 0.55));
    }
  }
  cv.roundRect(cx, cy, 360, 360, 40, 0, linear(cx - 180, cy - 180, cx + 180, cy + 180, '#1b2836', '#0b1119'));
  cv.roundRect(cx, cy, 360, 360, 40, 0, () => [hex('#1fa8e1'), 0]);
  cv.roundRect(cx, cy, 230, 230, 26, 0, solid('#1fa8e1', 0.92));
  cv.ring(cx, cy, 62, 14, solid('#010101', 0.85));
  cv.circle(cx, cy, 22, solid('#010101', 0.85));
  return cv;
}

function handbrakeProduct(scale) {
  const cv = new Canvas(900, 1800, scale);
  groundShadow(cv, 450, 1690, 380, 100, 0.45);
  // Base plate and housing.
  cv.roundRect(450, 1640, 620, 90, 28, 0, linear(140, 1600, 760, 1690, '#2a3038', '#0c0f13'));
  cv.roundRect(450, 1420, 300, 420, 60, 0, linear(300, 1220, 600, 1620, '#3a424c', '#101317'));
  cv.roundRect(450, 1420, 220, 320, 40, 0, linear(340, 1260, 560, 1580, '#1a1f25', '#07090b'));
  cv.circle(450, 1330, 70, linear(380, 1260, 520, 1400, '#4b5561', '#171b20'));
  cv.circle(450, 1330, 24, solid('#1fa8e1'));
  for (const [bx, by] of [[190, 1640], [710, 1640], [360, 1560], [540, 1560]]) {
    cv.circle(bx, by, 16, solid('#8c96a3'));
    cv.circle(bx, by, 7, solid('#22272e'));
  }
  // The lever, leaning forward from the pivot.
  const pivotX = 450; const pivotY = 1330; const topX = 560; const topY = 300;
  cv.capsule(pivotX, pivotY, topX, topY, 48, linear(pivotX - 60, 0, pivotX + 60, 0, '#59636f', '#1a1e23'));
  cv.capsule(pivotX + 4, pivotY - 40, topX + 4, topY + 40, 14, solid('#1fa8e1', 0.85));
  // Grip with rings.
  cv.capsule(topX - 28, topY + 250, topX + 16, topY - 160, 74, linear(topX - 100, 0, topX + 90, 0, '#22272e', '#050608'));
  for (let i = 0; i < 6; i += 1) {
    const t = i / 5;
    cv.roundRect(topX - 22 + t * 40, topY + 190 - t * 330, 150, 10, 5, -0.04, solid('#3a424c', 0.9));
  }
  cv.circle(topX + 18, topY - 200, 60, linear(topX - 40, topY - 260, topX + 80, topY - 140, '#f7f7f2', '#9aa4ae'));
  cv.circle(topX + 18, topY - 200, 22, solid('#1fa8e1'));
  return cv;
}

function shifterProduct(scale) {
  const cv = new Canvas(900, 1200, scale);
  groundShadow(cv, 450, 1105, 330, 85, 0.4);
  cv.roundRect(450, 1010, 560, 200, 50, 0, linear(170, 910, 730, 1110, '#39414b', '#0c0f13'));
  cv.roundRect(450, 930, 300, 70, 30, 0, solid('#0a0c0f'));
  for (const [x, y] of [[330, 930], [450, 930], [570, 930]]) cv.circle(x, y, 8, solid('#1fa8e1'));
  cv.capsule(450, 930, 470, 330, 26, linear(420, 0, 500, 0, '#7c8794', '#20252b'));
  cv.circle(472, 270, 120, linear(360, 150, 590, 390, '#2a3038', '#050608'));
  cv.ring(472, 270, 84, 10, solid('#1fa8e1', 0.8));
  cv.circle(472, 270, 34, solid('#f7f7f2', 0.9));
  return cv;
}

// Each picture is drawn at the width it is shown at on the 1920 x 1080 stage (its widest use; the
// banners fill their boxes by width) times SHARP_SCALE, so it stays sharp up to a stage scaled 1.5
// (a 2560 x 1440 window, or 150 % desktop scaling) without decoding pixels nobody sees. The shifter
// picture is not shown by the page itself and keeps its design size.
const SHARP_SCALE = 1.5;
export const PICTURES = [
  ['kavo-race-banner.png', raceBanner, 1717, 930],
  ['pellor-chip-banner.png', chipBanner, 1774, 614],
  ['zarn-handbrake-product.png', handbrakeProduct, 900, 450],
  ['corvane-product.png', shifterProduct, 900, 900 / SHARP_SCALE],
];

export const drawPicture = (draw, designWidth, shownWidth) => draw(Math.min(1, (shownWidth * SHARP_SCALE) / designWidth));

export async function drawPictures(outDir, cacheDir) {
  // The drawings are keyed by this file's own bytes, so an edit here redraws them.
  const self = await readFile(fileURLToPath(import.meta.url));
  const stamp = createHash('sha256').update(self).digest('hex').slice(0, 16);
  await mkdir(outDir, { recursive: true });
  await mkdir(cacheDir, { recursive: true });
  for (const [name, draw, designWidth, shownWidth] of PICTURES) {
    const cached = path.join(cacheDir, `${stamp}-${name}`);
    if (!existsSync(cached)) {
      const cv = drawPicture(draw, designWidth, shownWidth);
      await writeFile(cached, encodePng(cv.width, cv.height, cv.px));
    }
    await copyFile(cached, path.join(outDir, name));
  }
}
