// The one table from a view's class (as the snapshot names it) to the module
// that draws it. A class not listed is drawn as a plain view. The page's
// preload lines for these modules are made from the imports below
// (scripts/view-preloads.mjs).
//
// A renderer is an object; every member is optional:
//   tag                   the element it is drawn in ('div' when absent)
//   build(node, view)     makes its content, once, when the node is made
//   draw(node, view, env, prev)   draws what the view describes, when that changed
//   redraw(node, view)    when the description did not change
//   sync(node, view, env, frame)  content other than its children (table rows)
//   reflow(node)          moves that content for taller text
//   need(node, height)    the height its text needs, at least `height`
//   readsAs(view)         the text a table row containing it is named by
//   showsImage(view)      whether it shows a picture
//   control               a control of its own: a view holding one is no button
//   handlesTaps           sends its own events: its action makes it no button
//   clips                 draws nothing outside its box
//   scrolls               scrolls what does not fit instead of growing
//   destroy(node)         lets go of what build took

import { UILabel } from './UILabel.js';
import { UIButton } from './UIButton.js';
import { UIImageView } from './UIImageView.js';
import { UISegmentedControl } from './UISegmentedControl.js';
import { UISearchBar } from './UISearchBar.js';
import { UITableView } from './UITableView.js';
import { MapView } from './MapView.js';
import { ProgressHUD } from './ProgressHUD.js';
import { PlainView } from './PlainView.js';

const RENDERERS = new Map(Object.entries({
  UILabel,
  UIButton,
  UIImageView,
  UISegmentedControl,
  UISearchBar,
  UITableView,
  MapView,
  ProgressHUD,
}));

// The registered view classes that have no renderer of their own, on
// purpose; a registered class on neither list fails the view class tests.
export const PLAIN_VIEWS = [
  'UIView',
  // its container draws the bar from the snapshot's `steps`
  'StepsBar',
  // the navigation bar draws its items
  'UIBarButtonItem',
  // rows: a table's renderer draws each, whatever its class
  'UITableViewCell',
];

export function rendererFor(cls) {
  return RENDERERS.get(cls) ?? PlainView;
}

