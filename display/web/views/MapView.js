// A map view: the map component kept for the life of the view, brought up
// to date after the screen is drawn (it measures the box it is drawn in).

import { el } from '../dom.js';
import { MapComponent } from '../map.js';

const follow = (node, view) => node.ctx.after.push(() => node.map.update(view, node.drawnFrame(), node.frame));

export const MapView = {
  handlesTaps: true,
  clips: true,

  build(node) {
    node.el.classList.add('mapview');
    node.mapBox = el('div', 'map-box', node.el);
    node.map = new MapComponent(node.mapBox, node.ctx);
    node.ctx.maps.add(node.map);
  },

  draw: (node, view) => follow(node, view),
  // the map is brought up to date even when the view's description is not new
  redraw: (node, view) => follow(node, view),

  destroy(node) {
    node.ctx.maps.delete(node.map);
    node.map.destroy();
  },
};
