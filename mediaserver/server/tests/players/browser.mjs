// The headless Chromium of the browser tests: Debian's build, a fresh profile folder per run
// (removed at the end) and the flags that keep it off the network.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A persistent context with `options` (viewport and the like) and `extraArgs` after the flags.
export async function launchChromium(options = {}, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'zov-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    ...options,
    args: [...flags, ...extraArgs],
  });
  return { context, profile };
}

// Closes the browser, then ends the process: exit 1 after printing `failure` when there is
// one, else prints `passed`.
export async function finish({ context, profile }, failure, passed) {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  if (failure) {
    console.error(failure);
    process.exit(1);
  }
  console.log(passed);
}
