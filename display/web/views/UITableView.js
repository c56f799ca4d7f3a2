// A table: its header and rows laid out one under the other in a scrolling
// box; choosing a row sends "selectRow" with its index.

import { el } from '../dom.js';
import { WHITE } from '../color.js';
import { targetOf } from './common.js';

function selectRow(node, row) {
  const target = targetOf(node.view);
  if (target != null) node.ctx.send({ type: 'selectRow', target, row });
}

export const UITableView = {
  handlesTaps: true,
  clips: true,
  // a table scrolls what does not fit: taller text never makes it taller
  scrolls: true,

  build(node) {
    node.el.classList.add('table');
    node.scroll = el('div', 'table-scroll', node.el);
    node.inner = el('div', 'table-content', node.scroll);
    node.rowNodes = new Map();
    node.headerNode = null;
  },

  sync(node, view, tableEnv, frame) {
    const width = frame[2];
    // rows keep the height the table gives them, whatever the table's own height
    const geo = { sx: tableEnv.geo.sx, height: Infinity, grow: 0, text: tableEnv.geo.text };
    const env = { ...tableEnv, geo, key: `${tableEnv.key}|${geo.sx}` };
    let top = 0;
    const inner = node.inner;
    const header = view.header ?? null;
    if (header) {
      if (!node.headerNode || node.headerNode.cls !== header.class) {
        node.headerNode?.destroy();
        node.headerNode = node.spawn('header', header);
        node.headerNode.el.classList.add('table-header');
        inner.insertBefore(node.headerNode.el, inner.firstChild);
      }
      const h = header.frame?.[3] ?? 0;
      node.headerNode.update(header, env, [0, 0, width, h]);
      top = h;
    } else if (node.headerNode) {
      node.headerNode.destroy();
      node.headerNode = null;
    }
    const seen = new Set();
    const order = [];
    for (const row of view.rows ?? []) {
      const key = `r${row.row}`;
      seen.add(key);
      let rowNode = node.rowNodes.get(key);
      if (rowNode && rowNode.cls !== row.class) {
        rowNode.destroy();
        rowNode = null;
      }
      if (!rowNode) {
        rowNode = node.spawn(key, row, { row: { select: (index) => selectRow(node, index) } });
        node.rowNodes.set(key, rowNode);
      }
      const h = row.height ?? row.frame?.[3] ?? 44;
      const rowEnv = row.backgroundColor ? env : node.childEnv(env, { backgroundColor: WHITE });
      rowNode.update(row, rowEnv, [0, top, width, h]);
      top += h;
      order.push(rowNode);
    }
    for (const [key, rowNode] of node.rowNodes) {
      if (!seen.has(key)) {
        rowNode.destroy();
        node.rowNodes.delete(key);
      }
    }
    let ref = node.headerNode ? node.headerNode.el.nextSibling : inner.firstChild;
    for (const rowNode of order) {
      if (rowNode.el !== ref) inner.insertBefore(rowNode.el, ref);
      else ref = ref.nextSibling;
    }
    const hp = `${top}px`;
    if (inner.style.height !== hp) inner.style.height = hp;
    node.rowOrder = order;
    node.rowsHeight = top;
  },

  // rows that grow move the rows under them down
  reflow(node) {
    if (!node.rowOrder) return;
    let offset = 0;
    if (node.headerNode) {
      offset = node.headerNode.reflow();
      node.headerNode.flowTo(0, offset);
    }
    for (const row of node.rowOrder) {
      const grow = row.reflow();
      row.flowTo(offset, grow);
      offset += grow;
    }
    const hp = `${node.rowsHeight + offset}px`;
    if (node.inner.style.height !== hp) node.inner.style.height = hp;
  },

  destroy(node) {
    for (const rowNode of node.rowNodes.values()) rowNode.destroy();
    node.headerNode?.destroy();
  },
};
