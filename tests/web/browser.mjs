// Debian's Chromium, driven by playwright-core, in a fresh profile, with a stand-in
// for the Qt side's bridge that keeps every posted text in window.posted.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const chromiumPath = process.env.VELM_CHROMIUM || '/usr/bin/chromium';

export async function openBrowser() {
  const profileDir = mkdtempSync(path.join(tmpdir(), 'velm-web-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 800, height: 600 },
    // Without the background-networking flags Chromium keeps trying hosts that
    // this machine's closed network refuses.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  await context.addInitScript(() => {
    window.posted = [];
    window.velmBridge = { post: (text) => window.posted.push(String(text)) };
  });
  const page = context.pages()[0] || await context.newPage();
  return {
    context,
    page,
    close: async () => {
      await context.close();
      rmSync(profileDir, { recursive: true, force: true });
    },
  };
}
