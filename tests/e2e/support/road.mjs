// The whole road of one pickup, as a person takes it in the page: from Home
// through Zola, the shelter and the reward to the rewards screen.

// Does something and waits until the page has drawn the application's answer.
export async function act(page, what) {
  const before = await page.evaluate(() => window.__lardera.version);
  await what();
  await page.waitForFunction((v) => window.__lardera.version > v, before, { timeout: 5000 });
}

// Markers of nearby restaurants overlap at this zoom and are drawn as one
// group; a tap spreads it apart. The keyboard reaches every pin, also one
// outside the part of the map in view. A pin that pops in has no size
// until its animation has started, which can take some frames after the
// screen is drawn: the pin, or a group that holds it, is waited for first.
export async function tapMarker(page, title) {
  const pin = page.locator(`.pin[aria-label="${title}"]`);
  await pin.or(page.locator('.pin-group')).first().waitFor({ state: 'visible' });
  if (!(await pin.isVisible())) {
    await page.click('.pin-group');
    await pin.waitFor({ state: 'visible' });
  }
  await pin.focus();
  await page.keyboard.press('Enter');
}

export async function walkPickupRoad(page) {
  await act(page, () => tapMarker(page, 'Zola'));
  await act(page, () => page.click('.info-window'));
  await act(page, () => page.click('button:has-text("Pick Up")'));
  await act(page, () => page.click('.alert-action:has-text("Confirm")'));
  await act(page, () => page.click('.alert-action:has-text("Yes")'));
  // The served build shows the navigation application until the person comes back.
  await page.waitForSelector('.nav-return, .hud');
  if (await page.locator('.nav-return').count()) await act(page, () => page.click('.nav-return'));
  await page.waitForSelector('.hud');
  await act(page, () => page.click('.hud'));
  await act(page, () => tapMarker(page, 'Second Harvest Food Bank'));
  await act(page, () => page.click('.info-window'));
  await act(page, () => page.click('.alert-action:has-text("Confirm")'));
  await act(page, () => page.click('.alert-action:has-text("No")'));
  await act(page, () => page.click('.hud'));
  await act(page, () => page.click('.alert-action:has-text("OK")'));
  return page.evaluate(() => window.__lardera.screen());
}
