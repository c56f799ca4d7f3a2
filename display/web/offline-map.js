// A map background drawn on the spot, for when no tile server is configured:
// streets, blocks, parks and the bay, laid out in world coordinates so that
// they stay put while the map pans and zooms.

const Z0 = 16; // world coordinates are pixels at this zoom level
const WORLD = 256 * 2 ** Z0;
const BLOCK = 110; // street spacing, in world pixels (about 200 m here)
const ANGLE = -0.58; // the street grid runs askew, as it does along the bay
const COS = Math.cos(ANGLE);
const SIN = Math.sin(ANGLE);

const COLORS = {
  land: '#f1efe9',
  block: '#e9e6df',
  park: '#c9e7bf',
  street: '#ffffff',
  casing: '#dcd7cc',
  major: '#fde8a8',
  majorCasing: '#e2c172',
  water: '#aad3f0',
  shore: '#94c3e6',
  highway: '#f8c77a',
  highwayCasing: '#d99a3a',
};

export function worldPoint(lat, lng) {
  const s = Math.sin((lat * Math.PI) / 180);
  return [((lng + 180) / 360) * WORLD, (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * WORLD];
}

// The shoreline runs from south-east to north-west; water lies north-east of it.
const [SX1, SY1] = worldPoint(37.535, -122.26);
const [SX2, SY2] = worldPoint(37.455, -122.07);
function shoreY(x) {
  const base = SY1 + ((x - SX1) * (SY2 - SY1)) / (SX2 - SX1);
  return base + 90 * Math.sin(x / 900) + 35 * Math.sin(x / 260 + 1.3) + 14 * Math.sin(x / 71);
}

// Rank of grid line i in direction d: 3 a busy road, 2 a through street, 1 a side street.
function roadRank(i, d) {
  const h = hash(i, d * 31 + 5);
  return h < 0.07 ? 3 : h < 0.22 ? 2 : 1;
}

function isPark(i, j) {
  const h = hash(i >> 1, (j >> 1) + 7919);
  return h < 0.05 || hash(i, j) < 0.012;
}

// The highway keeps a steady distance inland from the shore.
function highwayY(x) {
  const base = SY1 + ((x - SX1) * (SY2 - SY1)) / (SX2 - SX1);
  return base + 1500 + 120 * Math.sin(x / 1900 + 0.4);
}

function hash(i, j) {
  let h = (i * 374761393 + j * 668265263) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

const toGrid = (x, y) => [x * COS + y * SIN, -x * SIN + y * COS];
const toWorld = (a, b) => [a * COS - b * SIN, a * SIN + b * COS];

// Draws tile (x, y) at zoom z into a 2D context of size×size pixels.
export function drawTile(g, x, y, z, size = 256) {
  const k = 2 ** (z - Z0); // tile pixels per world pixel
  const x0 = x * 256 / k;
  const y0 = y * 256 / k;
  const span = 256 / k;
  const ratio = size / 256;
  g.setTransform(k * ratio, 0, 0, k * ratio, -x0 * k * ratio, -y0 * k * ratio);
  g.fillStyle = COLORS.land;
  g.fillRect(x0, y0, span, span);

  const corners = [toGrid(x0, y0), toGrid(x0 + span, y0), toGrid(x0, y0 + span), toGrid(x0 + span, y0 + span)];
  const amin = Math.min(...corners.map((c) => c[0]));
  const amax = Math.max(...corners.map((c) => c[0]));
  const bmin = Math.min(...corners.map((c) => c[1]));
  const bmax = Math.max(...corners.map((c) => c[1]));
  const i0 = Math.floor(amin / BLOCK) - 1;
  const i1 = Math.ceil(amax / BLOCK) + 1;
  const j0 = Math.floor(bmin / BLOCK) - 1;
  const j1 = Math.ceil(bmax / BLOCK) + 1;
  const screenPx = 1 / k; // one tile pixel, in world pixels

  const quad = (a0, b0, a1, b1) => {
    g.beginPath();
    g.moveTo(...toWorld(a0, b0));
    g.lineTo(...toWorld(a1, b0));
    g.lineTo(...toWorld(a1, b1));
    g.lineTo(...toWorld(a0, b1));
    g.closePath();
    g.fill();
  };

  if (z >= 12) {
    // the odd park, and at close range the built-up blocks
    const inset = 6;
    for (let i = i0; i < i1; i++) {
      for (let j = j0; j < j1; j++) {
        const park = isPark(i, j);
        if (park) g.fillStyle = COLORS.park;
        else if (z >= 15) g.fillStyle = COLORS.block;
        else continue;
        quad(i * BLOCK + inset, j * BLOCK + inset, (i + 1) * BLOCK - inset, (j + 1) * BLOCK - inset);
      }
    }
  } else if (z >= 9) {
    // only the large parks show from far away
    const big = BLOCK * 8;
    for (let i = Math.floor(amin / big) - 1; i <= Math.ceil(amax / big); i++) {
      for (let j = Math.floor(bmin / big) - 1; j <= Math.ceil(bmax / big); j++) {
        if (hash(i * 7, j * 13) < 0.12) {
          g.fillStyle = COLORS.park;
          quad(i * big + BLOCK, j * big + BLOCK, i * big + 3 * BLOCK, j * big + 2 * BLOCK);
        }
      }
    }
  }

  // Streets: every grid line is a street; a few are busier roads.
  const line = (a0, b0, a1, b1) => {
    g.moveTo(...toWorld(a0, b0));
    g.lineTo(...toWorld(a1, b1));
  };
  const streets = (rank, width, color) => {
    g.strokeStyle = color;
    g.lineWidth = width;
    g.beginPath();
    for (let i = i0; i <= i1; i++) if (roadRank(i, 0) === rank) line(i * BLOCK, bmin - BLOCK, i * BLOCK, bmax + BLOCK);
    for (let j = j0; j <= j1; j++) if (roadRank(j, 1) === rank) line(amin - BLOCK, j * BLOCK, amax + BLOCK, j * BLOCK);
    g.stroke();
  };
  const scale = 2 ** (z - 13); // road widths grow with the zoom, in screen pixels
  const px = (n) => n * screenPx;
  g.lineCap = 'butt';
  if (z >= 13) {
    const w = Math.min(Math.max(0.9 * scale, 1), 14);
    if (z >= 14) streets(1, px(w + 1.5), COLORS.casing);
    streets(1, px(w), COLORS.street);
  }
  if (z >= 11) {
    const w = Math.min(Math.max(1.6 * scale, 1.2), 20);
    streets(2, px(w + 1.5), COLORS.casing);
    streets(2, px(w), COLORS.street);
  }
  if (z >= 8) {
    const w = Math.min(Math.max(2.4 * scale, 1.5), 26);
    streets(3, px(w + 2), COLORS.majorCasing);
    streets(3, px(w), COLORS.major);
  }
  if (z >= 7) {
    // the highway along the bay
    const w = Math.min(Math.max(3.2 * scale, 2), 32);
    const path = () => {
      g.beginPath();
      const step = Math.max(screenPx * 8, 6);
      for (let sx = x0 - 2 * step; sx <= x0 + span + 2 * step; sx += step) {
        const sy = highwayY(sx);
        if (sx === x0 - 2 * step) g.moveTo(sx, sy);
        else g.lineTo(sx, sy);
      }
    };
    path();
    g.strokeStyle = COLORS.highwayCasing;
    g.lineWidth = px(w + 2);
    g.stroke();
    g.strokeStyle = COLORS.highway;
    g.lineWidth = px(w);
    g.stroke();
  }

  // the bay
  const step = Math.max(screenPx * 6, 4);
  const top = y0 - 2;
  const bottom = y0 + span + 2;
  let any = false;
  g.beginPath();
  g.moveTo(x0 - step, top);
  for (let sx = x0 - step; sx <= x0 + span + step; sx += step) {
    const sy = Math.min(Math.max(shoreY(sx), top), bottom);
    if (sy > top) any = true;
    g.lineTo(sx, sy);
  }
  g.lineTo(x0 + span + step, top);
  g.closePath();
  if (any) {
    g.fillStyle = COLORS.water;
    g.fill();
    g.strokeStyle = COLORS.shore;
    g.lineWidth = 2 * screenPx;
    g.beginPath();
    for (let sx = x0 - step; sx <= x0 + span + step; sx += step) {
      const sy = shoreY(sx);
      if (sx === x0 - step) g.moveTo(sx, sy);
      else g.lineTo(sx, sy);
    }
    g.stroke();
  }
}
