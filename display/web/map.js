// The map view: one Leaflet map per MapView, kept for the life of its screen.
// The camera is applied only when the snapshot's camera changes, so the
// person's own panning and zooming stand until the application moves it.

import { drawTile } from './offline-map.js';
import { reduceMotion } from './motion.js';
import { el } from './dom.js';
import { activate } from './views/common.js';

const PIN_SVG =
  '<svg viewBox="0 0 28 40" width="28" height="40" aria-hidden="true" focusable="false">' +
  '<path d="M14 1C6.8 1 1 6.7 1 13.8 1 23.6 14 39 14 39s13-15.4 13-25.2C27 6.7 21.2 1 14 1z" fill="#ea4335" stroke="#a52714" stroke-width="1.5"/>' +
  '<circle cx="14" cy="14" r="4.6" fill="#7d1c12"/></svg>';

const DISCLOSURE_SVG =
  '<svg viewBox="0 0 8 13" width="8" height="13" aria-hidden="true" focusable="false"><path d="M1.2 1 6.5 6.5 1.2 12" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>';

// Pins closer than this (in CSS pixels, more than a pin's width) would cover one
// another: they are drawn as one counted group that spreads apart on a tap.
const OVERLAP_RADIUS = 36;


let OfflineLayer = null;
function offlineLayer(L) {
  if (!OfflineLayer) {
    OfflineLayer = L.GridLayer.extend({
      createTile(coords) {
        const canvas = el('canvas');
        const ratio = Math.min(window.devicePixelRatio || 1, 2);
        canvas.width = canvas.height = 256 * ratio;
        const g = canvas.getContext('2d');
        drawTile(g, coords.x, coords.y, coords.z, 256 * ratio);
        return canvas;
      },
    });
  }
  return new OfflineLayer({ tileSize: 256, keepBuffer: 3, updateWhenZooming: false, className: 'offline-tiles' });
}

export class MapComponent {
  constructor(box, ctx) {
    this.box = box;
    this.ctx = ctx;
    this.map = null;
    this.view = null;
    this.cameraKey = null;
    this.sizeKey = null;
    this.tileKey = undefined;
    this.tiles = null;
    this.markers = []; // by creation order: { title, lat, lng, snippet, leaf, el, attached }
    this.info = null; // { key, leaf }
    this.me = null;
    this.needsResize = false;
  }

  target() {
    const v = this.view;
    return v ? v.id ?? v.action ?? null : null;
  }

  create() {
    const L = globalThis.L;
    if (!L) {
      this.box.classList.add('map-unavailable');
      this.box.textContent = 'Map unavailable';
      return false;
    }
    this.map = L.map(this.box, {
      zoomControl: false,
      attributionControl: false,
      zoomSnap: 0,
      zoomDelta: 1,
      wheelPxPerZoomLevel: 90,
      fadeAnimation: !reduceMotion(),
      zoomAnimation: !reduceMotion(),
      markerZoomAnimation: !reduceMotion(),
      inertia: true,
      keyboard: true,
      minZoom: 2,
      maxZoom: 20,
    });
    const c = this.map.getContainer();
    c.setAttribute('role', 'region');
    c.setAttribute('aria-label', 'Map');
    L.control.zoom({ position: 'bottomright', zoomInTitle: 'Zoom in', zoomOutTitle: 'Zoom out' }).addTo(this.map);
    this.layer = L.markerClusterGroup ? this.clusterLayer(L) : L.layerGroup();
    this.layer.addTo(this.map);
    this.note = el('div', 'offline-note', c, 'Offline map');
    this.map.on('click', (e) => {
      const target = this.target();
      if (target != null) this.ctx.send({ type: 'mapTap', target, lat: e.latlng.lat, lng: e.latlng.lng });
    });
    return true;
  }

  // Overlapping pins as one group with a count; a tap (or Enter) on it
  // spreads its pins apart around it, where each one can be tapped.
  clusterLayer(L) {
    // the group's own pin takes the keyboard, not the marker that carries it
    if (L.MarkerCluster && L.MarkerCluster.prototype.options.keyboard !== false) L.MarkerCluster.mergeOptions({ keyboard: false });
    const group = L.markerClusterGroup({
      maxClusterRadius: OVERLAP_RADIUS,
      showCoverageOnHover: false,
      zoomToBoundsOnClick: false,
      spiderfyOnMaxZoom: false,
      spiderfyDistanceMultiplier: 1.7,
      removeOutsideVisibleBounds: false,
      animate: !reduceMotion(),
      iconCreateFunction: (cluster) => {
        const n = cluster.getChildCount();
        const icon = el('div', 'pin-group');
        icon.setAttribute('role', 'button');
        icon.tabIndex = 0;
        icon.setAttribute('aria-label', `${n} places here, spread them apart`);
        icon.innerHTML = `${PIN_SVG}<span class="pin-count" aria-hidden="true">${n}</span>`;
        icon.addEventListener('keydown', (e) => {
          if (!activate(e)) return;
          e.preventDefault();
          e.stopPropagation();
          cluster.spiderfy();
          // the keyboard goes on to the group's first pin, in the application's order
          const inside = new Set(cluster.getAllChildMarkers());
          setTimeout(() => this.markers.find((m) => inside.has(m.leaf))?.el.focus({ preventScroll: true }), 0);
        });
        return L.divIcon({ html: icon, className: 'pin-anchor', iconSize: [44, 52], iconAnchor: [22, 52] });
      },
    });
    group.on('clusterclick', (e) => e.layer.spiderfy());
    // while its pins are spread, the group's own pin is gone: they stand in its place
    group.on('spiderfied', (e) => e.cluster?.getElement?.()?.classList.add('spread'));
    group.on('unspiderfied', (e) => e.cluster?.getElement?.()?.classList.remove('spread'));
    group.on('spiderfied unspiderfied', () => this.placeInfoWindow());
    // a spread group closes again when the person taps elsewhere or zooms
    return group;
  }

  // `frame`: where the view is drawn (CSS pixels); `points`: its frame in
  // the layout's points.
  update(view, frame, points = frame) {
    this.view = view;
    if (!this.map && !this.create()) return;
    const name = typeof view.accessibilityLabel === 'string' && view.accessibilityLabel ? view.accessibilityLabel : 'Map';
    const c = this.map.getContainer();
    if (c.getAttribute('aria-label') !== name) c.setAttribute('aria-label', name);
    const L = globalThis.L;
    const map = this.map;
    const sizeKey = `${frame[2]}x${frame[3]}`;
    if (sizeKey !== this.sizeKey || this.needsResize) {
      const first = this.sizeKey === null;
      this.sizeKey = sizeKey;
      this.needsResize = false;
      if (!first) map.invalidateSize({ pan: false, animate: false });
    }

    const tileUrl = typeof view.tileUrl === 'string' && view.tileUrl ? view.tileUrl : null;
    if (tileUrl !== this.tileKey) {
      this.tileKey = tileUrl;
      if (this.tiles) map.removeLayer(this.tiles);
      this.tiles = tileUrl
        ? L.tileLayer(tileUrl, { maxZoom: 20, crossOrigin: false, className: 'online-tiles' })
        : offlineLayer(L);
      this.tiles.addTo(map);
      this.note.hidden = !!tileUrl;
    }

    // A map drawn smaller than its points (a narrow phone, one on its side)
    // shows at least what the layout's map shows: the camera's zoom is
    // lowered as far as the map is smaller, in its narrower direction.
    const fit = Math.min(1, frame[2] / (points[2] || frame[2] || 1), frame[3] / (points[3] || frame[3] || 1));
    const zoomBy = fit > 0 && fit < 1 ? Math.log2(fit) : 0;
    const cam = view.camera;
    if (cam) {
      const key = `${cam.lat},${cam.lng},${cam.zoom}@${zoomBy.toFixed(3)}`;
      if (key !== this.cameraKey) {
        this.cameraKey = key;
        map.setView([cam.lat, cam.lng], cam.zoom + zoomBy, { animate: false });
      }
    } else if (this.cameraKey === null) {
      this.cameraKey = '';
      map.setView([0, 0], 2, { animate: false });
    }

    if (this.regroup) {
      this.regroup = false;
      this.layer.unspiderfy?.();
    }
    this.syncMarkers(L, view.markers ?? []);
    this.syncInfoWindow(L, view);
    this.syncMyLocation(L, view);
  }

  syncMarkers(L, list) {
    // pins that join the map go in together: the group places them in one pass
    const joining = [];
    while (this.markers.length > list.length) {
      const m = this.markers.pop();
      this.layer.removeLayer(m.leaf);
    }
    list.forEach((want, i) => {
      let m = this.markers[i];
      if (!m) {
        const pin = el('div', 'pin');
        pin.setAttribute('role', 'button');
        pin.tabIndex = 0;
        pin.innerHTML = PIN_SVG;
        const leaf = L.marker([want.lat, want.lng], {
          icon: L.divIcon({ html: pin, className: 'pin-anchor', iconSize: [44, 48], iconAnchor: [22, 48] }),
          keyboard: false,
          riseOnHover: true,
        });
        m = { leaf, el: pin, attached: false, title: null, lat: want.lat, lng: want.lng };
        const tapMarker = () => {
          const target = this.target();
          if (target != null) this.ctx.send({ type: 'markerTap', target, marker: m.title });
        };
        leaf.on('click', tapMarker);
        pin.addEventListener('keydown', (e) => {
          if (activate(e)) {
            e.preventDefault();
            e.stopPropagation();
            tapMarker();
          }
        });
        // a pin the keyboard reaches outside the part of the map in view brings itself into view
        pin.addEventListener('focus', () => this.showPin(m));
        this.markers[i] = m;
      }
      if (m.title !== want.title) {
        m.title = want.title;
        m.el.setAttribute('aria-label', want.title ?? 'Marker');
      }
      if (m.lat !== want.lat || m.lng !== want.lng) {
        m.lat = want.lat;
        m.lng = want.lng;
        m.leaf.setLatLng([want.lat, want.lng]);
      }
      m.el.classList.toggle('pop', !!want.appearAnimated);
      const attached = want.attached !== false;
      if (attached !== m.attached) {
        m.attached = attached;
        if (attached) joining.push(m.leaf);
        else this.layer.removeLayer(m.leaf);
      }
    });
    if (joining.length > 1 && this.layer.addLayers) this.layer.addLayers(joining);
    else for (const leaf of joining) this.layer.addLayer(leaf);
  }

  showPin(m) {
    const c = this.map?.getContainer();
    if (!c || !m.el.isConnected) return;
    // focus scrolls the map's box to show the pin; the map moves instead
    c.scrollTop = 0;
    c.scrollLeft = 0;
    const box = c.getBoundingClientRect();
    const pin = m.el.getBoundingClientRect();
    if (pin.left >= box.left && pin.right <= box.right && pin.top >= box.top && pin.bottom <= box.bottom) return;
    this.map.panInside(m.leaf.getLatLng(), { paddingTopLeft: [30, 60], paddingBottomRight: [30, 12], animate: false });
  }

  syncInfoWindow(L, view) {
    const title = view.selectedMarker ?? null;
    const want = title == null ? null : (view.markers ?? []).find((m) => m.title === title && m.attached !== false);
    const key = want ? JSON.stringify([want.title, want.snippet, want.lat, want.lng]) : null;
    if (key === (this.info?.key ?? null)) return;
    this.info?.leaf.remove();
    this.info = null;
    if (!want) return;
    const box = el('div', 'info-window');
    box.setAttribute('role', 'button');
    box.tabIndex = 0;
    const lines = want.snippet ? String(want.snippet).split('\n') : [];
    el('div', 'info-title', box, want.title ?? '');
    // as on the phone, the window shows that it leads somewhere
    el('span', 'info-disclosure', box).innerHTML = DISCLOSURE_SVG;
    for (const line of lines) {
      el('div', 'info-line', box, line);
    }
    const leaf = L.marker(this.infoWindowPlace(want), {
      icon: L.divIcon({ html: box, className: 'info-anchor', iconSize: null }),
      keyboard: false,
      zIndexOffset: 10000000, // above a spread group's pins, which the group lifts to 1000000
    });
    const tapWindow = () => {
      const target = this.target();
      if (target != null) this.ctx.send({ type: 'infoWindowTap', target, marker: want.title });
    };
    leaf.on('click', tapWindow);
    box.addEventListener('keydown', (e) => {
      if (activate(e)) {
        e.preventDefault();
        e.stopPropagation();
        tapWindow();
      }
    });
    leaf.addTo(this.map);
    this.info = { key, leaf, el: box, title: want.title };
    requestAnimationFrame(() => this.fitInfoWindow(box));
  }

  // A window stands over its pin where the pin is drawn: spread out of its
  // group, or at its own position.
  infoWindowPlace(want) {
    const pin = this.markers.find((m) => m.title === want.title && m.attached);
    return pin && this.map.hasLayer(pin.leaf) ? pin.leaf.getLatLng() : globalThis.L.latLng(want.lat, want.lng);
  }

  placeInfoWindow() {
    if (!this.info) return;
    const want = (this.view?.markers ?? []).find((m) => m.title === this.info.title);
    if (want) this.info.leaf.setLatLng(this.infoWindowPlace(want));
  }

  // Like the phone's map, a window that opens near an edge brings itself into view.
  fitInfoWindow(el) {
    const anchor = el.parentElement;
    if (!this.map || !el.isConnected || !anchor) return;
    const container = this.map.getContainer();
    const box = container.getBoundingClientRect();
    const scale = box.width / (container.offsetWidth || box.width || 1) || 1;
    const a = anchor.getBoundingClientRect();
    const x = (a.left - box.left) / scale;
    const y = (a.top - box.top) / scale;
    const w = el.offsetWidth;
    const h = el.offsetHeight + 46 + 10;
    const m = 10;
    let dx = 0;
    if (x - w / 2 < m) dx = x - w / 2 - m;
    else if (x + w / 2 > container.offsetWidth - m) dx = x + w / 2 - (container.offsetWidth - m);
    const dy = y - h < m ? y - h - m : 0;
    if (dx || dy) this.map.panBy([dx, dy], { animate: !reduceMotion(), duration: 0.3 });
  }

  syncMyLocation(L, view) {
    const pos = view.myLocationEnabled && view.myLocation ? view.myLocation : null;
    if (!pos) {
      this.me?.remove();
      this.me = null;
      return;
    }
    if (!this.me) {
      this.me = L.marker([pos.lat, pos.lng], {
        icon: L.divIcon({ className: 'my-location', iconSize: [22, 22], html: '<span class="my-location-dot"></span>' }),
        interactive: false,
        keyboard: false,
        zIndexOffset: -1000,
      }).addTo(this.map);
      this.me.getElement()?.setAttribute('aria-hidden', 'true');
    } else {
      this.me.setLatLng([pos.lat, pos.lng]);
    }
  }

  destroy() {
    this.map?.remove();
    this.map = null;
  }
}
