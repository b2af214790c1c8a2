// The geo design page in real Chromium: the area rectangle and its handles, the
// tile sources, and the messages the page posts back, with a stand-in bridge
// that records them.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { openBrowser } from './browser.mjs';

// The geo design page sits next to the point page in the built web folder.
const pagePath = process.env.VELM_WEB_PAGE &&
  path.join(path.dirname(process.env.VELM_WEB_PAGE), 'geomap.html');

// Hosts under velm.test are answered by the test: a small PNG for every address,
// except on missing.velm.test, which answers 404.
const ICONS = 'http://icons.velm.test/markers/';
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGO4rK8PAAMKATIBIgYIAAAAAElFTkSuQmCC',
  'base64');
const NAMES = ['OSM', 'OPM', 'CYCLE', 'PETROSE', 'MAPQUEST', 'BING', 'USGS-NATIONAL', 'ARCGIS-W',
               'ARCGIS-US', 'USGS-TOPO', 'TOPOSM', 'BING-SAT', 'USGS-AERIAL', 'OVI-SAT'];
// Fourteen sources as the host hands them over; source 1 has two layers.
const SOURCES = NAMES.map((_, i) => ({
  layers: i === 1 ? ['http://tiles.velm.test/s1a/{z}/{x}/{y}.png', 'http://tiles.velm.test/s1b/{z}/{x}/{y}.png']
                  : [`http://tiles.velm.test/s${i}/{z}/{x}/{y}.png`],
  maxZoom: i === 8 ? 15 : 18,
}));
const AREA = { south: 46.0, west: 7.0, north: 46.2, east: 7.4 };

let browser;
let context;
let page;

before(async () => {
  assert.ok(pagePath && existsSync(pagePath), `built page not found: ${pagePath}`);
  browser = await openBrowser();
  ({ context, page } = browser);
  await context.route((url) => url.hostname.endsWith('.velm.test'), (route) => {
    const missing = new URL(route.request().url()).hostname === 'missing.velm.test';
    return route.fulfill(missing ? { status: 404, body: 'not found' }
                                 : { status: 200, contentType: 'image/png', body: PNG });
  });
});

after(async () => {
  if (browser) await browser.close();
});

async function call(script) {
  return page.evaluate(script);
}
async function posted() {
  return page.evaluate(() => window.posted.slice());
}
async function clearPosted() {
  await page.evaluate(() => { window.posted.length = 0; });
}
function numbers(message) {
  return message.split('_').filter((s) => s !== '').slice(1).map(Number);
}
// The page as the host sets it up: sources, fit, area, source shown.
async function setUp(iconBase = ICONS) {
  await call(`setTileSources(${JSON.stringify(SOURCES)}, ${JSON.stringify(iconBase)})`);
  const a = AREA;
  await call(`zoomToBounds(${a.south},${a.west},${a.north},${a.east})`);
  await call(`setDocArea(${a.south},${a.west},${a.north},${a.east})`);
  await call('setMapType(1)');
}
// Page position of a handle, from the map itself.
async function handlePoint(role) {
  return page.evaluate((role) => {
    const p = map.latLngToContainerPoint(handles[role].getLatLng());
    const r = map.getContainer().getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, role);
}
async function handlePositions() {
  return page.evaluate(() => Object.fromEntries(Object.entries(handles).map(([role, h]) => {
    const p = h.getLatLng();
    return [role, [Number(p.lat.toFixed(6)), Number(p.lng.toFixed(6))]];
  })));
}
async function drag(from, dx, dy) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  // Leaflet starts a drag on the first move beyond its click tolerance and moves the
  // handle by what follows: a short first step, as a hand makes.
  await page.mouse.move(from.x + Math.sign(dx) * 4, from.y + Math.sign(dy) * 4);
  await page.mouse.move(from.x, from.y);
  for (let i = 1; i <= 5; ++i) await page.mouse.move(from.x + (dx * i) / 5, from.y + (dy * i) / 5);
  // Leaflet moves a dragged marker on the next animation frame: let it get there
  // before the button comes up, as it does under a user's hand.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.mouse.up();
}

// Every test starts from a freshly loaded page.
beforeEach(async () => {
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForFunction(() => window.posted.includes('MapLoaded'));
});

test('the page says MapLoaded and lists the fourteen sources under its own names, in table order', async () => {
  const msgs = await posted();
  assert.equal(msgs[msgs.length - 1], 'MapLoaded');
  const names = await page.$$eval('.velm-source option', (options) => options.map((o) => [o.value, o.textContent]));
  assert.deepEqual(names, NAMES.map((n, i) => [String(i), n]));
});

test('setMapType shows that source\'s layers, stacked in order, without reporting a change', async () => {
  await setUp();
  await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile-loaded').length > 0);
  const shown = await page.evaluate(() => {
    const panes = [...document.querySelectorAll('.leaflet-tile-container img')].map((img) => img.src);
    return [...new Set(panes.map((src) => new URL(src).pathname.split('/')[1]))].sort();
  });
  assert.deepEqual(shown, ['s1a', 's1b']);
  assert.equal(await page.$eval('.velm-source select', (s) => s.value), '1');
  await call('setMapType(8)');
  assert.equal(await page.evaluate(() => map.hasLayer(sourceLayers[1])), false);
  assert.equal(await page.evaluate(() => map.hasLayer(sourceLayers[8])), true);
  // Source 8's own tiles end at zoom 15; closer in they are scaled up.
  assert.equal(await page.evaluate(() => sourceLayers[8].getLayers()[0].options.maxNativeZoom), 15);
  assert.ok(!(await posted()).some((m) => m.startsWith('MapTypeChanged')));
});

test('setDocArea draws the outline with a handle in the middle of each edge and one in the centre', async () => {
  await setUp();
  const bounds = await page.evaluate(() => {
    const b = outline.getBounds();
    return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast(), map.hasLayer(outline)];
  });
  assert.deepEqual(bounds, [46.0, 7.0, 46.2, 7.4, true]);
  assert.deepEqual(await handlePositions(), {
    north: [46.2, 7.2], south: [46.0, 7.2], west: [46.1, 7.0], east: [46.1, 7.4], centre: [46.1, 7.2],
  });
  // A new area replaces the old: still five handles, at the new places.
  await call('setDocArea(45,-190,45.5,-170)');
  assert.deepEqual(await handlePositions(), {
    north: [45.5, -180], south: [45, -180], west: [45.25, -190], east: [45.25, -170], centre: [45.25, -180],
  });
  assert.equal(await page.locator('.leaflet-marker-pane .velm-handle').count(), 5);
});

test('handles show the marker folder\'s pictures, or the page\'s own drawing when they cannot be loaded', async () => {
  await setUp();
  await page.waitForFunction(() => [...document.querySelectorAll('.velm-handle img')].every((i) => i.complete));
  const pictures = await page.$$eval('.velm-handle img', (imgs) => imgs.map((i) => i.src).sort());
  assert.deepEqual(pictures, ['move', 'resize_horz', 'resize_horz', 'resize_vert', 'resize_vert']
    .map((n) => `${ICONS}${n}.png`));

  await call(`setTileSources(${JSON.stringify(SOURCES)}, 'http://missing.velm.test/markers/')`);
  await page.waitForFunction(() => document.querySelectorAll('.velm-handle img').length === 0);
  const faces = await page.$$eval('.velm-handle .face', (f) => f.filter((e) => e.offsetWidth === 24).length);
  assert.equal(faces, 5);
});

test('a new area moves the handles without building their pictures again', async () => {
  await setUp();
  // Leaflet keeps a handle's outer element when it gets a new icon, and fills it
  // anew: the inner elements tell whether the picture was built again.
  const faces = () => Object.values(handles).map((h) => h.getElement().querySelector('.face'));
  await page.evaluate(`window.facesBefore = (${faces})()`);
  const same = () => page.evaluate(`(${faces})().every((f, i) => f === window.facesBefore[i])`);
  // The host sends the area on every step of a drag.
  await call('setDocArea(45.9,6.9,46.3,7.5)');
  assert.equal(await same(), true);
  assert.deepEqual((await handlePositions()).north, [46.3, 7.2]);
  // The same marker folder again changes nothing either; another one does.
  await call(`setTileSources(${JSON.stringify(SOURCES)}, ${JSON.stringify(ICONS)})`);
  assert.equal(await same(), true);
  await call(`setTileSources(${JSON.stringify(SOURCES)}, 'http://other.velm.test/markers/')`);
  assert.equal(await same(), false);
  assert.equal(await page.evaluate(() => handles.north.getElement().querySelector('img').src),
               'http://other.velm.test/markers/resize_vert.png');
});

test('dragging an edge handle reports the area with that edge moved, along the handle\'s axis only', async () => {
  await setUp();
  const east = await handlePoint('east');
  await clearPosted();
  // To the right and a little down: only the east edge moves, the handle stays
  // on the middle latitude.
  await drag(east, 60, 25);
  const msgs = await posted();
  const resizing = msgs.filter((m) => m.startsWith('AreaResizing_'));
  const resized = msgs.filter((m) => m.startsWith('AreaResized_'));
  assert.ok(resizing.length >= 1, msgs.join(' '));
  assert.equal(resized.length, 1, msgs.join(' '));
  assert.equal(msgs.indexOf(resized[0]), msgs.length - 1 - msgs.slice().reverse().findIndex((m) => m.startsWith('Area')));
  const [s, w, n, e, zoom] = numbers(resized[0]);
  assert.deepEqual([s, w, n], [46.0, 7.0, 46.2]);
  assert.ok(e > 7.4, `east ${e}`);
  assert.equal(zoom, await page.evaluate(() => map.getZoom()));
  const [lat, lng] = (await handlePositions()).east;
  assert.equal(lat, 46.1);
  assert.ok(Math.abs(lng - e) < 1e-6);
  // The page shows the area it reported until the host says otherwise.
  assert.ok(Math.abs(await page.evaluate(() => outline.getBounds().getEast()) - e) < 1e-9);
});

test('an edge dragged past the opposite one is reported as it is (the host puts it in order)', async () => {
  await setUp();
  const east = await handlePoint('east');
  const west = await handlePoint('west');
  await clearPosted();
  await drag(east, west.x - east.x - 40, 0);
  const resized = (await posted()).filter((m) => m.startsWith('AreaResized_'));
  const [, w, , e] = numbers(resized[0]);
  assert.equal(w, 7.0);
  assert.ok(e < 7.0, `east ${e}`);
});

test('dragging the centre handle reports the new centre and moves the whole area', async () => {
  await setUp();
  const centre = await handlePoint('centre');
  await clearPosted();
  await drag(centre, -50, 40);
  const msgs = await posted();
  assert.ok(msgs.some((m) => m.startsWith('AreaMoving_')), msgs.join(' '));
  const moved = msgs.filter((m) => m.startsWith('AreaMoved_'));
  assert.equal(moved.length, 1);
  const [lat, lng] = numbers(moved[0]);
  assert.ok(lat < 46.1 && lng < 7.2, moved[0]);
  const b = await page.evaluate(() => {
    const o = outline.getBounds();
    return [o.getSouth(), o.getWest(), o.getNorth(), o.getEast()];
  });
  // Same size, new centre.
  assert.ok(Math.abs((b[0] + b[2]) / 2 - lat) < 1e-9 && Math.abs((b[1] + b[3]) / 2 - lng) < 1e-9);
  assert.ok(Math.abs(b[2] - b[0] - 0.2) < 1e-9 && Math.abs(b[3] - b[1] - 0.4) < 1e-9);
});

test('resetMapArea answers ResetBounds with the visible area and zoom', async () => {
  await setUp();
  await clearPosted();
  await call('resetMapArea()');
  const msgs = await posted();
  assert.equal(msgs.length, 1);
  const [s, w, n, e, zoom] = numbers(msgs[0]);
  assert.ok(msgs[0].startsWith('ResetBounds_'));
  const visible = await page.evaluate(() => {
    const b = map.getBounds();
    return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast(), map.getZoom()];
  });
  assert.deepEqual([s, w, n, e, zoom], visible);
  assert.ok(s < 46.0 && n > 46.2 && w < 7.0 && e > 7.4);
});

test('picking a source in the list posts MapTypeChanged and shows it', async () => {
  await setUp();
  await clearPosted();
  await page.selectOption('.velm-source select', '5');
  assert.deepEqual(await posted(), ['MapTypeChanged_5']);
  assert.equal(await page.evaluate(() => map.hasLayer(sourceLayers[5]) && !map.hasLayer(sourceLayers[1])), true);
});

test('CREATE MAP, zooming and the right button post their messages', async () => {
  await setUp();
  await clearPosted();
  await page.click('#create-map');
  assert.deepEqual(await posted(), ['CreateMap']);

  await clearPosted();
  const zoom = await page.evaluate(() => map.getZoom());
  await call('map.setZoom(map.getZoom() - 1, { animate: false })');
  assert.deepEqual(await posted(), [`ZoomChanged_${zoom - 1}`]);

  await clearPosted();
  await page.mouse.click(100, 500, { button: 'right' });
  const right = (await posted()).filter((m) => m.startsWith('RButtonUp_'));
  assert.equal(right.length, 1);
  const [lat, lng] = numbers(right[0]);
  const expected = await page.evaluate(() => map.containerPointToLatLng([100, 500]));
  assert.ok(Math.abs(lat - expected.lat) < 1e-6 && Math.abs(lng - expected.lng) < 1e-6);
});
