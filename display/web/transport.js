// The page's one way to the application. Two kinds sit behind it: the served
// build's socket and HTTP to the `lardera` process on loopback, and the
// phone build's calls into the application compiled to WebAssembly in this
// very page. Everything above a transport is the same code.
//
// A transport is made with hooks the page gives it:
//   hooks.screen(snapshot)  a newer screen the application produced on its own
//   hooks.lost()            the way to the application went down
//   hooks.back()            ... and came back
//   hooks.denied()          the application refuses this page (served: the token)
// and offers:
//   start()        -> Promise<string>: "" once it is on its way; else one line
//                     saying why the application cannot run in this page
//   send(event)    -> Promise<{status, body} | null>: what the application
//                     answered the event (the protocol's POST /api/events
//                     answer), null when nothing answered
//   screen()       -> Promise<snapshot | null>: the current screen
//   refresh()      asks for the current screen and hands it to hooks.screen
//   console(since) -> Promise<{total, first, dropped, lines: [...]} | null>: the
//                     application's console lines after the first `since` still held
//   link           'socket', 'stream' (event stream and a POST per event),
//                  'module' (in the page) or 'none'
//   assetURL(name) where the page finds the image of that name
//
// The page says which transport it wants with <meta name="lardera-build"
// content="phone">; without it, it is the served page.

import { ServedTransport } from './served-transport.js';

export function buildName(doc = document) {
  return doc.querySelector('meta[name="lardera-build"]')?.getAttribute('content') || 'served';
}

export async function openTransport(hooks, doc = document) {
  if (buildName(doc) === 'phone') {
    const { ModuleTransport } = await import('./module-transport.js');
    return new ModuleTransport(hooks);
  }
  return new ServedTransport(hooks);
}
