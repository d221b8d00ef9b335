// cross-origin.mjs <server port> <test folder> <file name>
// Pages of other sites against the server, in headless Chromium, and the server's own page:
// 1. A page served by a second loopback server (another origin) posts to the server as any
//    web page can: fetch in "no-cors" mode to list the folders, and a form (text/plain, the
//    body shaped as JSON) to open the test file as a channel. Both must be answered 403, and
//    no channel may exist afterwards.
// 2. The server reached through a name of another site that points at it (DNS rebinding,
//    with Chromium's resolver mapping evil.example to 127.0.0.1): the page is refused with
//    the line that names the name, and so is the page's own request.
// 3. The server's own page browses to the test folder and plays the file, at
//    http://127.0.0.1:<port>/web/ and at http://localhost:<port>/web/.
// 4. The page, loaded earlier, used through a name the server does not answer to: its
//    listing request is refused, and the page says so in the folder's place.
// Prints "other origin <origin>" first; exits 0 when all held, otherwise prints what failed
// and exits 1. Every wait is bounded.
import { createHash } from 'node:crypto';
import { rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { launchChromium } from './browser.mjs';

const [port, folder, fileName] = process.argv.slice(2);
if (!fileName) {
  console.error('usage: cross-origin.mjs <server port> <test folder> <file name>');
  process.exit(2);
}
const server = `http://127.0.0.1:${port}`;
const file = `${folder}/${fileName}`;
const channel = createHash('md5').update(file).digest('hex');
const hashOf = (path) => `#${path.split('/').map(encodeURIComponent).join('/')}`;

class Failure extends Error {}
function check(condition, message) {
  if (!condition) throw new Failure(message);
  console.log(`ok: ${message}`);
}

async function until(what, timeout, test) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await test()) return;
    if (Date.now() > deadline) throw new Failure(`gave up after ${timeout / 1000} s waiting until ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The other site: one page that, once loaded, tries both posts.
const attack = `<!doctype html><title>elsewhere</title>
<iframe name="sink"></iframe>
<form id="form" method="POST" action="${server}/media/getMediaInfo" enctype="text/plain" target="sink">
<input type="hidden" name='{"path":${JSON.stringify(file).replace(/'/g, '&#39;')},"x":"' value='"}'>
</form>
<script>
  window.fetchDone = fetch('${server}/system/getDirectoryContent',
    { method: 'POST', mode: 'no-cors', body: '{"path":""}' }).then(() => true, () => true);
  document.getElementById('form').submit();
</script>`;
const other = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(attack);
});
await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
const otherOrigin = `http://127.0.0.1:${other.address().port}`;
console.log(`other origin ${otherOrigin}`);

async function fromOtherSite(page) {
  const answers = [];
  page.on('response', (response) => {
    if (response.url().startsWith(server)) answers.push(`${response.request().method()} ${new URL(response.url()).pathname} ${response.status()}`);
  });
  await page.goto(`${otherOrigin}/`);
  await page.evaluate(() => window.fetchDone);
  await until('both posts were answered', 10000, () => answers.length >= 2);
  check(answers.includes('POST /system/getDirectoryContent 403'), `the no-cors listing was refused (${answers.join(', ')})`);
  check(answers.includes('POST /media/getMediaInfo 403'), 'the form post was refused');
  const playlist = await fetch(`${server}/media/vod/${channel}/playlist.m3u8`);
  check(playlist.status === 404, `no channel was made for the file (playlist ${playlist.status})`);
}

async function rebound(page) {
  const name = `evil.example:${port}`;
  const reply = await page.goto(`http://${name}/web/`);
  check(reply.status() === 403, `the page through evil.example is refused (${reply.status()})`);
  const text = await page.locator('body').textContent();
  const expected = 'This server does not answer to evil.example; open it by its address or start it with --allow-host evil.example';
  check(text.trim() === expected, `the refusal names the name: "${text.trim()}"`);
  const status = await page.evaluate(() => fetch('/system/getDirectoryContent',
    { method: 'POST', body: '{"path":""}' }).then((r) => r.status));
  check(status === 403, `the rebound page's own listing request is refused (${status})`);
}

async function ownPage(page, base) {
  await page.goto(`${base}/web/${hashOf(folder)}`);
  // The list names a file without its ".mp4".
  const shown = fileName.replace(/\.mp4$/i, '');
  const button = page.getByRole('button', { name: shown, exact: true });
  await button.waitFor({ timeout: 10000 });
  check(true, `${base}/web/ lists the test folder`);
  await button.click();
  await until(`the video plays at ${base}`, 30000,
    () => page.evaluate(() => document.querySelector('video').currentTime > 1));
  check(true, `${base}/web/ plays ${fileName}`);
}

async function refusedName(page) {
  // The page and its assets come as the server sent them by address (as from the cache of
  // an earlier visit); its own requests to the API go to the server under media.example.
  const name = `media.example:${port}`;
  await page.route((url) => url.host === name && url.pathname.startsWith('/web'), async (route) => {
    const url = new URL(route.request().url());
    try {
      await route.fulfill({ response: await route.fetch({ url: `${server}${url.pathname}` }) });
    } catch (e) {
      // The page closed while an asset (the icon, hls.js) was still on its way.
    }
  });
  await page.goto(`http://${name}/web/`);
  const status = page.locator('#folder-status');
  const expected = 'This server does not answer to media.example; open it by its address or start it with --allow-host media.example';
  let shown = null;
  try {
    await until('the page says it was refused', 10000, async () => (shown = await status.textContent()) === expected);
  } catch (e) {
    throw new Failure(`${e.message}; it says "${shown}"`);
  }
  check(true, `the page says: "${expected}"`);
}

const problems = [];
// Run `steps`, each on a page of its own, in one browser started with `extraArgs`.
async function inBrowser(extraArgs, steps) {
  const browser = await launchChromium({ viewport: { width: 1280, height: 720 } }, extraArgs);
  let failure = null;
  try {
    for (const step of steps) {
      const page = await browser.context.newPage();
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      await step(page);
      await page.close();
    }
  } catch (e) {
    failure = e instanceof Failure ? `FAILED: ${e.message}` : `FAILED: ${e.stack || e}`;
  }
  await browser.context.close();
  rmSync(browser.profile, { recursive: true, force: true });
  return failure;
}

const resolver = '--host-resolver-rules=MAP evil.example 127.0.0.1,MAP media.example 127.0.0.1';
let failure = await inBrowser([resolver], [fromOtherSite, rebound, (p) => ownPage(p, server),
                                          (p) => ownPage(p, `http://localhost:${port}`)]);
// A page the test fulfills itself counts as public to Chromium's local-network checks, which
// would stop its requests to a loopback server before they are sent; a page the server sent
// counts as loopback and passes them. So this browser runs without those checks.
failure ??= await inBrowser([resolver, '--disable-features=LocalNetworkAccessChecks,' +
                             'BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights,' +
                             'PrivateNetworkAccessRespectPreflightResults'], [refusedName]);
if (!failure && problems.length) failure = `FAILED: page errors: ${problems.join('; ')}`;
other.close();
if (failure) {
  console.error(failure);
  process.exit(1);
}
console.log('cross-origin: passed');
