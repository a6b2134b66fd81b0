// The page's vector artwork, drawn from simple strokes so that the logo image and the splash share
// one drawing.
const LETTERS = {
  V: { w: 10, d: 'M0 0L5 14L10 0' },
  E: { w: 9, d: 'M9 0H0V14H9M0 7H7.5' },
  L: { w: 8.5, d: 'M0 0V14H8.5' },
  K: { w: 9.5, d: 'M0 0V14M9.5 0L0 8.6M3.4 5.6L9.5 14' },
  O: { w: 11, d: 'M5.5 0C2.2 0 0 2.9 0 7S2.2 14 5.5 14S11 11.1 11 7S8.8 0 5.5 0Z' },
  S: { w: 9, d: 'M9 2.2C7.8 0.6 6.2 0 4.6 0C2.1 0 0.3 1.4 0.3 3.6C0.3 8.2 9 6 9 10.4C9 12.7 7 14 4.5 14C2.6 14 1 13.3 0 11.9' },
  I: { w: 0, d: 'M0 0V14' },
  M: { w: 11, d: 'M0 14V0L5.5 9L11 0V14' },
  R: { w: 9, d: 'M0 14V0H5.2C7.6 0 9 1.5 9 3.6S7.6 7.2 5.2 7.2H0M5 7.2L9 14' },
  A: { w: 10, d: 'M0 14L5 0L10 14M1.9 9H8.1' },
  C: { w: 10, d: 'M10 2.4C8.9 0.9 7.3 0 5.5 0C2.3 0 0 2.9 0 7S2.3 14 5.5 14C7.3 14 8.9 13.1 10 11.6' },
  N: { w: 10, d: 'M0 14V0L10 14V0' },
  G: { w: 10.5, d: 'M10 2.4C8.9 0.9 7.3 0 5.5 0C2.3 0 0 2.9 0 7S2.3 14 5.5 14C8.4 14 10.5 12 10.5 8.6H6' },
  P: { w: 9, d: 'M0 14V0H5.2C7.6 0 9 1.6 9 3.8S7.6 7.6 5.2 7.6H0' },
  ' ': { w: 5, d: '' },
};

// Word of stroked letters: height in drawing units, letter gap in letter units.
export function strokeWord(text, { x, y, height, gap, weight }) {
  const scale = height / 14;
  let cursor = 0;
  const parts = [];
  for (const ch of text) {
    const letter = LETTERS[ch];
    if (letter.d) {
      parts.push(`<path transform="translate(${(x + cursor * scale).toFixed(2)} ${y.toFixed(2)}) scale(${scale.toFixed(4)})" d="${letter.d}"/>`);
    }
    cursor += letter.w + gap;
  }
  return { markup: parts.join(''), width: (cursor - gap) * scale, strokeWidth: weight };
}

export function wordWidth(text, height, gap) {
  let cursor = 0;
  for (const ch of text) cursor += LETTERS[ch].w + gap;
  return (cursor - gap) * height / 14;
}

function centredWord(text, centreX, y, height, gap) {
  const width = wordWidth(text, height, gap);
  return strokeWord(text, { x: centreX - width / 2, y, height, gap }).markup;
}

export const LOGO_WIDTH = 978.91;
export const LOGO_HEIGHT = 316.35;
export const BOLT_TOP = 'M520 34L392 168H478L446 196L560 96H474Z';
export const BOLT_BOTTOM = 'M452 178L418 292L586 140H500L524 118Z';

export function logoParts() {
  return {
    main: centredWord('VELKO', LOGO_WIDTH / 2, 28, 182, 4.2),
    sub: centredWord('SIM RACING', LOGO_WIDTH / 2, 252, 42, 3.4),
  };
}

export function velkoLogoSvg() {
  const { main, sub } = logoParts();
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${LOGO_WIDTH} ${LOGO_HEIGHT}" width="${LOGO_WIDTH}" height="${LOGO_HEIGHT}">
<title>Velko Sim Racing</title>
<g fill="none" stroke="#f7f7f2" stroke-linecap="square" stroke-linejoin="miter">
<g stroke-width="2.05">${main}</g>
<g stroke-width="2.5">${sub}</g>
</g>
</svg>
`;
}

export function velkoFaviconSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000" width="1000" height="1000">
<title>Velko</title>
<path fill="#1fa8e1" d="M600 80L250 560H480L400 920L760 400H530Z"/>
</svg>
`;
}

export function pellorLogoSvg() {
  const word = strokeWord('PELLOR', { x: 250, y: 36, height: 118, gap: 3.4 }).markup;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 942.39 189.22" width="942.39" height="189.22">
<title>Pellor</title>
<g fill="none" stroke="#ffffff">
<rect x="34" y="30" width="130" height="130" rx="22" stroke-width="14"/>
<rect x="70" y="66" width="58" height="58" rx="8" fill="#1fa8e1" stroke="none"/>
<path stroke-width="10" stroke-linecap="round" d="M62 8V26M99 8V26M136 8V26M62 164V182M99 164V182M136 164V182M12 58H30M12 95H30M12 132H30M168 58H186M168 95H186M168 132H186"/>
<g stroke-width="2.1" stroke-linecap="square">${word}</g>
<path stroke-width="6" d="M888 40V62M877 40H899"/>
</g>
</svg>
`;
}

export function pellorMarkSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18" width="18" height="18">
<rect x="2.5" y="2.5" width="13" height="13" rx="3" fill="none" stroke="#1fa8e1" stroke-width="1.6"/>
<rect x="6" y="6" width="6" height="6" rx="1.2" fill="#1fa8e1"/>
</svg>
`;
}

export function revBarSvg() {
  // A 280-degree arc from -140 to +140 degrees with tick marks, drawn for a 300 x 300 gauge.
  const cx = 150; const cy = 150; const r = 122;
  const point = (deg, radius) => {
    const a = (deg - 90) * Math.PI / 180;
    return [(cx + radius * Math.cos(a)).toFixed(2), (cy + radius * Math.sin(a)).toFixed(2)];
  };
  const [sx, sy] = point(-140, r);
  const [ex, ey] = point(140, r);
  const ticks = [];
  for (let deg = -140; deg <= 140; deg += 20) {
    const [ax, ay] = point(deg, r - 16);
    const [bx, by] = point(deg, r - (deg % 40 === 0 ? 34 : 26));
    ticks.push(`M${ax} ${ay}L${bx} ${by}`);
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 300" width="300" height="300">
<path d="M${sx} ${sy}A${r} ${r} 0 1 1 ${ex} ${ey}" fill="none" stroke="#d7dce2" stroke-width="14" stroke-linecap="round"/>
<path d="${ticks.join('')}" fill="none" stroke="#1fa8e1" stroke-width="4" stroke-linecap="round"/>
</svg>
`;
}

// The bounding box of an outline made of straight lines: absolute M, L, H, V and Z, one point each;
// anything else is refused rather than measured wrong.
export function outlineBox(d) {
  const xs = [];
  const ys = [];
  let x = 0;
  let y = 0;
  for (const [, command, numbers] of d.matchAll(/([A-Za-z])([^A-Za-z]*)/g)) {
    const n = numbers.trim() ? numbers.trim().split(/[\s,]+/).map(Number) : [];
    if (n.length !== ({ M: 2, L: 2, H: 1, V: 1, Z: 0 })[command]) throw new Error(`outlineBox: ${command}${numbers} in ${d}`);
    if (command === 'M' || command === 'L') [x, y] = n;
    else if (command === 'H') [x] = n;
    else if (command === 'V') [y] = n;
    else continue;  // Z
    xs.push(x);
    ys.push(y);
  }
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return { x: left, y: top, width: Math.max(...xs) - left, height: Math.max(...ys) - top };
}

export function splashArt() {
  const { main, sub } = logoParts();
  return {
    width: LOGO_WIDTH, height: LOGO_HEIGHT, boltTop: BOLT_TOP, boltBottom: BOLT_BOTTOM,
    boltTopBox: outlineBox(BOLT_TOP), boltBottomBox: outlineBox(BOLT_BOTTOM), main, sub,
  };
}
