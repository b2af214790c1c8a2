// Geo design page: a web map of the fourteen tile sources on which the user
// marks the area of a geo version with a rectangle and five handles, and a
// "CREATE MAP" button. The host keeps the area; the page shows it and reports
// what the user does with it.
'use strict';

// ============================================================================
// Host <-> page protocol. Everything the host calls and everything the page
// posts is listed here; the code below only implements it.
//
// Calls from the host (script text run in the page):
//   setTileSources(sources, iconBase)  the tiles of the sources, in the order of
//       the host's tile provider table (the order of SOURCE_NAMES below):
//       sources = [{layers: ["<template>", ..], maxZoom: 18}, ..], each template
//       with {z} {x} {y} placeholders, layer 0 at the bottom. iconBase is the
//       marker folder address the handle pictures come from ("" for none).
//   zoomToBounds(south, west, north, east)   fit the map to the area
//   setDocArea(south, west, north, east)     draw the area as a blue outline and
//       place its handles: the middle of each edge (resizing) and the centre
//       (moving), replacing the previous ones
//   setMapType(index)     show the source at that index of the table
//   resetMapArea()        answer with ResetBounds and the visible area
//
// Messages to the host: a name and its arguments joined by "_", numbers in
// JavaScript's own notation ("." decimals).
const HostMessage = {
  mapLoaded:     ()     => 'MapLoaded',
  // An edge handle is being dragged / was dropped: the area with that edge moved
  // to the handle (not put in order: an edge dragged past its opposite one is
  // reported as it is).
  areaResizing:  (a, zoom) => ['AreaResizing', a.south, a.west, a.north, a.east, zoom].join('_'),
  areaResized:   (a, zoom) => ['AreaResized', a.south, a.west, a.north, a.east, zoom].join('_'),
  // The centre handle is being dragged / was dropped at this position.
  areaMoving:    (lat, lng) => ['AreaMoving', lat, lng].join('_'),
  areaMoved:     (lat, lng) => ['AreaMoved', lat, lng].join('_'),
  resetBounds:   (b, zoom) => ['ResetBounds', b.getSouth(), b.getWest(), b.getNorth(), b.getEast(), zoom].join('_'),
  // The user picked another source in the list: its index in the table.
  mapTypeChanged: (index) => ['MapTypeChanged', index].join('_'),
  zoomChanged:   (zoom) => ['ZoomChanged', zoom].join('_'),
  lButtonDown:   (lat, lng) => ['LButtonDown', lat, lng].join('_'),
  // Right button released on the map: the host offers "Reset area".
  rButtonUp:     (lat, lng) => ['RButtonUp', lat, lng].join('_'),
  createMap:     () => 'CreateMap',
};

// The page's own names of the tile sources, in table order.
const SOURCE_NAMES = ['OSM', 'OPM', 'CYCLE', 'PETROSE', 'MAPQUEST', 'BING', 'USGS-NATIONAL', 'ARCGIS-W',
                      'ARCGIS-US', 'USGS-TOPO', 'TOPOSM', 'BING-SAT', 'USGS-AERIAL', 'OVI-SAT'];

// The single way out to the host. The Qt side provides window.velmBridge
// (backed by its web channel); without it messages are dropped.
function postToHost(text) {
  if (window.velmBridge && typeof window.velmBridge.post === 'function') {
    window.velmBridge.post(text);
  }
}
// ============================================================================

const map = L.map('map', {
  center: [37.74255, -119.58721],
  zoom: 12,
  minZoom: 1,
  maxZoom: 19,
  worldCopyJump: false,
});

// ---- Tile sources ----------------------------------------------------------

let sourceLayers = [];     // one layer group per source, in table order
let shownSource = -1;
let iconBase = '';

function makeSourceLayer(source) {
  const maxZoom = source && source.maxZoom != null ? Number(source.maxZoom) : NaN;
  const templates = Array.isArray(source && source.layers) ? source.layers : [];
  return L.layerGroup(templates.map((template, i) => L.tileLayer(String(template), {
    maxZoom: 19,
    maxNativeZoom: isFinite(maxZoom) ? maxZoom : undefined,
    zIndex: i + 1,
  })));
}

function showSource(index) {
  if (shownSource >= 0 && sourceLayers[shownSource]) map.removeLayer(sourceLayers[shownSource]);
  shownSource = -1;
  if (index >= 0 && index < sourceLayers.length) {
    sourceLayers[index].addTo(map);
    shownSource = index;
  }
  sourceList.value = String(index);
}

function setTileSources(sources, base) {
  const previous = shownSource;
  if (shownSource >= 0) map.removeLayer(sourceLayers[shownSource]);
  shownSource = -1;
  sourceLayers = Array.isArray(sources) ? sources.map(makeSourceLayer) : [];
  const newBase = base ? String(base) : '';
  const iconsChange = newBase !== iconBase;
  iconBase = newBase;
  if (previous >= 0) showSource(previous);
  if (iconsChange) refreshHandleIcons();
  drawArea();
}

function setMapType(index) {
  const i = Number(index);
  showSource(Number.isInteger(i) ? i : -1);
}

// The list of sources (top right).
const sourceList = document.createElement('select');
SOURCE_NAMES.forEach((name, i) => {
  const option = document.createElement('option');
  option.value = String(i);
  option.textContent = name;
  sourceList.appendChild(option);
});
sourceList.value = '';
sourceList.addEventListener('change', () => {
  const index = Number(sourceList.value);
  showSource(index);
  postToHost(HostMessage.mapTypeChanged(index));
});

const SourceControl = L.Control.extend({
  onAdd() {
    const box = L.DomUtil.create('div', 'leaflet-bar velm-source');
    box.appendChild(sourceList);
    L.DomEvent.disableClickPropagation(box);
    L.DomEvent.disableScrollPropagation(box);
    return box;
  },
});
new SourceControl({ position: 'topright' }).addTo(map);

// "CREATE MAP" (bottom left).
const CreateControl = L.Control.extend({
  onAdd() {
    const box = L.DomUtil.create('div', 'leaflet-bar');
    const button = L.DomUtil.create('button', 'velm-create', box);
    button.id = 'create-map';
    button.type = 'button';
    button.textContent = 'CREATE MAP';
    L.DomEvent.disableClickPropagation(box);
    L.DomEvent.on(button, 'click', () => postToHost(HostMessage.createMap()));
    return box;
  },
});
new CreateControl({ position: 'bottomleft' }).addTo(map);

// ---- Area and handles ------------------------------------------------------

// The area as the host last set it, or as the handle being dragged makes it.
let area = null;
const outline = L.rectangle([[0, 0], [0, 0]], { color: '#1565c0', weight: 3, fill: false, interactive: false });
// The handles by role: edge handles resize, the centre one moves the area.
const handles = {};
let draggedRole = null;

const HANDLE_ROLES = {
  north:  { icon: 'resize_vert', glyph: '\u2195', at: (a) => [a.north, (a.west + a.east) / 2] },
  south:  { icon: 'resize_vert', glyph: '\u2195', at: (a) => [a.south, (a.west + a.east) / 2] },
  west:   { icon: 'resize_horz', glyph: '\u2194', at: (a) => [(a.north + a.south) / 2, a.west] },
  east:   { icon: 'resize_horz', glyph: '\u2194', at: (a) => [(a.north + a.south) / 2, a.east] },
  centre: { icon: 'move', glyph: '\u2725', at: (a) => [(a.north + a.south) / 2, (a.west + a.east) / 2] },
};

// The handle's picture from the marker folder, over the page's own drawing,
// which shows when the picture cannot be loaded.
function handleIcon(role) {
  const r = HANDLE_ROLES[role];
  const img = iconBase ? '<img src="' + iconBase.replace(/"/g, '%22') + r.icon + '.png" ' +
                         'onerror="this.remove()" alt="">' : '';
  return L.divIcon({
    className: 'velm-handle ' + r.icon,
    html: '<div class="face">' + r.glyph + '</div>' + img,
    iconSize: [24, 24],
    iconAnchor: [12, 12],
  });
}

// The area the dragged handle makes: its edge moved to the handle, along the
// handle's own axis only.
function areaWithEdge(role, latLng) {
  const a = { ...area };
  if (role === 'north') a.north = latLng.lat;
  else if (role === 'south') a.south = latLng.lat;
  else if (role === 'west') a.west = latLng.lng;
  else if (role === 'east') a.east = latLng.lng;
  return a;
}

function shiftedArea(latLng) {
  const dLat = (area.north + area.south) / 2 - latLng.lat;
  const dLng = (area.west + area.east) / 2 - latLng.lng;
  return { south: area.south - dLat, west: area.west - dLng, north: area.north - dLat, east: area.east - dLng };
}

function makeHandle(role) {
  const handle = L.marker(HANDLE_ROLES[role].at(area), { draggable: true, icon: handleIcon(role), zIndexOffset: 1000 });
  handle.velmRole = role;
  handle.on('dragstart', () => { draggedRole = role; });
  handle.on('drag', () => onHandleDrag(handle, false));
  handle.on('dragend', () => {
    onHandleDrag(handle, true);
    draggedRole = null;
    placeHandles();
  });
  handle.on('mousedown', (e) => L.DomEvent.stopPropagation(e));
  return handle;
}

function onHandleDrag(handle, end) {
  if (!area) return;
  const role = handle.velmRole;
  let p = handle.getLatLng();
  if (role === 'centre') {
    area = shiftedArea(p);
    postToHost(end ? HostMessage.areaMoved(p.lat, p.lng) : HostMessage.areaMoving(p.lat, p.lng));
  } else {
    // An edge handle stays on its axis through the area's middle.
    const on = HANDLE_ROLES[role].at(areaWithEdge(role, p));
    if (role === 'north' || role === 'south') p = L.latLng(p.lat, on[1]);
    else p = L.latLng(on[0], p.lng);
    handle.setLatLng(p);
    area = areaWithEdge(role, p);
    const zoom = map.getZoom();
    postToHost(end ? HostMessage.areaResized(area, zoom) : HostMessage.areaResizing(area, zoom));
  }
  drawOutline();
}

function drawOutline() {
  outline.setBounds([[area.south, area.west], [area.north, area.east]]);
}

// Every handle at its place on the area; the one under the user's mouse stays
// where the mouse has it.
function placeHandles() {
  for (const role of Object.keys(HANDLE_ROLES)) {
    if (role !== draggedRole) handles[role].setLatLng(HANDLE_ROLES[role].at(area));
  }
}

function drawArea() {
  if (!area) return;
  drawOutline();
  if (!map.hasLayer(outline)) outline.addTo(map);
  for (const role of Object.keys(HANDLE_ROLES)) {
    if (!handles[role]) {
      handles[role] = makeHandle(role);
      handles[role].addTo(map);
    }
  }
  placeHandles();
}

// The handles' pictures come from the icon base; the one being dragged keeps its
// own until it is let go (a new icon would drop the drag).
function refreshHandleIcons() {
  for (const role of Object.keys(handles)) {
    if (role !== draggedRole) handles[role].setIcon(handleIcon(role));
  }
}

function setDocArea(south, west, north, east) {
  const a = { south: Number(south), west: Number(west), north: Number(north), east: Number(east) };
  if (![a.south, a.west, a.north, a.east].every(isFinite)) return;
  area = a;
  drawArea();
}

// ---- View ------------------------------------------------------------------

function zoomToBounds(south, west, north, east) {
  map.fitBounds(L.latLngBounds([south, west], [north, east]), { animate: false, padding: [30, 30] });
}

function resetMapArea() {
  postToHost(HostMessage.resetBounds(map.getBounds(), map.getZoom()));
}

map.on('zoomend', () => postToHost(HostMessage.zoomChanged(map.getZoom())));

map.on('mousedown', (e) => {
  const onHandle = e.originalEvent.target instanceof Element &&
                   e.originalEvent.target.closest('.leaflet-marker-icon');
  if (e.originalEvent.button === 0 && !onHandle) {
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

// The map exists: tell the host it may call in.
postToHost(HostMessage.zoomChanged(map.getZoom()));
postToHost(HostMessage.mapLoaded());
