// The keyboard reaches what a finger reaches. Views the snapshot marks as
// covered are made inert where they are drawn (views.js); this module keeps
// the focus on something reachable: a new screen's heading after every
// screen or step change, what opened an overlay or a panel once it goes
// (else the screen's heading), never a covered control. Escape cancels the
// alert (its cancel action, as the snapshot names it) or closes the open
// menu, and does nothing else.

import { el } from './dom.js';

const FOCUSABLE = 'button, input, [tabindex]:not([tabindex="-1"])';

function humanizeClass(name) {
  return String(name ?? '')
    .replace(/ViewController$/, '')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .trim();
}

// The controllers shown in front, outermost first.
function frontChain(snap) {
  const chain = [];
  for (let c = snap.front; c; c = c.child) chain.push(c);
  return chain;
}

// What the screen is called: its step, else the innermost title, else its class.
export function screenName(snap) {
  const chain = frontChain(snap);
  if (!chain.length) return 'Lardera';
  const steps = chain.find((c) => c.steps)?.steps;
  if (steps && steps.titles?.[steps.current] != null) {
    return `Step ${steps.current + 1} of ${steps.titles.length}: ${steps.titles[steps.current]}`;
  }
  for (let i = chain.length - 1; i >= 0; i--) if (chain[i].title) return chain[i].title;
  return humanizeClass(chain[chain.length - 1].class) || 'Lardera';
}

// Changes when another screen or step comes to the front.
export function screenKey(snap) {
  return frontChain(snap)
    .map((c) => `${c.class}${c.steps ? `#${c.steps.current}` : ''}`)
    .join('>');
}

const reachable = (e) => !!e && e.isConnected && !e.closest('[inert]') && !e.closest('.is-hidden, .is-clear');

export class FocusKeeper {
  constructor(screen, frontLayer, ctx) {
    this.screen = screen;
    this.ctx = ctx;
    // A quiet heading that names the screen in front; focus lands on it after each change.
    this.heading = el('h2', 'visually-hidden screen-heading');
    this.heading.tabIndex = -1;
    frontLayer.insertBefore(this.heading, frontLayer.firstChild);
    this.key = null;
    this.pendingHeading = false;
    this.opener = null; // what the person used last before something covered it
    this.focusedBefore = null;
    this.onHeading = false;
    this.reachableBefore = new Set();
    this.snap = null;
    // What a finger or the mouse pressed last: a press does not always
    // focus what it lands on (the map takes its pointer presses itself).
    this.pressed = null;
    screen.addEventListener('pointerdown', (e) => {
      this.pressed = e.target instanceof Element ? e.target.closest(FOCUSABLE) : null;
    }, true);
    document.addEventListener('keydown', (e) => this.key_(e));
  }

  focusables() {
    return [...this.screen.querySelectorAll(FOCUSABLE)].filter(reachable);
  }

  // Before the renderer draws: what the person is on, before a new alert or overlay takes the focus.
  beforeRender() {
    const active = document.activeElement;
    this.onHeading = active === this.heading;
    this.focusedBefore = active && active !== document.body && !this.onHeading && this.screen.contains(active) ? active : null;
  }

  // After the renderer drew `snap`; `modal` is 'alert', 'system' or null.
  afterRender(snap, modal) {
    const menuClosed = !!this.snap?.sideMenu?.open && !snap.sideMenu?.open;
    this.snap = snap;
    const name = screenName(snap);
    if (this.heading.textContent !== name) this.heading.textContent = name;
    const key = screenKey(snap);
    const changed = this.key !== null && key !== this.key;
    this.key = key;
    const now = this.focusables();
    const nowSet = new Set(now);
    // Something that could be reached is covered now (still drawn, no longer
    // reachable): remember what the person was on, for when the cover goes.
    const covered = [...this.reachableBefore].some((e) => !nowSet.has(e) && e.isConnected);
    if (covered && !this.opener) {
      const pressed = this.reachableBefore.has(this.pressed) && this.pressed.isConnected ? this.pressed : null;
      this.opener = this.focusedBefore ?? pressed;
    }
    const appeared = now.filter((e) => !this.reachableBefore.has(e));
    this.reachableBefore = nowSet;
    if (changed) {
      this.opener = null;
      this.pendingHeading = true;
    }
    if (modal) return; // the alert or the sheet holds the focus until it goes
    // Lost by this drawing: the person was on something in the screen that is gone or covered now.
    const active = document.activeElement;
    const lost = !!this.focusedBefore && (!active || active === document.body || !reachable(active));
    if (this.pendingHeading) {
      this.pendingHeading = false;
      this.focusHeading();
      return;
    }
    // The heading held the focus only while what the person was on lay covered.
    if ((lost || this.onHeading) && reachable(this.opener)) {
      const opener = this.opener;
      this.opener = null;
      opener.focus({ preventScroll: true });
      return;
    }
    if (!lost) {
      // the cover went while the person stayed on something reachable
      if (appeared.length && !covered) this.opener = null;
      return;
    }
    // A panel that came to the front (the code panel's Done) takes the focus:
    // of the buttons that can be reached now, the one drawn frontmost. The
    // front coming back from behind the menu is no panel.
    const panel = menuClosed ? [] : appeared.filter((e) => e.tagName === 'BUTTON' && e.closest('.v') && this.ctx.isFront?.(e));
    const button = panel[panel.length - 1];
    if (button) button.focus({ preventScroll: true });
    else this.focusHeading();
  }

  focusHeading() {
    this.heading.focus({ preventScroll: true });
  }

  key_(e) {
    if (e.key !== 'Escape' || e.defaultPrevented || !this.snap) return;
    const snap = this.snap;
    if (snap.appState && snap.appState !== 'active') return; // the system's sheet is in front
    if (snap.alert) {
      const cancel = snap.alert.cancelAction ?? null;
      if (cancel != null) {
        e.preventDefault();
        this.ctx.send({ type: 'alertAction', title: cancel });
      }
      return;
    }
    if (snap.sideMenu?.open) {
      e.preventDefault();
      this.ctx.send({ type: 'tap', target: 'view' });
    }
  }
}
