// Point map page: the tie points of the document as numbered, draggable markers,
// a target reticle that follows the mouse in the picture view, and the map's
// mouse, drag and area reports sent back to the host.
'use strict';

// ============================================================================
// Host <-> page protocol. Everything the host calls and everything the page
// posts is listed here; the code below only implements it.
//
// Calls from the host (script text run in the page):
//   setMarkers('<markers><marker id=".." lat=".." lng=".." icon-url=".."/>..</markers>')
//       one draggable marker per element; markers not in the list are removed
//   setLines('<lines><line lat_from=".." lng_from=".." lat_to=".." lng_to=".."/>..</lines>')
//       accepted and kept; this page draws nothing with it
//   zoomToBounds(south, west, north, east)   fit the map to the area
//   ensureVisible(south, west, north, east)  nothing when both corners are visible,
//       else centre on the area when it fits at the current zoom, else fit it
//   setTarget(lat, lng)     show or move the reticle
//   clearTarget()           hide the reticle
//   getCenterLat(), getCenterLng()   the map centre, as a number
//   setMapTypes(types, selected)  the map types the user can pick from, replacing
//       any earlier ones: types = [{name: "OpenStreetMap", layers: ["<template>", ..],
//       maxZoom: 18}, ..], each template with {z} {x} {y} placeholders. A type's
//       layers are shown stacked, layer 0 at the bottom, as one base layer; a layers
//       control (top right) lists the types by name. `selected` is the type shown
//       first (out of range: the first one); no types: no tiles and no control
//
// Marker icons are the pictures at their "icon-url" (24 x 34, the point at pixel
// (12, 33)). Until its picture has arrived, and for good when it cannot be
// loaded, a marker is drawn as a pin of the same size, its colour and number
// read from the address (".../red5.png" is red, number 6).
//
// Messages to the host: a name and its arguments joined by "_", numbers in
// JavaScript's own notation ("." decimals).
const HostMessage = {
  mapLoaded:     ()             => 'MapLoaded',
  dragMarker:    (id, lat, lng) => ['DragMarker', id, lat, lng].join('_'),
  dragEndMarker: (id, lat, lng) => ['DragEndMarker', id, lat, lng].join('_'),
  clickMarker:   (id)           => ['ClickMarker', id].join('_'),
  mouseMove:     (lat, lng)     => ['MouseMove', lat, lng].join('_'),
  mouseOut:      ()             => 'MouseOut',
  // Left button down on the map (Ctrl+click makes a new point in the host).
  lButtonDown:   (lat, lng)     => ['LButtonDown', lat, lng].join('_'),
  // Right button released on the map: the host opens its "New point here" /
  // "New place here" menu at the last mouse position.
  rButtonUp:     (lat, lng)     => ['RButtonUp', lat, lng].join('_'),
  boundsChanged: (south, west, north, east, zoom) =>
    ['BoundsChanged', south, west, north, east, zoom].join('_'),
  // The user picked another map type in the layers control: its index in the
  // setMapTypes list. The host remembers the choice and passes it as `selected`
  // next time.
  mapType:       (index)        => ['MapType', index].join('_'),
};

// The single way out to the host. The Qt side provides window.velmBridge
// (backed by its web channel); without it messages are dropped.
function postToHost(text) {
  if (window.velmBridge && typeof window.velmBridge.post === 'function') {
    window.velmBridge.post(text);
  }
}
// ============================================================================

const map = L.map('map', {
  center: [20, 0],
  zoom: 2,
  minZoom: 1,
  maxZoom: 19,
  worldCopyJump: false,
});

// ---- Map types -------------------------------------------------------------

// Base layers: none until the host hands over its map types.
let mapTypeLayers = [];
let mapTypeControl = null;
// Set while setMapTypes itself shows a type, which is no choice of the user's.
let applyingMapTypes = false;

// The control shows names as HTML; a name is plain text.
function escapeHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function makeMapTypeLayer(type, index) {
  const maxZoom = type && type.maxZoom != null ? Number(type.maxZoom) : NaN;
  const templates = Array.isArray(type && type.layers) ? type.layers : [];
  // Explicit z-indexes keep layer 0 at the bottom whatever order tiles arrive in.
  const group = L.layerGroup(templates.map((template, i) => L.tileLayer(String(template), {
    maxZoom: 19,
    maxNativeZoom: isFinite(maxZoom) ? maxZoom : undefined,
    zIndex: i + 1,
  })));
  group.velmIndex = index;
  return group;
}

function setMapTypes(types, selected) {
  applyingMapTypes = true;
  try {
    if (mapTypeControl) {
      map.removeControl(mapTypeControl);
      mapTypeControl = null;
    }
    for (const layer of mapTypeLayers) map.removeLayer(layer);
    mapTypeLayers = Array.isArray(types) ? types.map(makeMapTypeLayer) : [];
    if (mapTypeLayers.length === 0) return;

    let first = Number(selected);
    if (!Number.isInteger(first) || first < 0 || first >= mapTypeLayers.length) first = 0;
    mapTypeLayers[first].addTo(map);
    // Layers are added one by one so that two types of the same name both show.
    // The control's own z-indexes would give every layer of a type the same one.
    mapTypeControl = L.control.layers(null, null, { position: 'topright', autoZIndex: false });
    mapTypeLayers.forEach((layer, i) => {
      const name = types[i] && types[i].name !== undefined ? String(types[i].name) : '';
      mapTypeControl.addBaseLayer(layer, escapeHtml(name));
    });
    mapTypeControl.addTo(map);
  } finally {
    applyingMapTypes = false;
  }
}

map.on('baselayerchange', (e) => {
  if (!applyingMapTypes && e.layer && e.layer.velmIndex !== undefined) {
    postToHost(HostMessage.mapType(e.layer.velmIndex));
  }
});

// ---- Markers ---------------------------------------------------------------

// Markers by the id the host gave them; the id is reported back unchanged.
const markersById = new Map();
let draggingId = null;
// The marker on which the mouse button went down, until it comes up.
let pressedId = null;

// The badge drawn when a marker's picture cannot be loaded. The icon address
// ends in colour word, number and ".png" (".../red5.png"), which give its look.
function iconStyle(iconUrl, id) {
  // Addresses and ids carry the point's index; users count points from 1.
  const m = /(red|green|blue|gray)(\d+)\.png$/i.exec(iconUrl || '');
  if (m) return { colour: m[1].toLowerCase(), number: String(Number(m[2]) + 1) };
  const index = Number(id);
  return { colour: 'red', number: Number.isInteger(index) ? String(index + 1) : String(id) };
}

function makeBadgeIcon(iconUrl, id) {
  const s = iconStyle(iconUrl, id);
  return L.divIcon({
    className: 'velm-marker ' + s.colour,
    html: '<div class="num">' + s.number + '</div>',
    iconSize: [24, 34],
    iconAnchor: [12, 33],
  });
}

// An image icon that reports a failed load. Leaflet reuses the marker's <img>
// when the icon changes, so the handler is assigned, not added, and replaces the
// one of the previous picture.
const PictureIcon = L.Icon.extend({
  createIcon(oldIcon) {
    const img = L.Icon.prototype.createIcon.call(this, oldIcon);
    img.onerror = this.options.onFailure || null;
    img.decoding = 'async';
    return img;
  },
});

// Marker pictures by address: 'loading', 'loaded' or 'failed'. A marker whose
// picture has loaded before shows it at once. Any other marker is drawn as the
// badge first and takes its picture when that has arrived: hundreds of distinct
// pictures take far longer to fetch than the badges take to draw, and the map
// should show its markers at once. A picture that cannot be loaded (no server,
// offline) leaves the badge, so a marker never disappears.
const pictureState = new Map();
// The loaded pictures stay referenced, so that the browser keeps them in its
// memory cache and a new marker with the same picture does not fetch it again.
const loadedPictures = new Map();
let picturesToLoad = [];
let arrivedPictures = new Set();

function pictureIcon(marker, iconUrl) {
  return new PictureIcon({
    iconUrl: iconUrl,
    iconSize: [24, 34],
    iconAnchor: [12, 33],
    // A picture that loaded once and fails now: back to the badge.
    onFailure: () => {
      if (marker.velmIconUrl === iconUrl) marker.setIcon(makeBadgeIcon(iconUrl, marker.velmId));
    },
  });
}

function makeIcon(marker, iconUrl) {
  const state = iconUrl ? pictureState.get(iconUrl) : 'failed';
  if (state === 'loaded') return pictureIcon(marker, iconUrl);
  if (state === undefined) requestPicture(iconUrl);
  return makeBadgeIcon(iconUrl, marker.velmId);
}

// Loads start once the markers have been drawn and the page is idle.
function requestPicture(iconUrl) {
  pictureState.set(iconUrl, 'loading');
  picturesToLoad.push(iconUrl);
  if (picturesToLoad.length === 1) requestIdleCallback(loadPictures, { timeout: 500 });
}

function loadPictures() {
  const urls = picturesToLoad;
  picturesToLoad = [];
  for (const url of urls) {
    const img = new Image();
    img.onload = () => {
      pictureState.set(url, 'loaded');
      loadedPictures.set(url, img);
      arrivedPictures.add(url);
      if (arrivedPictures.size === 1) requestAnimationFrame(showArrivedPictures);
    };
    img.onerror = () => pictureState.set(url, 'failed');
    img.src = url;
  }
}

// The pictures that arrived since the last frame replace their markers' badges.
// A marker under a held mouse button keeps its badge until the button is
// released: replacing the element under the mouse would end a click or a drag.
function showArrivedPictures() {
  const arrived = arrivedPictures;
  arrivedPictures = new Set();
  for (const marker of markersById.values()) {
    if (arrived.has(marker.velmIconUrl) && marker.velmId !== pressedId) showPicture(marker);
  }
}

function showPicture(marker) {
  if (!(marker.options.icon instanceof PictureIcon)) marker.setIcon(pictureIcon(marker, marker.velmIconUrl));
}

// After the release (and after the drag has ended) the held marker takes the
// picture that may have arrived meanwhile.
document.addEventListener('mouseup', () => {
  const marker = markersById.get(pressedId);
  pressedId = null;
  if (marker) {
    setTimeout(() => {
      if (pictureState.get(marker.velmIconUrl) === 'loaded' && markersById.get(marker.velmId) === marker) {
        showPicture(marker);
      }
    }, 0);
  }
});

function makeMarker(id, latLng, iconUrl) {
  const marker = L.marker(latLng, { draggable: true, autoPan: true });
  marker.velmId = id;
  marker.velmIconUrl = iconUrl;
  marker.setIcon(makeIcon(marker, iconUrl));
  marker.on('mousedown', () => { pressedId = marker.velmId; });
  marker.on('dragstart', () => { draggingId = marker.velmId; });
  marker.on('drag', () => {
    const p = marker.getLatLng();
    postToHost(HostMessage.dragMarker(marker.velmId, p.lat, p.lng));
  });
  marker.on('dragend', () => {
    const p = marker.getLatLng();
    draggingId = null;
    postToHost(HostMessage.dragEndMarker(marker.velmId, p.lat, p.lng));
    // The host selects the dragged point, as if it had been clicked.
    postToHost(HostMessage.clickMarker(marker.velmId));
  });
  marker.on('click', () => postToHost(HostMessage.clickMarker(marker.velmId)));
  return marker;
}

function setMarkers(xmlText) {
  const doc = new DOMParser().parseFromString(String(xmlText), 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return;
  const seen = new Set();
  for (const el of doc.getElementsByTagName('marker')) {
    const id = el.getAttribute('id');
    const lat = parseFloat(el.getAttribute('lat'));
    const lng = parseFloat(el.getAttribute('lng'));
    if (id === null || !isFinite(lat) || !isFinite(lng)) continue;
    const iconUrl = el.getAttribute('icon-url') || '';
    seen.add(id);
    let marker = markersById.get(id);
    if (!marker) {
      marker = makeMarker(id, [lat, lng], iconUrl);
      markersById.set(id, marker);
      marker.addTo(map);
      continue;
    }
    // A marker under the user's mouse keeps its own position until dropped.
    if (id !== draggingId) marker.setLatLng([lat, lng]);
    if (marker.velmIconUrl !== iconUrl) {
      marker.velmIconUrl = iconUrl;
      marker.setIcon(makeIcon(marker, iconUrl));
    }
  }
  for (const [id, marker] of markersById) {
    if (!seen.has(id)) {
      map.removeLayer(marker);
      markersById.delete(id);
    }
  }
}

// The mesh lines are kept for other pages' use; this page does not draw them.
let meshLinesXml = '';
function setLines(xmlText) {
  meshLinesXml = String(xmlText);
}

// ---- View ------------------------------------------------------------------

function areaOf(south, west, north, east) {
  return L.latLngBounds([south, west], [north, east]);
}

function zoomToBounds(south, west, north, east) {
  map.fitBounds(areaOf(south, west, north, east), { animate: false, padding: [20, 20] });
}

function ensureVisible(south, west, north, east) {
  const area = areaOf(south, west, north, east);
  const view = map.getBounds();
  if (view.contains(area)) return;
  const fits =
    area.getNorth() - area.getSouth() <= view.getNorth() - view.getSouth() &&
    area.getEast() - area.getWest() <= view.getEast() - view.getWest();
  if (fits) {
    map.setView(area.getCenter(), map.getZoom(), { animate: false });
  } else {
    zoomToBounds(south, west, north, east);
  }
}

function getCenterLat() { return map.getCenter().lat; }
function getCenterLng() { return map.getCenter().lng; }

// ---- Target reticle --------------------------------------------------------

// Its own pane above the marker pane keeps it on top of every marker.
map.createPane('velmTarget');
map.getPane('velmTarget').style.zIndex = 650;
map.getPane('velmTarget').style.pointerEvents = 'none';

const target = L.marker([0, 0], {
  pane: 'velmTarget',
  interactive: false,
  keyboard: false,
  icon: L.divIcon({
    className: 'velm-target',
    html: '<div class="ring"></div><div class="h"></div><div class="v"></div>',
    iconSize: [28, 28],
    iconAnchor: [14, 14],
  }),
});

function setTarget(lat, lng) {
  target.setLatLng([lat, lng]);
  if (!map.hasLayer(target)) target.addTo(map);
}

function clearTarget() {
  if (map.hasLayer(target)) map.removeLayer(target);
}

// ---- Mouse and area reports ------------------------------------------------

// Mouse moves are coalesced to at most one message per frame, and a position
// equal to the last one sent is not sent again.
let pendingMove = null;
let moveScheduled = false;
let lastMove = '';

function flushMove() {
  moveScheduled = false;
  if (!pendingMove) return;
  const text = HostMessage.mouseMove(pendingMove.lat, pendingMove.lng);
  pendingMove = null;
  if (text === lastMove) return;
  lastMove = text;
  postToHost(text);
}

map.on('mousemove', (e) => {
  pendingMove = e.latlng;
  if (!moveScheduled) {
    moveScheduled = true;
    requestAnimationFrame(flushMove);
  }
});

map.on('mouseout', () => {
  // A move still waiting would arrive after the leave; drop it.
  pendingMove = null;
  lastMove = '';
  postToHost(HostMessage.mouseOut());
});

// A press on a marker belongs to the marker (click or drag), not to the map.
map.on('mousedown', (e) => {
  const onMarker = e.originalEvent.target instanceof Element &&
                   e.originalEvent.target.closest('.leaflet-marker-icon');
  if (e.originalEvent.button === 0 && !onMarker) {
    postToHost(HostMessage.lButtonDown(e.latlng.lat, e.latlng.lng));
  }
});

// The right button is reported on release; the browser's own menu is suppressed
// (Leaflet prevents it when the map listens for 'contextmenu').
map.getContainer().addEventListener('mouseup', (e) => {
  if (e.button !== 2) return;
  const p = map.mouseEventToLatLng(e);
  postToHost(HostMessage.rButtonUp(p.lat, p.lng));
});
map.on('contextmenu', () => {});

function postBounds() {
  const b = map.getBounds();
  postToHost(HostMessage.boundsChanged(
    b.getSouth(), b.getWest(), b.getNorth(), b.getEast(), map.getZoom()));
}
map.on('moveend', postBounds);

// The map exists and has its first view: tell the host it may call in.
postBounds();
postToHost(HostMessage.mapLoaded());
