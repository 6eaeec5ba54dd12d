// Real pointer input through the X server (xdotool), for what WebDriver's synthesized events
// cannot show: clicks that queue up in the window as a user's do.
import { execFileSync } from 'node:child_process';
import { wait } from './session.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// The program's window, found by its title.
export function programWindow() {
  const ids = xdotool('search', '--sync', '--name', '^Veltrane$').split(/\s+/).filter(Boolean);
  if (ids.length === 0) throw new Error('no window named Veltrane');
  return ids.at(-1);
}

// Where the page's point (0, 0) lies on the screen: one real click on an element that does
// nothing when clicked, answered by the page's own record of where it landed.
export async function pageOrigin(driver, window, inert) {
  await driver.executeScript(`window.__vtLanded = null;
    document.addEventListener('mousedown', (e) => { window.__vtLanded = [e.clientX, e.clientY]; }, { capture: true, once: true });`);
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', window).split('\n').map((l) => l.split('=')),
  );
  const [x, y] = await middle(driver, inert);
  const sx = Number(geometry.X) + Math.round(x), sy = Number(geometry.Y) + Math.round(y);
  xdotool('mousemove', '--sync', sx, sy);
  xdotool('click', 1);
  const landed = await driver.wait(() => driver.executeScript('return window.__vtLanded'), wait, 'the real click did not reach the page');
  return { x: sx - landed[0], y: sy - landed[1] };
}

const middle = (driver, element) =>
  driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];', element);

// A real click in the middle of the element's first client box.
export async function realClick(driver, origin, element) {
  const r = await middle(driver, element);
  xdotool('mousemove', '--sync', Math.round(origin.x + r[0]), Math.round(origin.y + r[1]));
  xdotool('click', 1);
}

// The pointer moved onto the middle of the element, and left there without a click.
export async function realRest(driver, origin, element) {
  const r = await middle(driver, element);
  xdotool('mousemove', '--sync', Math.round(origin.x + r[0]), Math.round(origin.y + r[1]));
}

// Real clicks at screen points, `gapMs` apart, without waiting for the page in between.
export function realClicksAt(points, gapMs) {
  const args = [];
  for (const [x, y] of points) args.push('mousemove', x, y, 'click', 1, 'sleep', gapMs / 1000);
  xdotool(...args);
}

// The screen point of an element's middle, for realClicksAt.
export async function screenPoint(driver, origin, element) {
  const r = await middle(driver, element);
  return [Math.round(origin.x + r[0]), Math.round(origin.y + r[1])];
}

// Waits until the window has handled every click sent before: one more real click, on an
// element that does nothing when clicked, is handled after them (the window takes pointer
// events in order; a key press may overtake them). Gives the page's clock at that moment.
export async function realClicksHandled(driver, origin, inert, ms = wait) {
  await driver.executeScript(`window.__vtHandled = null;
    document.addEventListener('mousedown', (e) => { if (arguments[0].contains(e.target)) window.__vtHandled = performance.now(); }, { capture: true });`, inert);
  realClicksAt([await screenPoint(driver, origin, inert)], 0);
  return driver.wait(() => driver.executeScript('return window.__vtHandled'), ms, 'the window did not take the real clicks');
}
