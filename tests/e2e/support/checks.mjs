// What a person on a phone needs of every drawn screen, measured in the page:
// controls a finger can hit, texts that are not cut off, no sideways scroll,
// and axe's rules. Each answers a list of problems, empty when all is well.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const axeSource = fs.readFileSync(path.join(here, '..', '..', '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

export async function axe(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource); // past the page's CSP, which forbids inline scripts
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(' | ')}`);
  });
}

// Every control drawn on the screen (and the developer's panel) is at least
// 44 × 44 CSS pixels. The phone's own keyboard keeps the phone's key sizes.
export function smallControls(page) {
  return page.evaluate(() => {
    const controls = document.querySelectorAll('button, a[href], input, select, [role="button"], [role="link"], .seg-item');
    const out = [];
    for (const e of controls) {
      if (e.closest('.keyboard') || e.closest('[hidden]')) continue;
      const box = (e.tagName === 'INPUT' ? e.closest('label') ?? e : e).getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue; // not drawn
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      if (box.width < 43.5 || box.height < 43.5) {
        const name = e.getAttribute('aria-label') || e.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) || e.className;
        out.push(`${name}: ${Math.round(box.width)}×${Math.round(box.height)}`);
      }
    }
    return out;
  });
}

// No text is cut off: not by an ellipsis, a line clamp or the box it sits in.
export function clippedTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const texts = document.querySelectorAll(
      '.screen :is(.label-text, .btn-title, .step-title, .navbar-title-text, .bar-item-title, .seg-item, .alert-title, .alert-message, .alert-action, .hud-label, .info-title, .info-line, .offline-note)',
    );
    for (const e of texts) {
      if (!e.textContent.trim() || e.closest('.is-hidden, [hidden], .is-clear')) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) {
        out.push(`"${e.textContent.trim()}" is cut off (${e.scrollWidth}×${e.scrollHeight} in ${e.clientWidth}×${e.clientHeight})`);
        continue;
      }
      // the box the text is drawn in (a label's frame) holds it
      const box = e.parentElement.getBoundingClientRect();
      if (r.bottom > box.bottom + 1 || r.top < box.top - 1 || r.right > box.right + 1) {
        out.push(`"${e.textContent.trim()}" runs out of its box`);
      }
    }
    return out;
  });
}

// Nothing on the page has been scrolled sideways, by the page or by the focus.
export function scrolledSideways(page) {
  return page.evaluate(() => {
    const out = [];
    if (window.scrollX !== 0) out.push(`the page is scrolled ${window.scrollX}px sideways`);
    for (const e of document.querySelectorAll('*')) {
      // the map pans itself; the step bar scrolls sideways to its current step when its titles do not fit
      if (e.scrollLeft !== 0 && !e.classList.contains('leaflet-container') && !e.classList.contains('stepbar')) {
        out.push(`${e.className || e.tagName} is scrolled ${e.scrollLeft}px sideways`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push(`the page is ${document.documentElement.scrollWidth}px wide`);
    return out;
  });
}

// Texts drawn over one another: the boxes of two different texts intersect.
export function overlappingTexts(page) {
  return page.evaluate(() => {
    const texts = [...document.querySelectorAll('.front-layer :is(.label-text, .btn-title)')].filter((e) => {
      if (!e.textContent.trim() || e.closest('.is-hidden, .is-clear, [inert]')) return false;
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      // only what is in front: a text under another view is not drawn over anything
      const top = document.elementFromPoint(r.left + Math.min(r.width, 8) / 2, r.top + r.height / 2);
      return !!top && (e.contains(top) || top.contains(e));
    });
    const out = [];
    for (let i = 0; i < texts.length; i++) {
      for (let j = i + 1; j < texts.length; j++) {
        const a = texts[i].getBoundingClientRect();
        const b = texts[j].getBoundingClientRect();
        if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) {
          out.push(`"${texts[i].textContent.trim()}" and "${texts[j].textContent.trim()}" overlap`);
        }
      }
    }
    return out;
  });
}

// Every control and overlay shown is in the window, or where the person can
// scroll it into the window (scrolling only what scrolls for a finger, not
// what merely clips), and a shown overlay needs no scrolling at all. Pins
// are the map's: they are reached by panning it.
export function outOfReach(page) {
  return page.evaluate(() => {
    const out = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const inWindow = (r) => r.left >= -1 && r.top >= -1 && r.right <= W + 1 && r.bottom <= H + 1;
    const name = (e) => (e.getAttribute('aria-label') || e.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) || e.className);
    const shown = (e) => {
      if (e.closest('[inert], [hidden], .is-hidden, .is-clear, .keyboard, .leaflet-marker-pane, .visually-hidden, .device-controls')) return false;
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return false;
      const style = getComputedStyle(e);
      return style.visibility !== 'hidden' && style.display !== 'none';
    };
    for (const e of document.querySelectorAll('.hud-box, .alert, .sheet')) {
      if (!shown(e)) continue;
      const r = e.getBoundingClientRect();
      const layer = e.closest('.alert-layer, .system');
      // an alert taller than the window scrolls in its layer; any other overlay is in the window whole
      if (layer && r.height > H - 16) continue;
      if (!inWindow(r)) out.push(`overlay "${name(e)}" lies outside the window (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)})`);
    }
    const controls = document.querySelectorAll('.screen :is(button, a[href], input, [role="button"], .seg-item)');
    for (const e of controls) {
      if (!shown(e)) continue;
      const scrolled = [];
      for (let a = e.parentElement; a; a = a.parentElement) scrolled.push([a, a.scrollTop, a.scrollLeft]);
      const root = document.scrollingElement;
      const page = [root.scrollTop, root.scrollLeft];
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = e.getBoundingClientRect();
      let how = '';
      for (const [a, top, left] of scrolled) {
        if (a.scrollTop === top && a.scrollLeft === left) continue;
        const style = getComputedStyle(a);
        const scrolls = (a.scrollTop !== top ? style.overflowY : style.overflowX);
        if (scrolls !== 'auto' && scrolls !== 'scroll') how = `only by scrolling ${a.className || a.tagName}, which a finger cannot`;
      }
      if (root.scrollTop !== page[0] || root.scrollLeft !== page[1]) how = 'only by scrolling the page, which is the application\'s screen';
      // a finger needs a fingertip of it in the window (the front screen slid aside shows only its edge)
      const seen = [Math.min(r.right, W) - Math.max(r.left, 0), Math.min(r.bottom, H) - Math.max(r.top, 0)];
      if (!how && (seen[0] < Math.min(44, r.width) - 1 || seen[1] < Math.min(44, r.height) - 1)) how = `at ${Math.round(r.left)},${Math.round(r.top)}`;
      for (const [a, top, left] of scrolled) {
        a.scrollTop = top;
        a.scrollLeft = left;
      }
      root.scrollTop = page[0];
      root.scrollLeft = page[1];
      if (how) out.push(`"${name(e)}" cannot be reached: ${how}`);
    }
    return out;
  });
}
