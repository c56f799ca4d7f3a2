// Writes the snapshots in fixtures/: the screens as the application lays them
// out, built from a few helpers so that each screen reads as its layout.
//
//   node tests/e2e/make-fixtures.mjs

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const out = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

const BLUE = [0.25882352941176473, 0.6470588235294118, 0.9607843137254902, 1];
const WHITE = [1, 1, 1, 1];
const BLACK = [0, 0, 0, 1];
const GRAY = [0.5, 0.5, 0.5, 1];
const DARK = [0.2, 0.2, 0.2, 1];
const GREEN = [0.18, 0.49, 0.2, 1];
const MENU_BG = [0.13, 0.15, 0.18, 1];

const view = (cls, id, frame, extra = {}, children = []) => ({ id, class: cls, frame, alpha: 1, hidden: false, ...extra, children });
const label = (id, frame, text, extra = {}) => view('UILabel', id, frame, { text, textColor: BLACK, textAlignment: 0, numberOfLines: 1, ...extra });
const image = (id, frame, name, extra = {}) => view('UIImageView', id, frame, { image: name, templateRendering: false, contentMode: 'scaleToFill', ...extra });
const button = (id, frame, title, extra = {}) => view('UIButton', id, frame, { title, image: null, action: id, ...extra });
const barItem = (id, side, extra = {}) => ({ id, class: 'UIBarButtonItem', frame: [0, 0, 44, 44], alpha: 1, hidden: false, title: null, image: null, tintColor: null, side, children: [], ...extra });

const blueBar = (items, titleImage = null) => ({ barTintColor: BLUE, tintColor: WHITE, titleColor: WHITE, titleImage, ...(titleImage ? { titleAccessibilityLabel: 'Lardera' } : {}), items });
const menuButton = () => barItem('menuButton', 'left', { image: 'ic_list_2x', action: 'toggle', accessibilityLabel: 'Menu' });

const cover = (v) => Object.assign(v, { covered: true });

// What the application marks covered: the closed menu under the front, the
// front's content while the menu is open, everything under an alert, what
// lies under a waiting overlay (the screens mark their own panels and tables).
function markCovered(snap) {
  const chain = [];
  for (let c = snap.front; c; c = c.child) chain.push(c);
  if (snap.alert) {
    for (const c of [snap.menu, ...chain]) cover(c.view);
    return snap;
  }
  if (!snap.sideMenu.open) cover(snap.menu.view);
  for (const c of chain) {
    const kids = c.view.children;
    if (snap.sideMenu.open) kids.forEach(cover);
    const hud = kids.findIndex((k) => k.class === 'ProgressHUD');
    if (hud > 0) kids.slice(0, hud).forEach(cover);
  }
  return snap;
}

const snapshot = (version, front, extra = {}) =>
  markCovered({
    version,
    appState: 'active',
    sideMenu: { open: false },
    menu: menu(),
    front,
    alert: null,
    openedURLs: [],
    console: 0,
    ...extra,
  });

function menu() {
  const entries = [
    ['Home', 'ic_home_3x'],
    ['Recent', 'ic_update_3x'],
    ['Rewards', 'ic_card_giftcard_3x'],
    ['Plates Served', 'ic_local_dining_3x'],
    ['Favorites', 'ic_favorite_3x'],
  ];
  const rows = entries.map(([title, icon], i) => ({
    ...view('MenuTableViewCell', null, [0, i * 60, 260, 60], { backgroundColor: MENU_BG }, [
      image('menuCellImage', [20, 18, 24, 24], icon, { templateRendering: true, tintColor: WHITE, contentMode: 'scaleAspectFit' }),
      label('menuCellTitle', [60, 0, 190, 60], title, { textColor: WHITE, fontSize: 17 }),
    ]),
    row: i,
    height: 60,
    selected: i === 0, // the menu leaves the row it opened selected
  }));
  return {
    class: 'MenuViewController',
    title: '',
    navigationBar: null,
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: MENU_BG }, [
      label(null, [20, 28, 220, 36], 'Lardera', { textColor: WHITE, fontSize: 22, bold: true }),
      view('UITableView', 'tableView', [0, 80, 260, 587], { backgroundColor: MENU_BG, header: null, rows }),
    ]),
  };
}

const RESTAURANTS = [
  ['Zola', 37.445605, -122.16048, 'Cool, intimate locale with sidewalk seats, featuring area-sourced French cuisine & a vast wine list'],
  ['Sancho Taqueria', 37.433793, -122.128931, 'Mexican eatery with folkloric art on the walls & patio seating serving a menu of classic Baja fare'],
  ['Darbar Indian Cuisine', 37.445035, -122.165181, 'A go-to for Westvale students looking to sample a multiregional Indian menu in casual quarters'],
  ['Buca di Beppo', 37.443642, -122.16047, 'Chain serving family-style Italian fare in a kitschy setting featuring red-and-white tablecloths'],
];
const SHELTERS = [
  ['Second Harvest Food Bank', 37.499671, -122.244865],
  ['South Palo Alto Food Closet', 37.42651, -122.114911],
  ["St Anthony's Padua Dining Room", 37.472669, -122.20092],
];

function steps(current, child) {
  const titles = ['Select your restaurant', 'Commit to pick up leftover food', 'Find and deliver to shelter'];
  return {
    class: 'MyStepsViewController',
    title: '',
    navigationBar: blueBar([menuButton(), barItem('barItem', 'right', { title: 'Help', tintColor: WHITE, action: 'cancelPressed' })], 'whiteLogo'),
    steps: { titles, current, cancelHidden: true },
    child,
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: WHITE }, [
      view('StepsBar', 'stepsBar', [0, 64, 375, 44], { titles, current, cancelHidden: true }),
    ]),
  };
}

function mapScreen(cls, title, places, zoom, { search = '', editing = false, selected = null, snippet = true } = {}) {
  const markers = places.map(([name, lat, lng, description]) => ({
    title: name,
    snippet: snippet ? `${description}\n3 bags to pick up` : null,
    lat,
    lng,
    attached: !search || name.toLowerCase().includes(search.toLowerCase()),
    appearAnimated: true,
  }));
  return {
    class: cls,
    title,
    navigationBar: null,
    view: view('UIView', null, [0, 108, 375, 559], { backgroundColor: WHITE }, [
      view('MapView', 'mapView', [0, 44, 375, 515], {
        camera: { lat: 37.426464, lng: -122.171904, zoom },
        myLocationEnabled: true,
        myLocation: { lat: 37.4292, lng: -122.1381 },
        selectedMarker: selected,
        markers,
        tileUrl: null,
        accessibilityLabel: cls === 'SheltersViewController' ? 'Shelter map' : 'Restaurant map',
      }),
      view('UISearchBar', 'searchBar', [0, 0, 375, 44], { text: search, editing, placeholder: cls === 'SheltersViewController' ? 'Search shelters' : 'Search restaurants' }),
    ]),
  };
}

function detail(name = 'Zola', hud = null) {
  const children = [
    image('coverImageView', [0, 0, 375, 190], 'zola-wide', { contentMode: 'scaleAspectFill', layer: { borderWidth: 0, borderColor: null, cornerRadius: 0, clipsToBounds: true } }),
    label('restaurantNameLabel', [16, 202, 290, 32], name, { fontSize: 26, bold: true, accessibilityTraits: ['header'] }),
    button('addToFavs', [315, 198, 44, 44], null, { image: 'ic_favorite_3x', templateRendering: true, tintColor: [0.9, 0.22, 0.27, 1], accessibilityLabel: 'Add to favorites' }),
    label('hoursLabel', [16, 238, 343, 22], 'Friday 5:00 – 10:00 PM', { fontSize: 15, textColor: DARK }),
    label('addressLabel', [16, 260, 343, 22], '565 Bryant St, Palo Alto, CA 94301', { fontSize: 15, textColor: DARK }),
    label('numberOfBagsLabel', [16, 292, 343, 24], '3 bags to pick up', { fontSize: 17, bold: true, textColor: GREEN }),
    button('openWebsite', [16, 332, 166, 44], 'Website', { titleColor: BLUE, layer: { borderWidth: 1, borderColor: BLUE, cornerRadius: 8, clipsToBounds: false } }),
    button('makeCall', [193, 332, 166, 44], 'Call', { titleColor: BLUE, layer: { borderWidth: 1, borderColor: BLUE, cornerRadius: 8, clipsToBounds: false } }),
    button('pickUpWasPressed', [16, 392, 343, 50], 'Confirm Pick Up', { titleColor: WHITE, backgroundColor: GREEN, layer: { borderWidth: 0, borderColor: null, cornerRadius: 10, clipsToBounds: true } }),
    button('cancelWasPressed', [16, 454, 343, 44], 'Choose another restaurant', { titleColor: [0.8, 0.2, 0.2, 1] }),
  ];
  if (hud) children.push(view('ProgressHUD', 'hud', [0, 0, 375, 559], { label: hud, animated: true, animationDuration: 0.3 }));
  return {
    class: 'DetailViewController',
    title: '2. Confirm Pickup',
    navigationBar: null,
    view: view('UIView', null, [0, 108, 375, 559], { backgroundColor: WHITE }, children),
  };
}

const REWARDS = [
  ['Scoop', 'Free Single Scoop Cone', 'scoop'],
  ['Cheesecake Factory', 'Free Dessert with Meal', 'cheesecake-factory-logo'],
  ['Zola', '50% off wine pairing', 'zola-logo'],
  ['In-n-Out', 'Free fries', 'in-n-out-logo'],
  ['Tacolicious', 'Free taco', 'tacoliciousicon'],
];

function rewardRow(i, [name, description, logo], active, alpha) {
  return {
    ...view('RewardsActiveTableViewCell', null, [0, i * 80, 375, 80], { alpha }, [
      image('rewardsActiveCellImageView', [14, 10, 60, 60], logo, { contentMode: 'scaleAspectFit', layer: { borderWidth: 1, borderColor: BLACK, cornerRadius: 10, clipsToBounds: true } }),
      label('restaurantNameLabel', [88, 10, 270, 22], name, { fontSize: 17, bold: true }),
      label('rewardLabel', [88, 32, 270, 22], description, { fontSize: 15, textColor: DARK }),
      label('timeLabel', [88, 54, 270, 18], 'Expires: Dec 12', { fontSize: 13, textColor: [1, 0.4, 0.4, 1], hidden: !active }),
    ]),
    row: i,
    height: 80,
    selected: false,
  };
}

function rewards({ redeemed = [], panel = false } = {}) {
  const active = REWARDS.filter((r) => !redeemed.includes(r[0]));
  const done = REWARDS.filter((r) => redeemed.includes(r[0]));
  const dim = panel ? { alpha: 0.8, animationDuration: 0.3 } : {};
  const seg = view('UISegmentedControl', 'ActiveOrRedeemSegControl', [16, 70, 343, 44], { segments: ['Active', 'Redeemed'], selectedIndex: 0, tintColor: BLUE, action: 'segControlSwitch', accessibilityLabel: 'Rewards to show', ...dim });
  const redeemedTable = view('UITableView', 'redeemedTableView', [0, 120, 375, 547], { header: null, rows: done.map((r, i) => rewardRow(i, r, false, 0)), ...dim });
  const activeTable = view('UITableView', 'activeTableView', [0, 120, 375, 547], { header: null, rows: active.map((r, i) => rewardRow(i, r, true, 1)), ...dim });
  const qr = view('UIView', 'QRView', [37, 140, 301, 380], {
    backgroundColor: WHITE,
    layer: { borderWidth: 1, borderColor: [0.8, 0.8, 0.8, 1], cornerRadius: 14, clipsToBounds: true },
    ...(panel ? { animationDuration: 0.3 } : {}),
  }, [
    label(null, [0, 18, 301, 24], 'Show this code to redeem', { textAlignment: 1, fontSize: 15, textColor: DARK }),
    image(null, [55, 50, 190, 190], 'reward-qr', { contentMode: 'scaleAspectFit' }),
    label('QRLabel', [12, 250, 277, 50], panel ? '50% off wine pairing' : '', { textAlignment: 1, fontSize: 20, bold: true, numberOfLines: 2 }),
    button('DonePressed', [76, 312, 150, 44], 'Done', { titleColor: WHITE, backgroundColor: [0.08, 0.4, 0.75, 1], layer: { borderWidth: 0, borderColor: null, cornerRadius: 22, clipsToBounds: true } }),
  ]);
  // the panel in front covers both tables; without it the panel and the redeemed table lie under the active one
  if (panel) [redeemedTable, activeTable].forEach(cover);
  else [qr, redeemedTable].forEach(cover);
  const children = panel ? [seg, redeemedTable, activeTable, qr] : [qr, seg, redeemedTable, activeTable];
  return {
    class: 'RewardsViewController',
    title: 'Rewards',
    navigationBar: blueBar([menuButton()]),
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: WHITE }, children),
  };
}

function favorites() {
  const favs = [
    ['Scoop', 'scoop'],
    ['Cheesecake Factory', 'cheesecake-factory-logo'],
    ['Zola', 'zola-logo'],
    ['In-n-Out', 'in-n-out-logo'],
    ['Tacolicious', 'tacoliciousicon'],
    ['Zola', 'zola-wide'],
  ];
  const header = view('UIView', null, [0, 0, 375, 30], { backgroundColor: [0.667, 0.667, 0.667, 0.3] }, [
    label(null, [0, 0, 375, 30], 'Notifications', { textAlignment: 2, textColor: GRAY }),
  ]);
  const rows = favs.map(([name, img], i) => ({
    ...view('FavoritesTableViewCell', null, [0, 30 + i * 100, 375, 100], {}, [
      image('restaurantImage', [16, 10, 120, 80], img, { contentMode: 'scaleAspectFill', layer: { borderWidth: 1, borderColor: BLACK, cornerRadius: 10, clipsToBounds: true } }),
      label('restaurantNameLabel', [152, 0, 210, 100], name, { fontSize: 18 }),
    ]),
    row: i,
    height: 100,
    selected: i === 2,
  }));
  return {
    class: 'FavoritesViewController',
    title: 'Favorites',
    navigationBar: blueBar([menuButton()]),
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: WHITE }, [
      view('UITableView', 'tableView', [0, 64, 375, 603], { header, rows }),
    ]),
  };
}

function recent() {
  const names = ['Screen Shot 2015-11-29 at 9.23.17 PM', 'Screen Shot 2015-11-29 at 9.25.06 PM', 'Screen Shot 2015-11-29 at 9.24.49 PM'];
  return {
    class: 'RecentViewController',
    title: 'Recent',
    navigationBar: blueBar([menuButton()]),
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: WHITE }, [
      view('UITableView', 'tableView', [0, 64, 375, 603], {
        header: null,
        rows: names.map((n, i) => ({ ...view('RecentTableViewCell', null, [0, i * 180, 375, 180], {}, [image('mapImage', [0, 0, 375, 179], n, { contentMode: 'scaleAspectFill' })]), row: i, height: 180, selected: false })),
      }),
    ]),
  };
}

function plates(index = 0) {
  return {
    class: 'PlatesServedViewController',
    title: 'Plates Served',
    navigationBar: blueBar([menuButton()]),
    view: view('UIView', null, [0, 0, 375, 667], { backgroundColor: WHITE }, [
      view('UISegmentedControl', 'segment', [16, 76, 343, 44], { segments: ['Global', 'Personal'], selectedIndex: index, action: 'indexChanged', accessibilityLabel: 'Plates served by' }),
      image('graphImageView', [0, 130, 375, 300], index === 0 ? 'Global Graph' : 'Personal Graph', { contentMode: 'scaleAspectFit' }),
    ]),
  };
}

const landing = (opts) => mapScreen('LandingViewController', '1. Find a restaurant', RESTAURANTS, 13, opts);
const shelters = (opts) => mapScreen('SheltersViewController', '3. Find a shelter', SHELTERS.map((s) => [...s, '']), 12, { snippet: false, ...opts });

const NAV_URL = 'comgooglemaps-x-callback://?daddr=565+Bryant+St,+Palo+Alto,+CA+94301&x-success=sourceapp://?resume=true&x-source=VavUro';

const all = {
  home: snapshot(10, steps(0, landing({ selected: 'Zola' }))),
  'home-menu': snapshot(11, steps(0, landing()), { sideMenu: { open: true, animationDuration: 0.25 } }),
  'home-search': snapshot(12, steps(0, landing({ search: 'an', editing: true }))),
  detail: snapshot(20, steps(1, detail())),
  'detail-alert': snapshot(21, steps(1, detail()), {
    alert: { title: 'Confirm Pick Up?', message: 'You are commiting to making this pick up', actions: ['Cancel', 'Confirm'], cancelAction: 'Cancel' },
  }),
  'detail-hud': snapshot(22, steps(1, detail('Zola', 'Zola is confirming pickup'))),
  shelters: snapshot(30, steps(2, shelters({ selected: 'South Palo Alto Food Closet' }))),
  'shelters-reward': snapshot(31, steps(2, shelters()), {
    alert: { title: 'Claim Reward', message: 'You have a new reward. Check it out!', actions: ['OK'], cancelAction: 'OK' },
  }),
  rewards: snapshot(40, rewards({ redeemed: ['Zola'], panel: true })),
  'rewards-list': snapshot(41, rewards()),
  favorites: snapshot(50, favorites()),
  recent: snapshot(60, recent()),
  plates: snapshot(70, plates(1)),
  'url-web': snapshot(80, steps(1, detail()), { appState: 'background', openedURLs: ['https://www.zolapaloalto.com'] }),
  'url-call': snapshot(81, steps(1, detail()), { appState: 'background', openedURLs: ['https://www.zolapaloalto.com', 'tel://6505550123'] }),
  'url-navigation': snapshot(82, steps(1, detail('Zola', 'Zola is confirming pickup')), { appState: 'background', openedURLs: [NAV_URL] }),
};

fs.mkdirSync(out, { recursive: true });
for (const [name, snap] of Object.entries(all)) fs.writeFileSync(path.join(out, `${name}.json`), `${JSON.stringify(snap, null, 1)}\n`);
process.stderr.write(`wrote ${Object.keys(all).length} fixtures to ${out}\n`);
