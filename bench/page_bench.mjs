// page_bench.mjs <server origin> <folder> <file name> <runs> <hlsjs|native> <throttle Mbit/s, 0: none>
// Times the web page in headless Chromium as a person uses it: from the click on a file to its
// first picture on screen, and from a seek (ten positions) to the picture of its position.
// Each run opens the page in a fresh profile (nothing cached) at the folder. With hlsjs the
// page is made to believe the browser has no HLS of its own, so that it plays through hls.js
// (which the current page takes in Chromium anyway); with native it is made to believe the
// browser has no Media Source, so that it plays through Chromium's own HLS.
// With a throttle, Chromium's network emulation limits every transfer to that rate. Prints one
// JSON line: {"start":[ms per run], "seek":[ms per seek of every run]}.
import { rmSync } from 'node:fs';
import { launchChromium } from '../mediaserver/server/tests/players/browser.mjs';

const [origin, folder, file, runsText, mode, throttleText] = process.argv.slice(2);
if (!origin || !folder || !file || !['hlsjs', 'native'].includes(mode)) {
  console.error('usage: page_bench.mjs <origin> <folder> <file name> <runs> <hlsjs|native> <Mbit/s>');
  process.exit(2);
}
const runs = Number(runsText);
const mbits = Number(throttleText ?? '0');
const seekPositions = [37.1, 81.6, 12.3, 104.9, 55.2, 3.7, 96.4, 28.8, 69.0, 47.5];
const start = [];
const seek = [];
let failure = null;
for (let run = 0; run < runs && !failure; ++run) {
  const browser = await launchChromium({ viewport: { width: 1280, height: 800 } },
                                       ['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = browser.context.pages()[0] ?? await browser.context.newPage();
    if (mode === 'hlsjs') {
      await page.addInitScript(() => {
        const plain = HTMLMediaElement.prototype.canPlayType;
        HTMLMediaElement.prototype.canPlayType = function (type) {
          return /mpegurl/i.test(type) ? '' : plain.call(this, type);
        };
      });
    } else {
      await page.addInitScript(() => {
        delete window.MediaSource;
        delete window.ManagedMediaSource;
        delete window.WebKitMediaSource;
      });
    }
    if (mbits > 0) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0,
        downloadThroughput: mbits * 1e6 / 8, uploadThroughput: mbits * 1e6 / 8,
      });
    }
    await page.goto(`${origin}/web/#${folder}`);
    // The list names a file with or without its extension, as the page's version has it.
    const entry = page.getByRole('button', { name: new RegExp(`^${file}(\\.mp4)?$`) });
    await entry.waitFor({ timeout: 20000 });
    // hls.js is fetched with the page or on the first click, as the page decides: either way
    // it counts, as it does for a person.
    await page.evaluate(() => {
      const video = document.querySelector('video');
      window.benchFirstPicture = new Promise((resolve) => {
        const onFrame = () => resolve(performance.now());
        const watch = () => {
          if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(onFrame);
          else video.addEventListener('playing', onFrame, { once: true });
        };
        watch();
      });
      document.addEventListener('click', () => { window.benchClick = performance.now(); },
                                { capture: true, once: true });
    });
    await entry.click();
    // A resume offer would wait for a choice; a fresh profile has none.
    const startMs = await page.evaluate(async () => {
      const shown = await Promise.race([window.benchFirstPicture,
        new Promise((resolve) => setTimeout(() => resolve(null), 60000))]);
      return shown === null ? null : shown - window.benchClick;
    });
    if (startMs === null) {
      failure = 'no first picture within 60 s';
      break;
    }
    start.push(startMs);
    const seeks = await page.evaluate(async (positions) => {
      const video = document.querySelector('video');
      const times = [];
      for (const at of positions) {
        if (at > video.duration - 1) continue;
        const began = performance.now();
        const shown = new Promise((resolve) => {
          if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(() => resolve());
          else video.addEventListener('seeked', () => resolve(), { once: true });
        });
        video.currentTime = at;
        const ok = await Promise.race([shown.then(() => true),
          new Promise((resolve) => setTimeout(() => resolve(false), 30000))]);
        if (!ok) return null;
        times.push(performance.now() - began);
        // Let it play a moment from there, as a person would.
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
      return times;
    }, seekPositions);
    if (seeks === null) {
      failure = 'a seek showed no picture within 30 s';
      break;
    }
    seek.push(...seeks);
  } catch (e) {
    failure = String(e);
  } finally {
    await browser.context.close();
    rmSync(browser.profile, { recursive: true, force: true });
  }
}
if (failure) {
  console.error(failure);
  process.exit(1);
}
console.log(JSON.stringify({ start, seek }));
