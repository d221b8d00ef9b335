// web-page.mjs <scenario> <server URL> <test folder> <output folder>
// Drives the server's web page in headless Chromium as a person would: follows the links and
// buttons by their accessible names, presses keys, taps and clicks, and watches the <video>.
// The test folder lies below one of the server's roots and holds the folders "Formats" (the
// files of the formats scenario's table), "many" (10,000
// empty files "file 1.mp4" to "file 10000.mp4"), "Sub 1" ("Clip 1.mp4" and "Clip 2.mp4",
// short, and "Clip 3.mp4", 32.5 s), "sub 2" (one file with a 200-character name) and "sub 10"
// (empty), and the files long.mp4 (32.5 s), broken.mp4 (not an MP4), "episode 2.mp4",
// "Episode 10.mp4" and a copy of a short file named like markup. The list shows files without
// ".mp4". Exits 0 when the scenario held, and no console error, page error or dialog occurred;
// otherwise prints what failed and exits 1. Every wait is bounded.
//
// Scenarios: browse, names, play (through hls.js, which the page takes wherever the browser
// offers Media Source), play_native (Media Source hidden, as on an iPhone, so the page must
// take the browser's own HLS), close_touch (a 360 px touch screen), close_mouse (1280 px with a mouse),
// remote (1920 px, arrow keys, Enter and Backspace only), big (the folder of 10,000 files),
// layouts, formats (codecs and containers beyond H.264 in .mp4: played with picture and sound,
// upright, or saying what does not play).
import { mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { finish, launchChromium } from './browser.mjs';

const [scenario, server, folder, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: web-page.mjs <scenario> <server URL> <test folder> <output folder>');
  process.exit(2);
}
const HOSTILE = '<img src=x onerror=alert(1)>';
const CANNOT_PLAY = 'This file cannot be played';
const PAINT_LIMIT_MS = 200;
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
const requests = [];  // every URL the page asked for, in order, with what happened before
function watch(page) {
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console error: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.type()} "${dialog.message()}"`);
    dialog.dismiss().catch(() => {});
  });
  page.on('request', (request) => requests.push(request.url()));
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

// The entries of the folder on show (the rows that exist), once its listing has arrived.
async function listed(page, currentCrumb) {
  await until(page, (name) => {
    const here = document.querySelector('#breadcrumb [aria-current="page"]');
    const list = document.getElementById('entries');
    return here && here.textContent === name && !list.hasAttribute('aria-busy');
  }, currentCrumb, 10000, `the listing of "${currentCrumb}" is shown`);
  return page.$$eval('#entries .entry', (items) => items.map((li) => ({
    kind: li.classList.contains('folder') ? 'folder' : 'file',
    name: li.querySelector('.entry-name').textContent,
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
const playerHidden = (page) => page.locator('#player').isHidden();

// The element with the focus: what it is, and whether a person sees where the focus is (a
// ring of at least minRing px, on an element that is on screen and not covered).
async function focusShows(page, what, minRing) {
  const f = await page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const style = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    const nameOf = e.querySelector('.entry-name, .control-label');
    return {
      name: (nameOf || e).textContent.trim() || e.getAttribute('aria-label') || e.id,
      ring: style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth),
      focusVisible: e.matches(':focus-visible'),
      shown: r.bottom > 0 && r.top < innerHeight && r.width > 0 && (hit === e || e.contains(hit)),
    };
  });
  check(f && f.focusVisible && f.ring >= minRing && f.shown,
        `${what}: the focus is visible on "${f && f.name}" (${JSON.stringify(f)})`);
  return f.name;
}

async function browse(page) {
  await page.goto(pageUrl());
  const roots = await listed(page, 'All folders');
  // The shared folders, in the order the server was given them: /home and /media first (a
  // server may share more, as the proxy test's does).
  check(JSON.stringify(roots.slice(0, 2)) === JSON.stringify([{ kind: 'folder', name: '/home' }, { kind: 'folder', name: '/media' }]) &&
        roots.every((root) => root.kind === 'folder'),
        `the roots begin with /home and /media: ${JSON.stringify(roots)}`);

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
  const folders = ['Formats', 'many', 'Sub 1', 'sub 2', 'sub 10'];
  const files = [HOSTILE, 'broken', 'episode 2', 'Episode 10', 'long'];
  const expected = folders.concat(files);
  check(JSON.stringify(names) === JSON.stringify(expected),
        `folders first, then files without ".mp4", each in natural order without case: ${JSON.stringify(names)}`);
  check(entries.slice(0, folders.length).every((e) => e.kind === 'folder') && entries.slice(folders.length).every((e) => e.kind === 'file'),
        'the folders are links and come before the files');
  check(await page.evaluate(() => location.hash) === hashOf(folder), `the URL names the folder: ${hashOf(folder)}`);
  for (const name of folders) {
    check(await entry(page, 'link', name).count() === 1, `a link named "${name}"`);
  }
  for (const name of files) {
    check(await entry(page, 'button', name).count() === 1, `a button named "${name}"`);
  }

  // What a person looks for in the list: duration, size and date of a real file.
  const long = rowOf(page, 'long');
  await long.locator('.detail-duration').waitFor({ timeout: 10000 });
  const shown = await long.evaluate((li) => ({
    text: li.querySelector('.entry-details').textContent,
    duration: li.querySelector('.detail-duration').textContent,
    size: li.querySelector('.detail-size').value,
    sizeText: li.querySelector('.detail-size').textContent,
    date: li.querySelector('.detail-date').dateTime,
    dateText: li.querySelector('.detail-date').textContent,
    title: li.querySelector('.entry-target').title,
  }));
  const file = statSync(`${folder}/long.mp4`);
  const modified = new Date(Math.floor(file.mtimeMs / 1000) * 1000);
  check(shown.duration === '0:33', `long.mp4 (32.5 s) shows its duration: ${JSON.stringify(shown.text)}`);
  check(Number(shown.size) === file.size && shown.sizeText === `${Math.round(file.size / 1000)} kB`,
        `and its size (${file.size} bytes as "${shown.sizeText}")`);
  check(shown.date === modified.toISOString() && shown.dateText.includes(String(modified.getFullYear())),
        `and its date (${shown.date}, "${shown.dateText}")`);
  check(shown.title === 'long.mp4', 'the whole file name is its tooltip');
  const broken = rowOf(page, 'broken');
  await broken.locator('.detail-size').waitFor({ timeout: 10000 });
  check(await broken.locator('.detail-duration').count() === 0 && await broken.locator('.detail-date').count() === 1,
        'a file that is not an MP4 shows its size and date and no duration');

  // Tab walks the list in order.
  await entry(page, 'link', folders[0]).focus();
  for (const name of expected) {
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return (e.querySelector('.entry-name') || e).textContent;
    });
    check(focused === name, `Tab reaches "${name}"`);
    await page.keyboard.press('Tab');
  }

  await entry(page, 'link', 'sub 10').click();
  const inner = await listed(page, 'sub 10');
  check(inner.length === 0, `into "sub 10", which is empty: ${JSON.stringify(inner)}`);
  check(await page.getByText('This folder holds no folders and no files to play.').isVisible(), 'an empty folder says so');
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
  check((await listed(page, 'All folders')).length === roots.length, 'the breadcrumb returns to the roots');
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
  check(await page.title() === `${HOSTILE} · ZovMediaServer`, `the tab names it as text: ${await page.title()}`);
}

async function play(page, native) {
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  check(await page.locator('video').count() === 1, 'the page has one <video>');
  const hlsScript = /\/web\/hls\.min\.[0-9a-f]{12}\.js$/;
  await until(page, () => performance.getEntriesByType('resource').some((r) => /\/web\/hls\.min\./.test(r.name)),
              null, 10000, 'hls.js has been fetched');
  check(requests.some((url) => hlsScript.test(url)), 'hls.js is requested with the page, before the first click');
  await until(page, () => document.title !== 'ZovMediaServer', null, 10000, 'the tab names the server');
  const title = await page.title();

  await entry(page, 'button', 'broken').click();
  await rowOf(page, 'broken').getByText(CANNOT_PLAY).waitFor({ timeout: 10000 });
  check(true, `broken.mp4 says "${CANNOT_PLAY}"`);
  check(await playerHidden(page), 'the player stays closed');

  await entry(page, 'button', 'long').click();
  await playedPast(page, 10.5, 40000);
  let state = await video(page);
  check(state.src.startsWith('blob:') === !native && (native || state.hlsjs),
        `long.mp4 played past the 10 s segment boundary through ${native ? 'the browser\'s HLS' : 'hls.js'} (${state.src.slice(0, 40)})`);
  check(await rowOf(page, 'broken').getByText(CANNOT_PLAY).count() === 1, 'the note stays beside broken.mp4');
  check(await page.title() === 'long · ZovMediaServer', `the tab names the playing file: "${await page.title()}"`);
  const session = await page.evaluate(() => navigator.mediaSession.metadata && navigator.mediaSession.metadata.title);
  check(session === 'long', `so does the system's media session: "${session}"`);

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
  const shot = join(outDir, `web-page-playing${native ? '-native' : ''}.png`);
  await page.screenshot({ path: shot });
  console.log(`screenshot: ${shot}`);

  // Escape closes the player and keeps the place; opening the file again offers it.
  await page.keyboard.press('Escape');
  check(await playerHidden(page), 'Escape closes the player');
  check(await page.title() === title, `the tab's title is the page's again: "${title}"`);
  const saved = Number(await page.evaluate((p) => localStorage.getItem(`zov.position:${p}`), `${folder}/long.mp4`));
  check(saved > middle, `the position is kept (${saved} s)`);
  await page.reload();
  await listed(page, folderName);
  await entry(page, 'button', 'long').click();
  const label = `Resume from 0:${String(Math.floor(saved)).padStart(2, '0')}`;
  const resume = page.getByRole('button', { name: label, exact: true });
  await resume.waitFor({ timeout: 10000 });
  check(true, `reopening offers "${label}"`);
  await page.keyboard.press('Escape');
  check(await playerHidden(page), 'Escape closes the player while it offers to resume');
  await entry(page, 'button', 'long').click();
  await resume.click();
  await playedPast(page, saved + 0.5, 30000);
  check((await video(page)).time < saved + 10, 'playback resumes there');

  // Past 90 %: the file is marked as seen.
  await page.evaluate(() => { const v = document.querySelector('video'); v.currentTime = v.duration - 2; });
  await rowOf(page, 'long').getByText('Seen').waitFor({ timeout: 20000 });
  check(true, 'watched to the end, long.mp4 is marked as seen');
}

// The player's close control, and the keyboard hint, on a touch screen and with a mouse.
async function close(page, touch) {
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  const long = entry(page, 'button', 'long');
  if (touch) await long.tap(); else await long.click();
  await playedPast(page, 0.3, 20000);
  const button = page.getByRole('button', { name: 'Close the player', exact: true });
  const box = await button.boundingBox();
  check(box && box.width >= 44 && box.height >= 44, `a close control of at least 44 px: ${JSON.stringify(box)}`);
  const hint = page.locator('.keys');
  check(await hint.isVisible() === !touch, `the keyboard hint is ${touch ? 'not shown on a touch screen' : 'shown with a mouse'}`);
  if (touch) await button.tap(); else await button.click();
  check(await playerHidden(page), `${touch ? 'a tap' : 'a click'} on it closes the player`);
  check((await video(page)).paused, 'and stops the video');
}

// A TV with a remote: from the roots into "Sub 1" with the arrows and Enter only, the third
// file played, a seek and full screen through the page's own controls, closed; the path
// walked left and right; Backspace up a folder. The focus is visible at each step.
async function remote(page) {
  const RING = 4;
  const press = async (key, what) => {
    await page.keyboard.press(key);
    return focusShows(page, what ?? key, RING);
  };
  await page.goto(pageUrl());
  await listed(page, 'All folders');
  let name = await press('ArrowDown', 'the first arrow enters the list');
  const route = parts.map((part, i) => (i === 0 ? `/${part}` : part)).concat(['Sub 1']);
  for (const target of route) {
    for (let n = 0; name !== target; n += 1) {
      if (n === 500) throw new Failure(`"${target}" not reached with 500 presses of ↓`);
      name = await press('ArrowDown', `↓ towards "${target}"`);
    }
    await page.keyboard.press('Enter');
    await listed(page, target);
    name = await focusShows(page, `Enter opened "${target}"`, RING);
  }
  check(name === 'Clip 1', `the first entry of "Sub 1" has the focus: "${name}"`);
  await press('ArrowDown');
  name = await press('ArrowDown');
  check(name === 'Clip 3', 'two ↓ reach the third file');
  await page.keyboard.press('Enter');
  await playedPast(page, 1, 20000);
  check(await page.locator('video').evaluate((v) => !v.controls), 'on a TV the page shows its own controls');
  const width = await page.locator('video').evaluate((v) => v.getBoundingClientRect().width / innerWidth);
  check(width >= 0.6, `the video uses the width it has (${(width * 100).toFixed(0)} % of the screen)`);
  name = await focusShows(page, 'Enter played it', RING);
  check(name === 'Pause', `the play/pause button has the focus: "${name}"`);
  mkdirSync(outDir, { recursive: true });
  await page.screenshot({ path: join(outDir, 'web-page-tv.png') });

  // Seeking with the page's seek bar.
  name = await press('ArrowUp');
  check(await page.evaluate(() => document.activeElement.id) === 'seek', '↑ reaches the seek bar');
  const before = (await video(page)).time;
  await press('ArrowRight');
  const after = (await video(page)).time;
  check(after > before + 8, `→ on the seek bar jumps ahead 10 s (${before.toFixed(1)} → ${after.toFixed(1)})`);
  const time = await page.locator('#time').textContent();
  check(time.startsWith(`0:${String(Math.floor(after)).padStart(2, '0')}`), `the time shows it: "${time}"`);
  await playedPast(page, after + 0.5, 20000);
  check(true, 'and plays on');
  name = await press('ArrowDown');
  await press('Enter', 'Enter on play/pause');
  check((await video(page)).paused, 'Enter on play/pause pauses');
  await press('Enter', 'Enter on play/pause again');
  check(!(await video(page)).paused, 'and plays again');
  name = await press('ArrowRight');
  check(name === 'Full screen', `→ reaches "${name}"`);
  await page.keyboard.press('Enter');
  await until(page, () => document.fullscreenElement === document.getElementById('player'), null, 5000, 'the player is full screen, its controls with it');
  await focusShows(page, 'in full screen', RING);
  await page.keyboard.press('Enter');
  await until(page, () => document.fullscreenElement === null, null, 5000, 'the page leaves full screen');
  name = await press('ArrowRight');
  check(name === 'Close', `→ reaches "${name}"`);
  await page.keyboard.press('Enter');
  check(await playerHidden(page), 'Enter on Close closes the player');
  name = await focusShows(page, 'after closing', RING);
  check(name === 'Clip 3', `the focus is back on the file: "${name}"`);

  // Up out of the list to the filter and the path; left and right along the path.
  for (const step of ['Clip 2', 'Clip 1', 'Filter this folder']) {
    name = await press('ArrowUp');
    check(name === step, `↑ reaches "${step}"`);
  }
  name = await press('ArrowUp');
  check(name === folderName, `↑ from the filter reaches the path: "${name}"`);
  const parent = parts.length > 1 ? parts[parts.length - 2] : 'All folders';
  name = await press('ArrowLeft');
  check(name === (parts.length === 2 ? `/${parts[0]}` : parent), `← walks the path: "${name}"`);
  name = await press('ArrowRight');
  check(name === folderName, `→ walks it back: "${name}"`);
  await page.keyboard.press('Enter');
  await listed(page, folderName);
  name = await focusShows(page, 'Enter on the path', RING);
  check(name === 'Sub 1', `coming up, the folder left has the focus: "${name}"`);
  await page.keyboard.press('Enter');
  await listed(page, 'Sub 1');
  await page.keyboard.press('Backspace');
  await listed(page, folderName);
  name = await focusShows(page, 'Backspace went up', RING);
  check(name === 'Sub 1', `Backspace goes up a folder, to the folder left: "${name}"`);
}

// A folder of 10,000 files: painted quickly (only the rows on screen exist), scrolled to its
// end with the path still in view, filtered by typing.
async function big(page) {
  const many = `${folder}/many`;
  // Loaded up to five times, until one load is within the limit: a busy machine may slow a
  // load or two, a list that makes every row (a second or more) misses it every time.
  const times = [];
  await page.goto(pageUrl(many));
  for (let k = 0; k < 5 && !times.some((t) => t <= PAINT_LIMIT_MS); k += 1) {
    if (k > 0) await page.reload();
    await listed(page, 'many');
    await until(page, () => performance.getEntriesByName('zov:listing-painted').length > 0, null, 10000, 'the list is painted');
    times.push(await page.evaluate(() => performance.getEntriesByName('zov:listing-painted')[0].duration));
  }
  const best = Math.min(...times);
  check(best <= PAINT_LIMIT_MS, `10,000 entries painted ${best.toFixed(0)} ms after their listing arrived (loads: ${times.map((t) => t.toFixed(0)).join(', ')} ms; limit ${PAINT_LIMIT_MS} ms)`);
  const rows = () => page.locator('#entries .entry').count();
  const count = await rows();
  check(count > 5 && count < 100, `only the rows on screen exist (${count} of 10,000)`);
  let shown = await listed(page, 'many');
  check(shown[0].name === 'file 1' && shown[1].name === 'file 2', `in natural order: ${shown[0].name}, ${shown[1].name}, …`);

  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await until(page, () => [...document.querySelectorAll('#entries .entry-name')].some((e) => e.textContent === 'file 10000'),
              null, 5000, 'the last file is shown at the end of the list');
  check(await rows() < 100, `at the end too, only the rows on screen exist (${await rows()})`);
  const pathInView = await page.evaluate(() => {
    const here = document.querySelector('#breadcrumb [aria-current="page"]');
    const r = here.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight && here.contains(document.elementFromPoint(r.left + 2, r.top + r.height / 2));
  });
  check(pathInView, 'the path stays in view at the end of the list');

  await page.keyboard.press('/');
  check(await page.evaluate(() => document.activeElement.id) === 'filter', '"/" puts the focus in the filter');
  await page.keyboard.type('file 7777');
  await until(page, () => document.querySelectorAll('#entries .entry').length === 1, null, 5000, 'one entry is left');
  shown = await listed(page, 'many');
  check(shown.length === 1 && shown[0].name === 'file 7777', `typing "file 7777" leaves that file: ${JSON.stringify(shown)}`);
  check(/1 of 10000/.test(await page.locator('#folder-status').textContent()), 'the status says how many match');
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement.getAttribute('aria-label')) === 'file 7777', 'Enter goes to it');

  await page.locator('#filter').fill('');
  await page.locator('#filter').pressSequentially('999');
  await until(page, () => /19 of 10000/.test(document.getElementById('folder-status').textContent), null, 5000, '19 files match "999"');
  shown = await listed(page, 'many');
  const numbers = shown.map((e) => Number(e.name.slice(5)));
  const wanted = Array.from({ length: 10000 }, (_, i) => i + 1).filter((n) => String(n).includes('999'));
  check(JSON.stringify(numbers) === JSON.stringify(wanted.slice(0, numbers.length)) && numbers.length >= 10,
        `the filtered list keeps the natural order: ${numbers.join(', ')}`);
  await page.keyboard.press('Escape');
  await until(page, () => document.getElementById('filter').value === '' && document.querySelector('#entries .entry-name').textContent === 'file 1',
              null, 5000, 'Escape empties the filter and the whole folder is back');
  check(true, 'Escape empties the filter');
}

// The files of "Formats", each played through the page by clicking its row (hls.js in this
// Chromium): what plays (the time advances; a picture when the video has a size and decoded
// video bytes; sound when it decoded audio bytes), how the picture stands (a quarter turn:
// the shown box taller than wide, turned clockwise; otherwise the page's 16:9 box, unturned)
// and the lines beside the player, exactly. A file whose video this browser cannot decode
// (HEVC) shows the message instead of a black picture, and its row says it too.
const NO_HEVC = 'This browser cannot decode HEVC video';
const FORMATS = [
  // Its sound is offered as it is stored, which this Chromium cannot decode: the picture
  // plays alone, and the line says why.
  { name: 'AC-3', file: 'AC-3.mp4', picture: true, sound: false, notes: ['Plays without sound: this browser cannot decode AC-3 audio'] },
  { name: 'AV1', file: 'AV1.mp4', picture: true, sound: true },
  { name: 'Camera', file: 'Camera.mov', picture: true, sound: true },
  { name: 'Clip', file: 'Clip.m4v', picture: true, sound: true },
  { name: 'HEVC', file: 'HEVC.mp4', cannot: NO_HEVC },
  { name: 'Phone HEVC', file: 'Phone HEVC.MOV', cannot: NO_HEVC },
  { name: 'Portrait', file: 'Portrait.mp4', picture: true, sound: true, turn: 90 },
  { name: 'Song', file: 'Song.m4a', picture: false, sound: true },
  { name: 'Timecode', file: 'Timecode.mov', picture: true, sound: false },
  // Past the first cut (about 6 s): the second fragmented-MP4 segment plays too.
  { name: 'VP9', file: 'VP9.mp4', picture: true, sound: true, past: 6.5 },
];

async function formats(page) {
  await page.goto(pageUrl(`${folder}/Formats`));
  const names = (await listed(page, 'Formats')).map((e) => e.name);
  check(JSON.stringify(names) === JSON.stringify(FORMATS.map((f) => f.name)),
        `.mp4, .m4v, .mov (in any case) and .m4a listed without their extension: ${JSON.stringify(names)}`);
  for (const f of FORMATS) {
    const title = await entry(page, 'button', f.name).getAttribute('title');
    check(title === f.file, `"${f.name}" has the whole name "${title}" as its tooltip`);
  }
  const notes = () => page.$$eval('#player-notes:not([hidden]) li', (items) => items.map((li) => li.textContent));
  for (const f of FORMATS) {
    await entry(page, 'button', f.name).click();
    if (f.cannot) {
      await until(page, ([name, line]) => document.getElementById('now-playing').textContent === name &&
                  [...document.querySelectorAll('#player-notes li')].some((li) => li.textContent === line),
                  [f.name, f.cannot], 20000, `"${f.cannot}" is shown beside the player of ${f.file}`);
      const shown = await page.evaluate(() => ({
        player: !document.getElementById('player').hidden,
        heading: document.getElementById('now-playing').textContent,
        screen: document.getElementById('screen').hidden,
        empty: document.querySelector('video').networkState === HTMLMediaElement.NETWORK_EMPTY,
      }));
      check(shown.player && shown.heading === f.name && shown.screen && shown.empty,
            `${f.file}: the player names the file and shows the message, no black picture, no stream (${JSON.stringify(shown)})`);
      check(JSON.stringify(await notes()) === JSON.stringify([f.cannot]), `${f.file}: the one line beside the player`);
      check(await rowOf(page, f.name).getByText(f.cannot, { exact: true }).count() === 1, `${f.file}: its row says it too`);
      continue;
    }
    // The file before it may still be at its end until this one takes the player.
    await until(page, ([name, t]) => document.getElementById('now-playing').textContent === name &&
                document.querySelector('video').currentTime > t, [f.name, f.past ?? 1], 30000,
                `${f.file} played past ${f.past ?? 1} s`);
    const state = await page.evaluate(() => {
      const v = document.querySelector('video');
      const box = v.getBoundingClientRect();
      const screen = document.getElementById('screen').getBoundingClientRect();
      const m = new DOMMatrix(getComputedStyle(v).transform);
      return {
        heading: document.getElementById('now-playing').textContent,
        width: v.videoWidth, height: v.videoHeight,
        videoBytes: v.webkitVideoDecodedByteCount, audioBytes: v.webkitAudioDecodedByteCount,
        box: { width: box.width, height: box.height }, // The picture fills the screen's height (or width), in its middle.
        inScreen: Math.abs(box.top - screen.top) < 1.5 && Math.abs(box.bottom - screen.bottom) < 1.5 &&
                  Math.abs(box.left + box.right - screen.left - screen.right) < 1.5,
        turn: Math.round(Math.atan2(m.b, m.a) * 180 / Math.PI + 360) % 360,
      };
    });
    const what = `${f.file} (${JSON.stringify(state)})`;
    check(state.heading === f.name, `${f.file} plays past ${f.past ?? 1} s under the name "${f.name}"`);
    check((state.width > 0 && state.videoBytes > 0) === f.picture, `${what}: ${f.picture ? 'a' : 'no'} picture`);
    check((state.audioBytes > 0) === f.sound, `${f.file}: ${f.sound ? '' : 'no '}sound (${state.audioBytes} audio bytes decoded)`);
    check(JSON.stringify(await notes()) === JSON.stringify(f.notes ?? []),
          `${f.file}: beside the player ${JSON.stringify(await notes())}`);
    if (!f.picture) continue;
    const upright = f.turn ? state.height / state.width : state.width / state.height;
    if (f.turn) {
      check(state.turn === f.turn && state.box.height > state.box.width && state.inScreen &&
            Math.abs(state.box.width / state.box.height - upright) < 0.02,
            `${what}: turned ${f.turn}° clockwise, shown taller than wide in the upright picture's proportions`);
    } else {
      check(state.turn === 0 && Math.abs(state.box.width / state.box.height - 16 / 9) < 0.02,
            `${what}: not turned, in the page's 16:9 box`);
    }
  }
}

async function layouts(page) {
  const noSideScroll = () => page.evaluate(() =>
    document.documentElement.scrollWidth <= document.documentElement.clientWidth);
  const smallTargets = () => page.$$eval('#entries .entry-target, #breadcrumb a, #offer button, #close, #filter',
    (all) => all.filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().height < 44)
                .map((e) => `${e.textContent || e.tagName} ${e.getBoundingClientRect().height}px`));

  // A 360-pixel phone.
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(pageUrl(folder));
  await listed(page, folderName);
  check(await noSideScroll(), 'no horizontal scroll at 360 px');
  check((await smallTargets()).length === 0, `touch targets of at least 44 px: ${await smallTargets()}`);
  await entry(page, 'button', 'long').click();
  await playedPast(page, 0.5, 20000);
  check(await noSideScroll(), 'no horizontal scroll at 360 px while playing');
  check((await smallTargets()).length === 0, `touch targets of at least 44 px while playing: ${await smallTargets()}`);

  // A name of 200 characters: cut with an ellipsis in the list, two lines at most above the video.
  await page.setViewportSize({ width: 1280, height: 800 });
  await entry(page, 'link', 'sub 2').click();
  await listed(page, 'sub 2');
  const longName = await page.locator('#entries .entry-name').first();
  const cut = await longName.evaluate((e) => ({
    ellipsis: getComputedStyle(e).textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth,
    oneLine: e.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(e).fontSize),
    length: e.textContent.length,
  }));
  check(cut.length >= 200 && cut.ellipsis && cut.oneLine, `a long name takes one line with an ellipsis in the list: ${JSON.stringify(cut)}`);
  await page.locator('#entries .entry-target').first().click();
  await until(page, () => !document.getElementById('player').hidden, null, 10000, 'the player opens');
  const heading = await page.locator('#now-playing').evaluate((e) => ({
    lines: e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight),
  }));
  check(heading.lines <= 2.05, `and two lines at most above the video (${heading.lines.toFixed(2)})`);
  await page.goBack();
  await listed(page, folderName);

  // Laptop and TV: the type grows, the focus ring is heavy.
  const entrySize = () => page.$eval('#entries .entry-name', (e) => parseFloat(getComputedStyle(e).fontSize));
  const laptop = await entrySize();
  check(await noSideScroll(), 'no horizontal scroll at 1280 px');
  await page.setViewportSize({ width: 1920, height: 1080 });
  const tv = await entrySize();
  check(tv >= laptop * 1.4, `larger type on a 1920 px TV (${laptop} px → ${tv} px)`);
  check(await noSideScroll(), 'no horizontal scroll at 1920 px');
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

  // The footer names the version and a short commit, no build date.
  const build = await page.locator('#build').textContent();
  check(/^Version \d+\.\d+\.\d+ · commit [0-9a-f]{7}$/.test(build), `the footer: "${build}"`);
}

const scenarios = {
  browse: { run: browse },
  names: { run: names },
  play: { run: (page) => play(page, false) },
  play_native: { run: (page) => play(page, true), hideMediaSource: true },
  close_touch: { run: (page) => close(page, true), options: { viewport: { width: 360, height: 740 }, hasTouch: true } },
  close_mouse: { run: (page) => close(page, false) },
  remote: { run: remote, options: { viewport: { width: 1920, height: 1080 } } },
  big: { run: big },
  layouts: { run: layouts },
  formats: { run: formats },
};
const chosen = scenarios[scenario];
if (!chosen) {
  console.error(`unknown scenario ${scenario}`);
  process.exit(2);
}

const browser = await launchChromium(chosen.options ?? { viewport: { width: 1280, height: 720 } });
const { context } = browser;
let failure = null;
try {
  if (chosen.hideMediaSource) {
    // A browser without Media Source but with HLS of its own, as an iPhone before iOS 17.1:
    // the page must hand the playlist to the video element.
    await context.addInitScript(() => {
      delete window.MediaSource;
      delete window.ManagedMediaSource;
      delete window.WebKitMediaSource;
    });
  }
  const page = context.pages()[0] ?? await context.newPage();
  watch(page);
  await chosen.run(page);
  check(problems.length === 0, `no console error, page error or dialog${problems.length ? `: ${problems.join('; ')}` : ''}`);
} catch (e) {
  failure = e instanceof Failure ? `FAILED: ${e.message}` : `FAILED: ${e.stack || e}`;
  if (problems.length) failure += `\nalso: ${problems.join('; ')}`;
}
await finish(browser, failure, `${scenario}: passed`);
