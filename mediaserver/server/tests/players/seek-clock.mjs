// seek-clock.mjs <playlist URL> <hlsjs|native> <fps> <seconds>...
// Seeks an HLS stream to each position in headless Chromium, through hls.js or the browser's
// own HLS, and reads the frame number that the test picture carries in binary (bit k is the
// bar at x = 24k to 24k + 23, white for 1) off the frame shown after the seek. Succeeds (exit 0)
// when every seek shows the frame of its position (within two frames: a player shows the frame
// at or before the position, and sound and picture may start a frame apart), playback goes on
// after each seek without waiting more than a second, and the player reported no error;
// otherwise prints why and exits 1. Prints one line per seek with the time it took to show the
// frame. Bounded: gives up after 30 s per position, and on a wrong picture after 5 s.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { finish, launchChromium } from './browser.mjs';

const [url, mode, fpsText, ...positionTexts] = process.argv.slice(2);
if (!url || !['hlsjs', 'native'].includes(mode) || positionTexts.length === 0) {
  console.error('usage: seek-clock.mjs <playlist URL> <hlsjs|native> <fps> <seconds>...');
  process.exit(2);
}
const fps = Number(fpsText);
const positions = positionTexts.map(Number);
const here = dirname(fileURLToPath(import.meta.url));
const hlsSource = readFileSync(join(here, 'node_modules/hls.js/dist/hls.min.js'), 'utf8');
const browser = await launchChromium({}, [
  // The page is not served by the media server: its requests, and reading the pixels of the
  // video it shows, are cross-origin.
  '--disable-web-security', '--autoplay-policy=no-user-gesture-required']);
let failure = null;
try {
  const page = browser.context.pages()[0] ?? await browser.context.newPage();
  page.on('console', (msg) => console.log(`[page] ${msg.text()}`));
  await page.setContent('<video id="v" muted playsinline></video><canvas id="c"></canvas>');
  if (mode === 'hlsjs') await page.addScriptTag({ content: hlsSource });
  failure = await page.evaluate(async ({ url, mode, fps, positions }) => {
    const video = document.getElementById('v');
    const canvas = document.getElementById('c');
    const errors = [];
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const waitFor = async (predicate, ms) => {
      const started = performance.now();
      while (!predicate() && performance.now() - started < ms) await sleep(20);
      return predicate();
    };
    video.addEventListener('error', () => errors.push(`video error ${video.error && video.error.code}`));
    let hls = null;
    if (mode === 'hlsjs') {
      if (!Hls.isSupported()) return 'hls.js is not supported in this browser';
      hls = new Hls({ debug: false });
      hls.on(Hls.Events.ERROR, (_e, data) => {
        if (data.fatal) errors.push(`${data.type}/${data.details}`);
      });
      hls.loadSource(url);
      hls.attachMedia(video);
    } else {
      if (video.canPlayType('application/vnd.apple.mpegurl') === '') return 'no native HLS in this browser';
      video.src = url;
    }
    // The time of a stall: how long the video waited for data while it should have played.
    let waitingSince = null;
    let longestWait = 0;
    video.addEventListener('waiting', () => { waitingSince = performance.now(); });
    video.addEventListener('playing', () => {
      if (waitingSince !== null) longestWait = Math.max(longestWait, performance.now() - waitingSince);
      waitingSince = null;
    });
    if (!(await waitFor(() => video.readyState >= 1 || errors.length > 0, 30000))) return 'no metadata';
    await video.play().catch((e) => errors.push(`play(): ${e}`));
    if (!(await waitFor(() => video.currentTime > 0.5 || errors.length > 0, 30000))) {
      return `playback did not start; errors: ${errors.join(', ')}`;
    }
    const shownFrame = () => {
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const g = canvas.getContext('2d', { willReadFrequently: true });
      g.drawImage(video, 0, 0);
      const row = g.getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
      let value = 0;
      for (let bit = 0; 24 * bit + 12 < canvas.width; ++bit) {
        if (row[4 * (24 * bit + 12)] > 128) value += 2 ** bit;
      }
      return value;
    };
    const lines = [];
    for (const at of positions) {
      video.pause();
      const started = performance.now();
      video.currentTime = at;
      if (!(await waitFor(() => (!video.seeking && video.readyState >= 2) || errors.length > 0, 30000))) {
        return `seek to ${at} s did not complete; errors: ${errors.join(', ')}`;
      }
      // The picture on screen may follow the end of the seek by a frame or two: it is read
      // until it shows the position, for at most five seconds.
      const expected = at * fps;
      let frame = shownFrame();
      while (Math.abs(frame - expected) > 2 && performance.now() - started < 5000) {
        await sleep(20);
        frame = shownFrame();
      }
      const elapsed = performance.now() - started;
      lines.push(`seek ${at.toFixed(2)} s: frame ${frame} (expected about ${expected.toFixed(1)}) in ${elapsed.toFixed(0)} ms`);
      if (Math.abs(frame - expected) > 2) {
        return `${lines.join('\n')}\nthe frame shown after seeking to ${at} s is ${frame}, not about ${expected.toFixed(1)}`;
      }
      // Playback goes on from there.
      longestWait = 0;
      waitingSince = null;
      await video.play().catch((e) => errors.push(`play(): ${e}`));
      const end = Math.min(at + 1, video.duration - 0.3);
      if (!(await waitFor(() => video.currentTime >= end || errors.length > 0, 30000))) {
        return `${lines.join('\n')}\nafter seeking to ${at} s playback stayed at ${video.currentTime.toFixed(2)} s`;
      }
      if (waitingSince !== null) longestWait = Math.max(longestWait, performance.now() - waitingSince);
      if (longestWait > 1000) {
        return `${lines.join('\n')}\nafter seeking to ${at} s playback waited ${longestWait.toFixed(0)} ms`;
      }
    }
    if (hls) hls.destroy();
    console.log(lines.join('\n'));
    return errors.length ? `the player reported: ${errors.join(', ')}` : null;
  }, { url, mode, fps, positions });
} catch (e) {
  failure = String(e);
}
await finish(browser, failure, `${mode}: every seek showed its frame`);
