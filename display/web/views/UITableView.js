// A table: its header and rows laid out one under the other in a scrolling
// box; choosing a row sends "selectRow" with its index.

import { el } from '../dom.js';
import { WHITE } from '../color.js';
import { targetOf } from './common.js';

function selectRow(node, row) {
  const target = targetOf(node.view);
  if (target != null) node.ctx.send({ type: 'selectRow', target, row });
}

// The rows' nodes: from a change set, the ones drawn before at their places
// (`moves`: the index each had, -1 for a new one; 'kept': every one where it
// was); from a whole snapshot, found by row number.
function rowNodes(node, rows, moves) {
  const before = node.rowOrder ?? [];
  if (moves === 'kept' && rows.length === before.length) return before;
  const spawn = (row) => node.spawn(`r${row.row}`, row, { row: { select: (index) => selectRow(node, index) } });
  let order;
  if (Array.isArray(moves)) {
    order = moves.map((from, i) => (from >= 0 && before[from]?.cls === rows[i].class ? before[from] : spawn(rows[i])));
  } else {
    order = rows.map((row) => {
      const kept = node.rowNodes.get(`r${row.row}`);
      return kept && kept.cls === row.class ? kept : spawn(row);
    });
  }
  const kept = new Set(order);
  for (const rowNode of node.rowNodes.values()) if (!kept.has(rowNode)) rowNode.destroy();
  node.rowNodes = new Map(order.map((rowNode, i) => [`r${rows[i].row}`, rowNode]));
  return order;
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

  sync(node, view, tableEnv, frame, moves) {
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
    const rows = view.rows ?? [];
    const order = rowNodes(node, rows, moves?.rows ?? (moves && 'kept'));
    rows.forEach((row, i) => {
      const h = row.height ?? row.frame?.[3] ?? 44;
      const rowEnv = row.backgroundColor ? env : node.childEnv(env, { backgroundColor: WHITE });
      order[i].update(row, rowEnv, [0, top, width, h]);
      top += h;
    });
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
