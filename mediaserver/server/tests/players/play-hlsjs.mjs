// play-hlsjs.mjs <playlist URL> <seek seconds>
// Plays an HLS stream with hls.js in headless Chromium. Succeeds (exit 0) when playback time
// passes the first segment boundary, a seek to <seek seconds> resumes playback, and hls.js
// reported no error; otherwise prints why and exits 1. Bounded: gives up after 90 s.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { finish, launchChromium } from './browser.mjs';

const [url, seekText] = process.argv.slice(2);
if (!url) {
  console.error('usage: play-hlsjs.mjs <playlist URL> <seek seconds>');
  process.exit(2);
}
const seekTo = Number(seekText ?? '0');
const here = dirname(fileURLToPath(import.meta.url));
const hlsSource = readFileSync(join(here, 'node_modules/hls.js/dist/hls.min.js'), 'utf8');
const browser = await launchChromium({}, [
  // The page is not served by the media server, so its requests are cross-origin.
  '--disable-web-security', '--autoplay-policy=no-user-gesture-required']);
const { context } = browser;
let failure = null;
try {
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (msg) => console.log(`[page] ${msg.text()}`));
  await page.setContent('<video id="v" muted playsinline></video>');
  await page.addScriptTag({ content: hlsSource });
  failure = await page.evaluate(async ({ url, seekTo }) => {
    const video = document.getElementById('v');
    if (!Hls.isSupported()) return 'hls.js is not supported in this browser';
    const errors = [];
    const hls = new Hls({ debug: false });
    hls.on(Hls.Events.ERROR, (_event, data) => errors.push(`${data.type}/${data.details}${data.fatal ? ' (fatal)' : ''}`));
    hls.loadSource(url);
    hls.attachMedia(video);
    const waitFor = (predicate, ms) => new Promise((resolve) => {
      const started = performance.now();
      const timer = setInterval(() => {
        if (predicate() || performance.now() - started > ms) { clearInterval(timer); resolve(predicate()); }
      }, 100);
    });
    await new Promise((resolve) => hls.on(Hls.Events.MANIFEST_PARSED, resolve));
    await video.play().catch((e) => errors.push(`play(): ${e}`));
    const boundary = Math.min(10.5, video.duration - 0.5);
    if (!(await waitFor(() => video.currentTime > boundary || errors.length > 0, 40000))) {
      return `playback stopped at ${video.currentTime.toFixed(2)} s before ${boundary} s; errors: ${errors.join(', ')}`;
    }
    if (seekTo > 0) {
      video.currentTime = seekTo;
      const target = Math.min(seekTo + 1.5, video.duration - 0.2);
      if (!(await waitFor(() => video.currentTime > target || errors.length > 0, 30000))) {
        return `after seeking to ${seekTo} s playback stayed at ${video.currentTime.toFixed(2)} s; errors: ${errors.join(', ')}`;
      }
    }
    hls.destroy();
    return errors.length ? `hls.js reported: ${errors.join(', ')}` : null;
  }, { url, seekTo });
} catch (e) {
  failure = String(e);
}
await finish(browser, failure, 'played');
