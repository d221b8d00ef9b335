// web-page.mjs <scenario> <server URL> <test folder> <output folder>
// Drives the server's web page in headless Chromium as a person would: follows the links and
// buttons by their accessible names, presses keys and watches the <video>. The test folder
// lies below one of the server's roots and holds "Sub 1", "sub 2", "sub 10", long.mp4 (32.5 s),
// broken.mp4 (not an MP4), "episode 2.mp4", "Episode 10.mp4" and a copy of a short file named
// like markup. Exits 0 when the scenario held, and no console error, page error or dialog
// occurred; otherwise prints what failed and exits 1. Every wait is bounded.
//
// Scenarios: browse, names, play (through the browser's own HLS where it has one, as recent
// Chromium does, else hls.js), play_hlsjs (the browser's own HLS hidden, so the page must
// take hls.js), layouts.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { finish, launchChromium } from './browser.mjs';

const [scenario, server, folder, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: web-page.mjs <scenario> <server URL> <test folder> <output folder>');
  process.exit(2);
}
const HOSTILE = '<img src=x onerror=alert(1)>.mp4';
const CANNOT_PLAY = 'This file cannot be played';
const parts = folder.split('/').filter(Boolean);
const folderName = parts[parts.length - 1];
const hashOf = (path) => `#${path.split('/').map(encodeURIComponent).join('/')}`;
const pageUrl = (path) => `${server}/web/${path === undefined ? '' : hashOf(path)}`;

class Failure extends Error {}
function check(condition, message) {
  if (!condition) throw new Failure(message);
  console.log(`ok: ${message}`);
}

const problems = [];
function watch(page) {
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.type()} "${dialog.message()}"`);
    dialog.dismiss().catch(() => {});
  });
}

// Polls fn(arg) in the page until it returns true. (Playwright's waitForFunction evaluates a
// string, which the page's Content-Security-Policy rightly forbids.)
async function until(page, fn, arg, timeout, what) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > deadline) throw new Failure(`gave up after ${timeout / 1000} s waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The entries of the folder on show, once its listing has arrived.
async function listed(page, currentCrumb) {
  await until(page, (name) => {
    const here = document.querySelector('#breadcrumb [aria-current="page"]');
    const list = document.getElementById('entries');
    return here && here.textContent === name && !list.hasAttribute('aria-busy');
  }, currentCrumb, 10000, `the listing of "${currentCrumb}" is shown`);
  return page.$$eval('#entries .entry', (items) => items.map((li) => ({
    kind: li.classList.contains('folder') ? 'folder' : 'file',
    name: li.querySelector('.entry-target').textContent,
  })));
}

const video = (page) => page.evaluate(() => {
  const v = document.querySelector('video');
  return { time: v.currentTime, duration: v.duration, paused: v.paused, src: v.currentSrc,
           hlsjs: typeof window.Hls === 'function' };
});
const playedPast = (page, seconds, timeout) => until(page,
  (t) => document.querySelector('video').currentTime > t, seconds, timeout, `the video played past ${seconds} s`);
const entry = (page, kind, name) => page.getByRole(kind, { name, exact: true });
const rowOf = (page, name) => page.locator('#entries li', { has: entry(page, 'button', name) });

async function browse(page) {
  await page.goto(pageUrl());
  const roots = await listed(page, 'All folders');
  check(JSON.stringify(roots) === JSON.stringify([{ kind: 'folder', name: '/home' }, { kind: 'folder', name: '/media' }]),
        `the roots are /home and /media: ${JSON.stringify(roots)}`);

  // Down from the roots, one link per folder of the test folder's path.
  let at = '';
  for (const [i, part] of parts.entries()) {
    const name = i === 0 ? `/${part}` : part;
    await entry(page, 'link', name).click();
    at += `/${part}`;
    await listed(page, name);
  }
  const entries = await listed(page, folderName);
  const names = entries.map((e) => e.name);
  const expected = ['Sub 1', 'sub 2', 'sub 10', HOSTILE, 'broken.mp4', 'episode 2.mp4', 'Episode 10.mp4', 'long.mp4'];
  check(JSON.stringify(names) === JSON.stringify(expected),
        `folders first, then files, each in natural order without case: ${JSON.stringify(names)}`);
  check(entries.slice(0, 3).every((e) => e.kind === 'folder') && entries.slice(3).every((e) => e.kind === 'file'),
        'the folders are links and come before the files');
  check(await page.evaluate(() => location.hash) === hashOf(folder), `the URL names the folder: ${hashOf(folder)}`);
  for (const name of ['Sub 1', 'sub 2', 'sub 10']) {
    check(await entry(page, 'link', name).count() === 1, `a link named "${name}"`);
  }
  for (const name of expected.slice(3)) {
    check(await entry(page, 'button', name).count() === 1, `a button named "${name}"`);
  }

  // Tab walks the list in order.
  await entry(page, 'link', 'Sub 1').focus();
  for (const name of expected) {
    const focused = await page.evaluate(() => document.activeElement.textContent);
    check(focused === name, `Tab reaches "${name}"`);
    await page.keyboard.press('Tab');
  }

  await entry(page, 'link', 'sub 10').click();
  const inner = await listed(page, 'sub 10');
  check(inner.length === 0, `into "sub 10", which is empty: ${JSON.stringify(inner)}`);
  check(await page.getByText('This folder holds no folders and no MP4 files.').isVisible(), 'an empty folder says so');
  await page.goBack();
  check((await listed(page, folderName)).length === expected.length, 'the back button returns to the test folder');
  await page.goForward();
  await listed(page, 'sub 10');
  check(true, 'forward goes into "sub 10" again');
  await page.locator('#breadcrumb').getByRole('link', { name: folderName, exact: true }).click();
  check((await listed(page, folderName)).length === expected.length, 'the breadcrumb returns to the test folder');
  await page.reload();
  check((await listed(page, folderName)).length === expected.length, 'a reload shows the same folder');
  await page.locator('#breadcrumb').getByRole('link', { name: 'All folders', exact: true }).click();
  check((await listed(page, 'All folders')).length === 2, 'the breadcrumb returns to the roots');
}

async function names(page) {
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  const button = entry(page, 'button', HOSTILE);
  check(await button.count() === 1 && await button.isVisible(), 'the markup-like name is a button named by its text');
  check(await page.evaluate(() => document.querySelector('img[src="x"], [onerror]') === null),
        'no element was made from the name');
  await button.click();
  await playedPast(page, 0.3, 20000);
  check(await page.locator('#now-playing').textContent() === HOSTILE, 'the file plays under its literal name');
}

async function play(page, hlsjs) {
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  check(await page.locator('video').count() === 1, 'the page has one <video>');

  await entry(page, 'button', 'broken.mp4').click();
  await rowOf(page, 'broken.mp4').getByText(CANNOT_PLAY).waitFor({ timeout: 10000 });
  check(true, `broken.mp4 says "${CANNOT_PLAY}"`);
  check(await page.locator('#player').isHidden(), 'the player stays closed');

  await entry(page, 'button', 'long.mp4').click();
  await playedPast(page, 10.5, 40000);
  let state = await video(page);
  const native = await page.evaluate(() => document.querySelector('video').canPlayType('application/vnd.apple.mpegurl') !== '');
  check(!(hlsjs && native), 'hls.js is the only way here');
  check(state.hlsjs === !native && state.src.startsWith('blob:') === !native,
        `long.mp4 played past the 10 s segment boundary through ${native ? 'the browser\'s HLS' : 'hls.js'} (${state.src.slice(0, 40)})`);
  check(await rowOf(page, 'broken.mp4').getByText(CANNOT_PLAY).count() === 1, 'the note stays beside broken.mp4');

  // Keyboard, with the focus on the video where the page put it.
  check(await page.evaluate(() => document.activeElement === document.querySelector('video')), 'the video has the focus');
  await page.keyboard.press(' ');
  check((await video(page)).paused, 'Space pauses');
  await page.keyboard.press(' ');
  check(!(await video(page)).paused, 'Space plays again');
  const before = (await video(page)).time;
  await page.keyboard.press('ArrowRight');
  state = await video(page);
  check(state.time > before + 8, `→ jumps ahead 10 s (${before.toFixed(1)} → ${state.time.toFixed(1)})`);
  await page.keyboard.press('ArrowLeft');
  check((await video(page)).time < state.time - 8, '← jumps back 10 s');
  await page.keyboard.press('f');
  await until(page, () => document.fullscreenElement === document.querySelector('video'), null, 5000, 'the video is full screen');
  await page.keyboard.press('f');
  await until(page, () => document.fullscreenElement === null, null, 5000, 'the page leaves full screen');
  check(true, 'F enters and leaves full screen');
  await page.evaluate(() => document.querySelector('video').focus());

  // A seek to the middle plays on.
  const middle = state.duration / 2;
  await page.evaluate((t) => { document.querySelector('video').currentTime = t; }, middle);
  await playedPast(page, middle + 1.5, 30000);
  check(true, `a seek to the middle (${middle.toFixed(1)} s) plays on`);
  mkdirSync(outDir, { recursive: true });
  const shot = join(outDir, `web-page-playing${hlsjs ? '-hlsjs' : ''}.png`);
  await page.screenshot({ path: shot });
  console.log(`screenshot: ${shot}`);

  // Escape closes the player and keeps the place; opening the file again offers it.
  await page.keyboard.press('Escape');
  check(await page.locator('#player').isHidden(), 'Escape closes the player');
  const saved = Number(await page.evaluate((p) => localStorage.getItem(`zov.position:${p}`), `${folder}/long.mp4`));
  check(saved > middle, `the position is kept (${saved} s)`);
  await page.reload();
  await listed(page, folderName);
  await entry(page, 'button', 'long.mp4').click();
  const label = `Resume from 0:${String(Math.floor(saved)).padStart(2, '0')}`;
  const resume = page.getByRole('button', { name: label, exact: true });
  await resume.waitFor({ timeout: 10000 });
  check(true, `reopening offers "${label}"`);
  await resume.click();
  await playedPast(page, saved + 0.5, 30000);
  check((await video(page)).time < saved + 10, 'playback resumes there');

  // Past 90 %: the file is marked as seen.
  await page.evaluate(() => { const v = document.querySelector('video'); v.currentTime = v.duration - 2; });
  await rowOf(page, 'long.mp4').getByText('Seen').waitFor({ timeout: 20000 });
  check(true, 'watched to the end, long.mp4 is marked as seen');
}

async function layouts(page) {
  const noSideScroll = () => page.evaluate(() =>
    document.documentElement.scrollWidth <= document.documentElement.clientWidth);
  const smallTargets = () => page.$$eval('#entries .entry-target, #breadcrumb a, #offer button',
    (all) => all.filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().height < 44)
                .map((e) => `${e.textContent || e.tagName} ${e.getBoundingClientRect().height}px`));

  // A 360-pixel phone.
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  check(await noSideScroll(), 'no horizontal scroll at 360 px');
  check((await smallTargets()).length === 0, `touch targets of at least 44 px: ${await smallTargets()}`);
  await entry(page, 'button', 'long.mp4').click();
  await playedPast(page, 0.5, 20000);
  check(await noSideScroll(), 'no horizontal scroll at 360 px while playing');

  // Laptop and TV: the type grows, the focus ring is heavy.
  const entrySize = () => page.$eval('#entries .entry-name', (e) => parseFloat(getComputedStyle(e).fontSize));
  await page.setViewportSize({ width: 1280, height: 800 });
  const laptop = await entrySize();
  check(await noSideScroll(), 'no horizontal scroll at 1280 px');
  await page.setViewportSize({ width: 1920, height: 1080 });
  const tv = await entrySize();
  check(tv >= laptop * 1.4, `larger type on a 1920 px TV (${laptop} px → ${tv} px)`);
  await entry(page, 'link', 'sub 2').focus();
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { width: parseFloat(style.outlineWidth), style: style.outlineStyle, name: document.activeElement.textContent };
  });
  check(ring.name === 'sub 10' && ring.style !== 'none' && ring.width >= 4, `a visible focus ring on the TV (${JSON.stringify(ring)})`);

  // Dark mode follows the system.
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: 'light' });
  const light = await background();
  await page.emulateMedia({ colorScheme: 'dark' });
  const dark = await background();
  const brightness = (rgb) => rgb.match(/\d+/g).slice(0, 3).map(Number).reduce((a, b) => a + b, 0);
  check(brightness(dark) < 150 && brightness(light) > 600, `light ${light}, dark ${dark}`);
}

const scenarios = {
  browse,
  names,
  play: (page) => play(page, false),
  'play_hlsjs': (page) => play(page, true),
  layouts,
};
if (!scenarios[scenario]) {
  console.error(`unknown scenario ${scenario}`);
  process.exit(2);
}

const browser = await launchChromium({ viewport: { width: 1280, height: 720 } });
const { context } = browser;
let failure = null;
try {
  if (scenario === 'play_hlsjs') {
    // A browser without built-in HLS, as most are: the page must fetch hls.js and use it.
    await context.addInitScript(() => {
      const canPlayType = HTMLMediaElement.prototype.canPlayType;
      HTMLMediaElement.prototype.canPlayType = function (type) {
        return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type);
      };
    });
  }
  const page = context.pages()[0] ?? await context.newPage();
  watch(page);
  await scenarios[scenario](page);
  check(problems.length === 0, `no console error, page error or dialog${problems.length ? `: ${problems.join('; ')}` : ''}`);
} catch (e) {
  failure = e instanceof Failure ? `FAILED: ${e.message}` : `FAILED: ${e.stack || e}`;
  if (problems.length) failure += `\nalso: ${problems.join('; ')}`;
}
await finish(browser, failure, `${scenario}: passed`);
