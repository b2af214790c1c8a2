// The page shown when the map cannot be loaded: its message, and "reload", which
// asks the host to try again without leaving the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { openBrowser } from './browser.mjs';

// The failure page sits next to the point page in the built web folder.
const pagePath = process.env.VELM_WEB_PAGE &&
  path.join(path.dirname(process.env.VELM_WEB_PAGE), 'failure.html');

let browser;
let page;

before(async () => {
  assert.ok(pagePath && existsSync(pagePath), `built page not found: ${pagePath}`);
  browser = await openBrowser();
  page = browser.page;
});

after(async () => {
  if (browser) await browser.close();
});

test('the failure page says the map cannot be loaded and "reload" posts Refresh', async () => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const url = pathToFileURL(pagePath).href;
  await page.goto(url);
  assert.ok(await page.getByText('Cannot load map').isVisible());

  await page.getByRole('link', { name: 'reload' }).click();
  await page.getByRole('link', { name: 'reload' }).click();
  assert.deepEqual(await page.evaluate(() => window.posted), ['Refresh', 'Refresh']);
  assert.equal(page.url(), url, 'the page stays where it is');

  // Without a bridge the click does nothing at all.
  await page.evaluate(() => { delete window.velmBridge; });
  await page.getByRole('link', { name: 'reload' }).click();
  assert.equal(page.url(), url);
  assert.deepEqual(errors, []);
});
