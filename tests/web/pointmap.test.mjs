// The point map page in real Chromium: the host's calls into the page and the
// messages the page posts back, with a stand-in bridge that records them.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import net from 'node:net';
import { openBrowser } from './browser.mjs';

const pagePath = process.env.VELM_WEB_PAGE;

// Hosts under velm.test are answered by the test itself (see before()): a small
// red PNG for every address, except on missing.velm.test, which answers 404.
const ICONS = 'http://icons.velm.test/markers/';
const TILES = 'http://tiles.velm.test/';
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGO4rK8PAAMKATIBIgYIAAAAAElFTkSuQmCC',
  'base64');

// A port of 127.0.0.1 that nothing listens on: one just given up by a listener.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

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

// Every test starts from a freshly loaded page.
beforeEach(async () => {
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForFunction(() => window.posted.includes('MapLoaded'));
});

// The marker list as the host builds it: attributes in order, "%f" numbers,
// line feeds replaced by blanks.
function iconUrl(p, base = ICONS) {
  return `${base}${p.colour || 'red'}${p.id}.png`;
}
function markerXml(points, base = ICONS) {
  const rows = points.map((p) =>
    `    <marker id="${p.id}" lat="${p.lat.toFixed(6)}" lng="${p.lng.toFixed(6)}" ` +
    `icon-url="${iconUrl(p, base)}" />`);
  return ['<markers>', ...rows, '</markers>', ''].join(' ');
}

async function call(script) {
  return page.evaluate(script);
}
async function setMarkers(points, base = ICONS) {
  await call(`setMarkers('${markerXml(points, base)}')`);
}
async function posted() {
  return page.evaluate(() => window.posted.slice());
}
async function clearPosted() {
  await page.evaluate(() => { window.posted.length = 0; });
}
function args(message) {
  return message.split('_').filter((s) => s !== '').slice(1);
}
// Screen position (page pixels) of a marker's anchor, from the map itself.
async function markerPoint(id) {
  return page.evaluate((id) => {
    const m = markersById.get(String(id));
    const p = map.latLngToContainerPoint(m.getLatLng());
    const r = map.getContainer().getBoundingClientRect();
    return { x: r.left + p.x, y: r.top + p.y };
  }, id);
}
// What each marker in the marker pane shows, by id: its picture's address, or
// for a badge its classes and number.
async function markerIcons() {
  return page.evaluate(() => {
    const shown = {};
    for (const [id, m] of markersById) {
      const e = m.getElement();
      if (!e || !e.closest('.leaflet-marker-pane')) continue;
      shown[id] = e.tagName === 'IMG'
        ? { src: e.getAttribute('src'), loaded: e.complete && e.naturalWidth > 0 }
        : { classes: e.className, number: e.querySelector('.num').textContent };
    }
    return shown;
  });
}
async function markersInPane() {
  return page.locator('.leaflet-marker-pane .leaflet-marker-icon').count();
}
// Waits until every marker shows its loaded picture, or the badge for good
// because its picture failed. (A marker shows the badge until its picture has
// arrived.)
async function markersSettled() {
  await page.waitForFunction(() => [...markersById.values()].every((m) => {
    const e = m.getElement();
    if (!e) return false;
    if (e.tagName === 'IMG') return e.complete && e.naturalWidth > 0;
    return pictureState.get(m.velmIconUrl) === 'failed';
  }));
}

const SAMPLE = [
  { id: 0, lat: 46.1, lng: 7.1, colour: 'red' },
  { id: 1, lat: 46.2, lng: 7.3, colour: 'green' },
  { id: 2, lat: 46.0, lng: 7.4, colour: 'gray' },
];

test('the page says MapLoaded after its first area report', async () => {
  const msgs = await posted();
  assert.equal(msgs[msgs.length - 1], 'MapLoaded');
  assert.ok(msgs.some((m) => m.startsWith('BoundsChanged_')));
});

test('setMarkers shows each marker as the picture at its icon-url', async () => {
  await setMarkers(SAMPLE);
  await markersSettled();
  const icons = await markerIcons();
  assert.deepEqual(icons, Object.fromEntries(SAMPLE.map((p) =>
    [String(p.id), { src: iconUrl(p), loaded: true }])));
  const pos = await page.evaluate(() => {
    const p = markersById.get('1').getLatLng();
    return [p.lat, p.lng];
  });
  assert.deepEqual(pos, [46.2, 7.3]);
});

test('setMarkers removes markers beyond the list, moves the rest and swaps a changed picture', async () => {
  await setMarkers(SAMPLE);
  await setMarkers([{ id: 0, lat: 45.5, lng: 6.5, colour: 'green' }]);
  await markersSettled();
  assert.deepEqual(await markerIcons(), { 0: { src: `${ICONS}green0.png`, loaded: true } });
  assert.equal(await markersInPane(), 1);
  const pos = await page.evaluate(() => {
    const p = markersById.get('0').getLatLng();
    return [p.lat, p.lng];
  });
  assert.deepEqual(pos, [45.5, 6.5]);
  await call(`setMarkers('<markers />')`);
  assert.equal(await markersInPane(), 0);
});

test('a marker whose picture cannot be loaded shows a badge of its colour and number', async () => {
  const cases = [
    { what: 'nothing listening', base: `http://127.0.0.1:${await closedPort()}/markers/` },
    { what: 'server without the picture', base: 'http://missing.velm.test/markers/' },
    { what: 'unknown host', base: 'http://no-such-host.invalid/markers/' },
  ];
  for (const c of cases) {
    await call(`setMarkers('<markers />')`);
    await setMarkers(SAMPLE, c.base);
    await markersSettled();
    const icons = await markerIcons();
    for (const p of SAMPLE) {
      const icon = icons[String(p.id)];
      assert.ok(icon && icon.classes, `${c.what}: marker ${p.id} ${JSON.stringify(icon)}`);
      assert.match(icon.classes, new RegExp(`\\b${p.colour}\\b`), c.what);
      assert.equal(icon.number, String(p.id + 1), c.what);
    }
  }
  // A picture that loads again replaces the badge once the address changes.
  await setMarkers([{ ...SAMPLE[0], colour: 'green' }]);
  await markersSettled();
  assert.deepEqual(await markerIcons(), { 0: { src: `${ICONS}green0.png`, loaded: true } });
});

test('a click on a marker posts ClickMarker with its id', async () => {
  await setMarkers(SAMPLE);
  await call('zoomToBounds(46.0, 7.1, 46.2, 7.4)');
  const p = await markerPoint(1);
  await clearPosted();
  // Click a little above the anchor, on the badge itself.
  await page.mouse.click(p.x, p.y - 15);
  const msgs = await posted();
  assert.deepEqual(msgs.filter((m) => m.startsWith('ClickMarker')), ['ClickMarker_1']);
  assert.ok(!msgs.some((m) => m.startsWith('LButtonDown')), 'a press on a marker is no map press: ' + msgs.join(' '));
});

test('dragging a marker posts DragMarker moves, then DragEndMarker, then ClickMarker', async () => {
  await setMarkers(SAMPLE);
  await call('zoomToBounds(46.0, 7.1, 46.2, 7.4)');
  const p = await markerPoint(2);
  await clearPosted();
  await page.mouse.move(p.x, p.y - 15);
  await page.mouse.down();
  await page.mouse.move(p.x + 20, p.y - 25, { steps: 4 });
  await page.mouse.move(p.x + 60, p.y - 45, { steps: 4 });
  await page.mouse.up();
  const msgs = (await posted()).filter((m) => /^(Drag|DragEnd|Click)Marker_/.test(m));
  assert.ok(msgs.length >= 3, msgs.join(' '));
  const end = msgs.findIndex((m) => m.startsWith('DragEndMarker_'));
  assert.ok(end > 0, 'drag moves come before the drag end');
  assert.ok(msgs.slice(0, end).every((m) => m.startsWith('DragMarker_2_')));
  assert.deepEqual(msgs.slice(end + 1), ['ClickMarker_2']);

  const [id, lat, lng] = args(msgs[end]);
  assert.equal(id, '2');
  const dropped = await page.evaluate(() => {
    const q = markersById.get('2').getLatLng();
    return [q.lat, q.lng];
  });
  assert.deepEqual([Number(lat), Number(lng)], dropped);
  assert.ok(Number(lng) > 7.4 && Number(lat) > 46.0, 'moved right and up');
  // Numbers use "." decimals and "_" only between the pieces.
  assert.match(msgs[end], /^DragEndMarker_2_-?\d+(\.\d+)?_-?\d+(\.\d+)?$/);
});

test('mouse moves post MouseMove with the position under the mouse, and leaving posts MouseOut', async () => {
  await call('zoomToBounds(46.0, 7.0, 46.4, 7.5)');
  await clearPosted();
  for (let i = 0; i < 10; i++) await page.mouse.move(300 + i * 10, 300);
  await page.waitForFunction(() => window.posted.some((m) => m.startsWith('MouseMove_')));
  // Let a pending coalesced move go out before reading.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const moves = (await posted()).filter((m) => m.startsWith('MouseMove_'));
  assert.ok(moves.length >= 1 && moves.length <= 10);
  assert.equal(new Set(moves).size, moves.length, 'an unchanged position is not sent again');
  const [lat, lng] = args(moves[moves.length - 1]).map(Number);
  const expected = await page.evaluate(() => {
    const q = map.containerPointToLatLng([390, 300]);
    return [q.lat, q.lng];
  });
  assert.ok(Math.abs(lat - expected[0]) < 1e-9 && Math.abs(lng - expected[1]) < 1e-9);

  await page.mouse.move(300, 300);
  await page.dispatchEvent('#map', 'mouseout', { relatedTarget: null });
  const after = await posted();
  assert.equal(after[after.length - 1], 'MouseOut');
});

test('a left press posts LButtonDown and a right release posts RButtonUp with positions', async () => {
  await clearPosted();
  await page.mouse.click(200, 200);
  await page.mouse.click(250, 220, { button: 'right' });
  const msgs = await posted();
  const down = msgs.find((m) => m.startsWith('LButtonDown_'));
  const up = msgs.find((m) => m.startsWith('RButtonUp_'));
  assert.ok(down && up, msgs.join(' '));
  assert.equal(args(down).length, 2);
  const [lat, lng] = args(up).map(Number);
  const expected = await page.evaluate(() => {
    const q = map.containerPointToLatLng([250, 220]);
    return [q.lat, q.lng];
  });
  assert.ok(Math.abs(lat - expected[0]) < 1e-9 && Math.abs(lng - expected[1]) < 1e-9);
});

test('panning posts BoundsChanged with south, west, north, east and zoom', async () => {
  await call('zoomToBounds(46.0, 7.0, 46.4, 7.5)');
  await clearPosted();
  await page.mouse.move(400, 300);
  await page.mouse.down();
  await page.mouse.move(300, 250, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => window.posted.some((m) => m.startsWith('BoundsChanged_')));
  const msgs = (await posted()).filter((m) => m.startsWith('BoundsChanged_'));
  const a = args(msgs[msgs.length - 1]).map(Number);
  assert.equal(a.length, 5);
  const view = await page.evaluate(() => {
    const b = map.getBounds();
    return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast(), map.getZoom()];
  });
  assert.deepEqual(a, view);
  assert.ok(a[0] < a[2] && a[1] < a[3]);
  assert.equal(Number.isInteger(a[4]), true);
});

test('zoomToBounds fits the map to the area', async () => {
  await call('zoomToBounds(46.0, 7.0, 46.1, 7.2)');
  const v = await page.evaluate(() => {
    const b = map.getBounds();
    return { s: b.getSouth(), w: b.getWest(), n: b.getNorth(), e: b.getEast(), z: map.getZoom() };
  });
  assert.ok(v.s <= 46.0 && v.w <= 7.0 && v.n >= 46.1 && v.e >= 7.2, JSON.stringify(v));
  // Fitted, not merely contained: one zoom level more would cut the area.
  assert.ok(v.e - v.w < 0.2 * 4 && v.n - v.s < 0.1 * 8, JSON.stringify(v));
  const lat = await call('getCenterLat()');
  const lng = await call('getCenterLng()');
  assert.ok(Math.abs(lat - 46.05) < 0.01 && Math.abs(lng - 7.1) < 0.01);
});

test('ensureVisible leaves a visible area alone, centres a small one, fits a large one', async () => {
  await call('zoomToBounds(46.0, 7.0, 46.4, 7.5)');
  const before = await page.evaluate(() => [map.getCenter().lat, map.getCenter().lng, map.getZoom()]);

  await call('ensureVisible(46.1, 7.1, 46.2, 7.2)');
  const same = await page.evaluate(() => [map.getCenter().lat, map.getCenter().lng, map.getZoom()]);
  assert.deepEqual(same, before);

  await call('ensureVisible(47.0, 8.0, 47.05, 8.05)');
  const moved = await page.evaluate(() => [map.getCenter().lat, map.getCenter().lng, map.getZoom()]);
  assert.equal(moved[2], before[2], 'a small area far away is centred at the same zoom');
  assert.ok(Math.abs(moved[0] - 47.025) < 1e-6 && Math.abs(moved[1] - 8.025) < 1e-6);

  await call('ensureVisible(40.0, 0.0, 50.0, 20.0)');
  const fitted = await page.evaluate(() => {
    const b = map.getBounds();
    return { s: b.getSouth(), w: b.getWest(), n: b.getNorth(), e: b.getEast(), z: map.getZoom() };
  });
  assert.ok(fitted.z < before[2]);
  assert.ok(fitted.s <= 40 && fitted.w <= 0 && fitted.n >= 50 && fitted.e >= 20);
});

test('setTarget shows the reticle on top of the markers and clearTarget hides it', async () => {
  await setMarkers(SAMPLE);
  await call('zoomToBounds(46.0, 7.1, 46.2, 7.4)');
  await call('setTarget(46.2, 7.3)');
  const t = await page.evaluate(() => {
    const el = document.querySelector('.velm-target');
    const r = el.getBoundingClientRect();
    const pane = el.closest('.leaflet-pane');
    const markers = document.querySelector('.leaflet-marker-pane');
    const p = map.latLngToContainerPoint([46.2, 7.3]);
    return {
      cx: r.left + r.width / 2, cy: r.top + r.height / 2, px: p.x, py: p.y,
      above: Number(getComputedStyle(pane).zIndex) > Number(getComputedStyle(markers).zIndex),
      draggable: el.classList.contains('leaflet-marker-draggable'),
    };
  });
  assert.ok(Math.abs(t.cx - t.px) <= 1 && Math.abs(t.cy - t.py) <= 1, JSON.stringify(t));
  assert.ok(t.above);
  assert.equal(t.draggable, false);

  // Moving it keeps a single reticle.
  await call('setTarget(46.0, 7.4)');
  assert.equal(await page.locator('.velm-target').count(), 1);

  // The marker under the reticle still takes the click.
  const p = await markerPoint(2);
  await clearPosted();
  await page.mouse.click(p.x, p.y - 15);
  assert.ok((await posted()).includes('ClickMarker_2'));

  await call('clearTarget()');
  assert.equal(await page.locator('.velm-target').count(), 0);
});

test('getCenterLat and getCenterLng return the map centre as numbers', async () => {
  await call('zoomToBounds(-33.9, 18.3, -33.8, 18.5)');
  const lat = await call('getCenterLat()');
  const lng = await call('getCenterLng()');
  assert.equal(typeof lat, 'number');
  assert.ok(Math.abs(lat - -33.85) < 0.01 && Math.abs(lng - 18.4) < 0.01, `${lat} ${lng}`);
});

test('setLines is accepted without drawing anything', async () => {
  await call(`setLines('<lines>     <line lat_from="46.000000" lng_from="7.000000" lat_to="46.100000" lng_to="7.100000" /> </lines> ')`);
  assert.equal(await page.locator('.leaflet-overlay-pane path').count(), 0);
});

// ---- Map types ---------------------------------------------------------------

const TYPES = [
  { name: 'Streets', layers: [`${TILES}streets/{z}/{x}/{y}.png`], maxZoom: 18 },
  { name: 'Piste & relief', maxZoom: 17, layers: [
    `${TILES}base/{z}/{x}/{y}.png`, `${TILES}shading/{z}/{x}/{y}.png`, `${TILES}pistes/{z}/{x}/{y}.png`] },
];

// The layers control's entries and which one is checked.
async function controlEntries() {
  return page.$$eval('.leaflet-control-layers-base label', (labels) => labels.map((l) => ({
    name: l.textContent.trim(), checked: l.querySelector('input').checked,
  })));
}
// The shown tile layers, bottom first: the templates their tiles came from (tile
// addresses with the numbers put back to placeholders) and the zooms requested.
async function shownTileLayers() {
  const layers = await page.$$eval('.leaflet-tile-pane .leaflet-layer', (els) => els.map((el) => ({
    z: Number(getComputedStyle(el).zIndex),
    srcs: [...el.querySelectorAll('img.leaflet-tile')].map((t) => t.getAttribute('src')),
  })));
  layers.sort((a, b) => a.z - b.z);
  return layers.map((l) => ({
    templates: [...new Set(l.srcs.map((u) => u.replace(/\/\d+\/\d+\/\d+\.png$/, '/{z}/{x}/{y}.png')))],
    zooms: [...new Set(l.srcs.map((u) => Number(/\/(\d+)\/\d+\/\d+\.png$/.exec(u)[1])))],
  }));
}
async function setMapTypes(types, selected) {
  await page.evaluate(([t, s]) => setMapTypes(t, s), [types, selected]);
}

test('setMapTypes lists the types and stacks the layers of the one shown, bottom first', async () => {
  const cases = [
    { selected: 1, shown: 1 },
    { selected: 0, shown: 0 },
    { selected: 2, shown: 0 },
    { selected: -1, shown: 0 },
    { selected: undefined, shown: 0 },
  ];
  for (const c of cases) {
    const what = `selected ${c.selected}`;
    await setMapTypes(TYPES, c.selected);
    assert.deepEqual(await controlEntries(), TYPES.map((t, i) => ({ name: t.name, checked: i === c.shown })), what);
    assert.equal(await page.locator('.leaflet-control-layers').count(), 1, what);
    await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile').length > 0);
    assert.deepEqual((await shownTileLayers()).map((l) => l.templates),
                     TYPES[c.shown].layers.map((t) => [t]), what);
  }
  assert.ok(!(await posted()).some((m) => m.startsWith('MapType')), 'the host\'s own choice is not reported');
});

test('beyond a type\'s highest zoom its tiles are scaled up from that zoom', async () => {
  await page.evaluate(() => map.setView([46.5, 7.5], 19, { animate: false }));
  await setMapTypes(TYPES, 1);
  await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile').length > 0);
  for (const layer of await shownTileLayers()) assert.deepEqual(layer.zooms, [17]);
  assert.equal(await call('map.getZoom()'), 19);
});

test('setMapTypes replaces the earlier types and control; no types shows neither', async () => {
  await setMapTypes(TYPES, 1);
  await setMapTypes([{ name: 'Only', layers: [`${TILES}only/{z}/{x}/{y}.png`], maxZoom: 18 }], 0);
  assert.deepEqual(await controlEntries(), [{ name: 'Only', checked: true }]);
  await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile').length > 0);
  assert.deepEqual((await shownTileLayers()).map((l) => l.templates), [[`${TILES}only/{z}/{x}/{y}.png`]]);

  await setMapTypes([], 0);
  assert.equal(await page.locator('.leaflet-control-layers').count(), 0);
  assert.equal(await page.locator('.leaflet-tile-pane .leaflet-layer').count(), 0);
});

test('picking another type in the control shows it and posts MapType with its index', async () => {
  await setMapTypes(TYPES, 0);
  await clearPosted();
  await page.hover('.leaflet-control-layers');
  await page.locator('.leaflet-control-layers-base label', { hasText: TYPES[1].name }).click();
  assert.deepEqual((await posted()).filter((m) => m.startsWith('MapType')), ['MapType_1']);
  await page.waitForFunction(() => document.querySelectorAll('img.leaflet-tile').length > 0);
  assert.deepEqual((await shownTileLayers()).map((l) => l.templates), TYPES[1].layers.map((t) => [t]));
});

test('512 markers: time until drawn (measured, not asserted)', async () => {
  const points = [];
  for (let i = 0; i < 512; i++) {
    points.push({ id: i, lat: 46 + (i % 32) * 0.01, lng: 7 + Math.floor(i / 32) * 0.01,
                  colour: i % 7 === 0 ? 'green' : 'red' });
  }
  await call('zoomToBounds(46.0, 7.0, 46.31, 7.15)');
  const xml = markerXml(points);
  const ms = await page.evaluate((xml) => new Promise((resolve) => {
    const t0 = performance.now();
    window.markersCallStart = t0;
    setMarkers(xml);
    // Drawn: after the next frame has been laid out and painted.
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
  }), xml);
  assert.equal(await markersInPane(), 512);
  await markersSettled();
  const pictures = await page.evaluate(() => performance.now() - window.markersCallStart);
  const icons = Object.values(await markerIcons());
  assert.ok(icons.every((i) => i.src), 'every marker is a picture');
  console.log(`setMarkers with 512 markers drawn in ${ms.toFixed(1)} ms ` +
              `(every marker showing its picture after ${pictures.toFixed(0)} ms)`);
});
