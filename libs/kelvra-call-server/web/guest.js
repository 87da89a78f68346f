'use strict';
// The guest page: devices, join, signalling over one WebSocket, the WebRTC answer side, chat.
// Every text from outside (tables, chat, labels, names) goes in as text, never as markup.

const $ = (id) => document.getElementById(id);

const query = new URLSearchParams(location.search);
const room = query.get('r') || '';
const token = query.get('t') || '';
const slotText = query.get('s');
// Absent means slot 0; anything but a whole number 0-255 makes the link unusable.
const slotValid = slotText === null || (/^[0-9]{1,3}$/.test(slotText) && Number(slotText) <= 255);
const slot = slotText === null || !slotValid ? 0 : Number(slotText);

let strings = {};
let fallback = {};
let languages = [];
let currentLang = 'en';
let localStream = null;
let screenTrack = null;
let meterTimer = null;
let meterCtx = null;
let quality = { height: 720, maxBitrate: 2500000 };
let ws = null;
let pc = null;
let iceServers = [];
let currentStatus = null;
let leaving = false;
let admitted = null;
let restartTimer = null;
let toastTimer = null;
let unread = 0;
let reconnectTimer = null;

// ---- storage (a refusal just means nothing is remembered)

function load(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
function store(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* ignored */ }
}

// ---- translation

function t(key) {
  const own = strings[key];
  if (typeof own === 'string' && own !== '') return own;
  const en = fallback[key];
  if (typeof en === 'string' && en !== '') return en;
  return key;
}

function applyStrings() {
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = t(el.dataset.i18nPlaceholder);
  for (const el of document.querySelectorAll('[data-i18n-title]')) {
    const text = t(el.dataset.i18nTitle);
    el.title = text;
    el.setAttribute('aria-label', text);
  }
  if (currentStatus) setStatus(currentStatus.key, currentStatus.live);
}

async function fetchJson(path) {
  const res = await fetch(path, { cache: 'no-store' });
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return res.json();
}

function pickInitialLanguage() {
  const has = (code) => languages.some((l) => l.code === code);
  const stored = load('kelvra-lang');
  if (stored && has(stored)) return stored;
  let wanted = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || 'en'];
  for (const raw of wanted) {
    const tag = String(raw).toLowerCase();
    if (tag.startsWith('zh')) {
      return ['tw', 'hk', 'mo', 'hant'].some((p) => tag.includes(p)) ? 'zh-TW' : 'zh-CN';
    }
    let base = tag.split('-')[0];
    base = { iw: 'he', jw: 'jv', nb: 'no', nn: 'no', fil: 'tl' }[base] || base;
    const hit = languages.find((l) => l.code.toLowerCase() === base);
    if (hit) return hit.code;
  }
  return 'en';
}

async function setLanguage(code) {
  let entry = languages.find((l) => l.code === code) || languages.find((l) => l.code === 'en');
  if (!entry) return;
  let table = {};
  try {
    const got = await fetchJson('locales/' + encodeURIComponent(entry.code) + '.json');
    if (got && typeof got === 'object' && !Array.isArray(got)) table = got;
  } catch (e) { /* texts then come from English */ }
  strings = table;
  currentLang = entry.code;
  document.documentElement.lang = entry.code;
  document.documentElement.dir = entry.rtl ? 'rtl' : 'ltr';
  $('langName').textContent = entry.name;
  store('kelvra-lang', entry.code);
  applyStrings();
  renderLangList();
}

// ---- language menu

function renderLangList() {
  const list = $('langList');
  const q = $('langSearch').value.trim().toLowerCase();
  const rows = [];
  for (const l of languages) {
    if (q && !(l.name.toLowerCase().includes(q) || l.code.toLowerCase().startsWith(q))) continue;
    const row = document.createElement('div');
    row.className = 'langRow' + (l.code === currentLang ? ' current' : '');
    row.setAttribute('role', 'option');
    row.setAttribute('aria-selected', l.code === currentLang ? 'true' : 'false');
    const name = document.createElement('span');
    name.textContent = l.name;
    const code = document.createElement('span');
    code.className = 'code';
    code.textContent = l.code;
    row.append(name, code);
    row.addEventListener('click', () => { closeLangMenu(); setLanguage(l.code); });
    rows.push(row);
  }
  list.replaceChildren(...rows);
}

function closeLangMenu() {
  $('langMenu').hidden = true;
  $('langBtn').setAttribute('aria-expanded', 'false');
}

$('langBtn').addEventListener('click', (ev) => {
  ev.stopPropagation();
  const menu = $('langMenu');
  if (!menu.hidden) { closeLangMenu(); return; }
  menu.hidden = false;
  $('langBtn').setAttribute('aria-expanded', 'true');
  $('langSearch').value = '';
  renderLangList();
  $('langSearch').focus();
});
$('langSearch').addEventListener('input', renderLangList);
document.addEventListener('click', (ev) => {
  const menu = $('langMenu');
  if (!menu.hidden && !menu.contains(ev.target) && ev.target !== $('langBtn')) closeLangMenu();
});

// ---- devices

function cameraConstraints() {
  const height = quality.height;
  return { height: { ideal: height }, width: { ideal: Math.round(height * 16 / 9) }, frameRate: { ideal: 30 } };
}

async function openDevices() {
  const filled = $('camSel').value !== '';
  const cam = $('camSel').value || load('kelvra-cam');
  const mic = $('micSel').value || load('kelvra-mic');
  const video = cameraConstraints();
  const audio = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  if (cam) video.deviceId = filled ? { exact: cam } : { ideal: cam };
  if (mic) audio.deviceId = filled ? { exact: mic } : { ideal: mic };
  let micOff = false;
  let camOff = false;
  if (localStream) {
    const a = localStream.getAudioTracks()[0];
    const v = localStream.getVideoTracks()[0];
    micOff = !!a && !a.enabled;
    camOff = !!v && !v.enabled;
    for (const track of localStream.getTracks()) track.stop();
  }
  const stream = await navigator.mediaDevices.getUserMedia({ video, audio });
  for (const a of stream.getAudioTracks()) a.enabled = !micOff;
  for (const v of stream.getVideoTracks()) v.enabled = !camOff;
  localStream = stream;
  $('preview').srcObject = stream;
  if (!screenTrack) $('selfView').srcObject = stream;
  startMeter();
  await listDevices();
  if (pc) {
    const a = stream.getAudioTracks()[0];
    const v = screenTrack || stream.getVideoTracks()[0];
    for (const sender of pc.getSenders()) {
      if (!sender.track) continue;
      const next = sender.track.kind === 'audio' ? a : v;
      if (next) sender.replaceTrack(next).catch(() => {});
    }
  }
}

async function listDevices() {
  let devices = [];
  try { devices = await navigator.mediaDevices.enumerateDevices(); } catch (e) { return; }
  const fill = (select, kind, word, running) => {
    const previous = select.value;
    const options = [];
    let n = 0;
    for (const d of devices) {
      if (d.kind !== kind) continue;
      n += 1;
      options.push(new Option(d.label || (t(word) + ' ' + n), d.deviceId));
    }
    select.replaceChildren(...options);
    const runningId = running && running.getSettings ? running.getSettings().deviceId : '';
    if (runningId && options.some((o) => o.value === runningId)) select.value = runningId;
    else if (options.some((o) => o.value === previous)) select.value = previous;
  };
  fill($('camSel'), 'videoinput', 'call.guest.camera', localStream && localStream.getVideoTracks()[0]);
  fill($('micSel'), 'audioinput', 'call.guest.microphone', localStream && localStream.getAudioTracks()[0]);
}

function startMeter() {
  if (meterTimer) { clearInterval(meterTimer); meterTimer = null; }
  if (meterCtx) { meterCtx.close().catch(() => {}); meterCtx = null; }
  const track = localStream && localStream.getAudioTracks()[0];
  if (!track) return;
  try {
    meterCtx = new AudioContext();
    const source = meterCtx.createMediaStreamSource(new MediaStream([track]));
    const analyser = meterCtx.createAnalyser();
    analyser.fftSize = 512;
    source.connect(analyser);
    const data = new Uint8Array(analyser.fftSize);
    const bar = $('micMeter');
    meterTimer = setInterval(() => {
      analyser.getByteTimeDomainData(data);
      let peak = 0;
      for (const v of data) peak = Math.max(peak, Math.abs(v - 128));
      bar.style.width = Math.min(100, peak / 128 * 140) + '%';
    }, 80);
  } catch (e) { /* no meter */ }
}

async function pickDevice(key, value) {
  store(key, value);
  try {
    await openDevices();
  } catch (e) {
    if ($('callView').hidden) showJoinError(e); else toast(deviceErrorText(e));
  }
}
$('camSel').addEventListener('change', () => pickDevice('kelvra-cam', $('camSel').value));
$('micSel').addEventListener('change', () => pickDevice('kelvra-mic', $('micSel').value));

function deviceErrorText(e) {
  if (!window.isSecureContext) return t('call.guest.need_https');
  if (e && e.name === 'NotAllowedError') return t('call.guest.permission');
  const detail = e ? (e.name || e.message || String(e)) : '';
  return t('call.guest.device_error') + ' (' + detail + ')';
}

function showJoinError(e) {
  const line = $('joinError');
  line.textContent = deviceErrorText(e);
  line.hidden = false;
}

// ---- join and the socket

$('joinBtn').addEventListener('click', async () => {
  const line = $('joinError');
  line.hidden = true;
  if (!room || !token || !slotValid) {
    line.textContent = t('call.guest.bad_link');
    line.hidden = false;
    return;
  }
  if (!localStream) {
    try { await openDevices(); } catch (e) { showJoinError(e); return; }
  }
  store('kelvra-guest-name', $('name').value.trim());
  $('devSlot').append($('devices'));
  $('joinView').hidden = true;
  $('callView').hidden = false;
  setStatus('call.guest.connecting', false);
  connect();
});

function send(message) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}
function signal(payload) { send({ type: 'signal', slot, payload }); }

function connect() {
  leaving = false;
  admitted = null;
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  url.hash = '';
  const socket = new WebSocket(url.href);
  ws = socket;
  socket.addEventListener('open', () => {
    const name = $('name').value.trim() || ('Guest ' + (slot + 1));
    send({ type: 'guest-join', room, slot, token, name });
  });
  socket.addEventListener('message', (ev) => {
    let m;
    try { m = JSON.parse(ev.data); } catch (e) { return; }
    if (m && typeof m === 'object') onMessage(m);
  });
  socket.addEventListener('close', () => {
    if (ws !== socket) return;
    ws = null;
    if (leaving) return;
    if (!currentStatus || currentStatus.key !== 'call.guest.waiting_host') setStatus('call.guest.reconnecting', false);
    clearTimeout(reconnectTimer);
    reconnectTimer = setTimeout(() => { if (!leaving) connect(); }, 2000);
  });
}

function onMessage(m) {
  switch (m.type) {
    case 'guest-ready':
      iceServers = Array.isArray(m.ice_servers) ? m.ice_servers : [];
      if (m.host_online) updateStatus(); else setStatus('call.guest.waiting_host', false);
      break;
    case 'signal': onPayload(m.payload); break;
    case 'chat': addChat(false, String(m.text == null ? '' : m.text)); break;
    case 'host-left':
      closePeer();
      $('remote').srcObject = null;
      $('talkBadge').hidden = true;
      setStatus('call.guest.waiting_host', false);
      break;
    case 'host-online': updateStatus(); break;
    case 'kicked': end('call.guest.ended'); break;
    case 'rejected': end('call.guest.rejected'); break;
    case 'error':
      if (m.code === 'bad-link') end('call.guest.bad_link');
      else if (m.code === 'no-room') {
        setStatus('call.guest.waiting_host', false);
        if (ws) ws.close();
      }
      break;
    default: break;
  }
}

function onPayload(p) {
  if (!p || typeof p !== 'object') return;
  switch (p.kind) {
    case 'offer': answerOffer(p.sdp).catch(() => {}); break;
    case 'ice':
      if (pc && p.candidate) {
        pc.addIceCandidate({ candidate: String(p.candidate), sdpMLineIndex: Number(p.sdpMLineIndex) || 0 }).catch(() => {});
      }
      break;
    case 'state':
      admitted = p.admitted === true;
      $('talkBadge').hidden = p.talkback !== true;
      updateStatus();
      break;
    case 'quality': {
      const h = Number(p.height);
      const b = Number(p.maxBitrate);
      quality = { height: h > 0 ? h : 720, maxBitrate: b > 0 ? b : 2500000 };
      applyQuality();
      break;
    }
    case 'mute':
      if (micOn()) setMic(false);
      toast(t('call.guest.muted_by_host'));
      break;
    default: break;
  }
}

// ---- WebRTC (the host offers, the page answers)

function closePeer() {
  if (pc) { try { pc.close(); } catch (e) { /* ignored */ } }
  pc = null;
  clearTimeout(restartTimer);
  restartTimer = null;
}

function newPeer() {
  const peer = new RTCPeerConnection({ iceServers });
  const remote = new MediaStream();
  peer.addEventListener('icecandidate', (ev) => {
    if (peer !== pc) return;
    if (ev.candidate && ev.candidate.candidate) {
      signal({ candidate: ev.candidate.candidate, kind: 'ice', sdpMLineIndex: ev.candidate.sdpMLineIndex || 0 });
    }
  });
  peer.addEventListener('track', (ev) => {
    if (peer !== pc) return;
    remote.addTrack(ev.track);
    const video = $('remote');
    if (video.srcObject !== remote) video.srcObject = remote;
    const played = video.play();
    if (played) played.catch(() => {});
  });
  peer.addEventListener('connectionstatechange', () => {
    if (peer !== pc) return;
    clearTimeout(restartTimer);
    restartTimer = null;
    const state = peer.connectionState;
    if (state === 'connected') {
      applyQuality();
      updateStatus();
    } else if (state === 'failed' || state === 'disconnected') {
      const failed = state === 'failed';
      setStatus(failed ? 'call.guest.failed' : 'call.guest.reconnecting', false);
      restartTimer = setTimeout(() => {
        restartTimer = null;
        if (peer === pc && peer.connectionState !== 'connected') signal({ kind: 'restart' });
      }, failed ? 1000 : 5000);
    } else {
      updateStatus();
    }
  });
  return peer;
}

async function answerOffer(sdp) {
  $('remote').srcObject = null;
  closePeer();
  const peer = newPeer();
  pc = peer;
  await peer.setRemoteDescription({ type: 'offer', sdp: String(sdp) });
  if (peer !== pc) return;
  const outgoing = [];
  if (localStream) {
    const a = localStream.getAudioTracks()[0];
    if (a) outgoing.push(a);
  }
  const v = screenTrack || (localStream && localStream.getVideoTracks()[0]);
  if (v) outgoing.push(v);
  for (const track of outgoing) {
    const stream = localStream || new MediaStream([track]);
    const free = peer.getTransceivers().find((tr) =>
      tr.receiver.track && tr.receiver.track.kind === track.kind && !tr.sender.track && !tr.stopped);
    if (free) {
      await free.sender.replaceTrack(track);
      free.direction = 'sendrecv';
      if (free.sender.setStreams) free.sender.setStreams(stream);
    } else {
      peer.addTrack(track, stream);
    }
  }
  const answer = await peer.createAnswer();
  if (peer !== pc) return;
  await peer.setLocalDescription(answer);
  if (peer !== pc) return;
  signal({ kind: 'answer', sdp: peer.localDescription.sdp });
  updateStatus();
  if (screenTrack) signal({ kind: 'media', screen: true });
}

async function applyQuality() {
  const cam = localStream && localStream.getVideoTracks()[0];
  if (cam) { try { await cam.applyConstraints(cameraConstraints()); } catch (e) { /* ignored */ } }
  if (!pc) return;
  for (const sender of pc.getSenders()) {
    if (!sender.track || sender.track.kind !== 'video') continue;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
      params.encodings[0].maxBitrate = quality.maxBitrate;
      await sender.setParameters(params);
    } catch (e) { /* before negotiation */ }
  }
}

// ---- status

function setStatus(key, live) {
  currentStatus = { key, live };
  const el = $('status');
  el.textContent = t(key);
  el.classList.toggle('live', !!live);
}

function updateStatus() {
  $('waitBox').hidden = admitted !== false;
  if (admitted === false) setStatus('call.guest.waiting_room', false);
  else if (pc && pc.connectionState === 'connected') setStatus('call.guest.live', true);
  else setStatus('call.guest.connecting', false);
}

// ---- microphone, camera, screen

function micOn() {
  const a = localStream && localStream.getAudioTracks()[0];
  return !!a && a.enabled;
}

function setMic(on) {
  const a = localStream && localStream.getAudioTracks()[0];
  if (a) a.enabled = on;
  const b = $('micBtn');
  b.classList.toggle('off', !on);
  b.dataset.i18nTitle = on ? 'call.guest.mute' : 'call.guest.unmute';
  b.title = t(b.dataset.i18nTitle);
  b.setAttribute('aria-label', b.title);
}

function setCam(on) {
  const v = localStream && localStream.getVideoTracks()[0];
  if (v) v.enabled = on;
  const b = $('camBtn');
  b.classList.toggle('off', !on);
  b.dataset.i18nTitle = on ? 'call.guest.camera_off' : 'call.guest.camera_on';
  b.title = t(b.dataset.i18nTitle);
  b.setAttribute('aria-label', b.title);
}

$('micBtn').addEventListener('click', () => setMic(!micOn()));
$('camBtn').addEventListener('click', () => {
  const v = localStream && localStream.getVideoTracks()[0];
  setCam(!(v && v.enabled));
});

function videoSender() {
  return pc ? pc.getSenders().find((s) => s.track && s.track.kind === 'video') : null;
}

function setShareButton(on) {
  const b = $('shareBtn');
  b.classList.toggle('on', on);
  b.dataset.i18nTitle = on ? 'call.guest.stop_share' : 'call.guest.share_screen';
  b.title = t(b.dataset.i18nTitle);
  b.setAttribute('aria-label', b.title);
}

async function startShare() {
  let stream;
  try {
    stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 30 } }, audio: false });
  } catch (e) {
    if (e && (e.name === 'NotAllowedError' || e.name === 'AbortError')) return;
    toast(t('call.guest.share_error'));
    return;
  }
  const track = stream.getVideoTracks()[0];
  if (!track) return;
  try { track.contentHint = 'detail'; } catch (e) { /* ignored */ }
  screenTrack = track;
  track.addEventListener('ended', () => { if (screenTrack === track) stopShare(true); });
  const self = $('selfView');
  self.srcObject = new MediaStream([track]);
  self.classList.add('screen');
  const sender = videoSender();
  if (sender) sender.replaceTrack(track).catch(() => {});
  setShareButton(true);
  signal({ kind: 'media', screen: true });
}

function stopShare(tell) {
  if (!screenTrack) return;
  const track = screenTrack;
  screenTrack = null;
  track.stop();
  const self = $('selfView');
  self.srcObject = localStream;
  self.classList.remove('screen');
  const cam = localStream && localStream.getVideoTracks()[0];
  const sender = pc ? pc.getSenders().find((s) => s.track === track || (s.track && s.track.kind === 'video')) : null;
  if (sender && cam) sender.replaceTrack(cam).catch(() => {});
  setShareButton(false);
  if (tell) signal({ kind: 'media', screen: false });
}

if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) $('shareBtn').hidden = true;
$('shareBtn').addEventListener('click', () => { if (screenTrack) stopShare(true); else startShare(); });

// ---- panels, chat, notices

$('devBtn').addEventListener('click', () => { $('devPanel').hidden = !$('devPanel').hidden; });
$('devClose').addEventListener('click', () => { $('devPanel').hidden = true; });

function openChat(open) {
  $('chatPanel').hidden = !open;
  $('chatBtn').classList.toggle('on', open);
  if (open) {
    unread = 0;
    $('unread').hidden = true;
    $('chatInput').focus();
  }
}
$('chatBtn').addEventListener('click', () => openChat($('chatPanel').hidden));
$('chatClose').addEventListener('click', () => openChat(false));

function firstCodePoints(text, n) {
  return Array.from(text).slice(0, n).join('');
}

function addChat(mine, text) {
  const bubble = document.createElement('div');
  bubble.className = 'bubble' + (mine ? ' mine' : '');
  const meta = document.createElement('div');
  meta.className = 'meta';
  const time = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  meta.textContent = t(mine ? 'call.guest.you' : 'call.guest.host') + ' · ' + time;
  const body = document.createElement('div');
  body.className = 'text';
  body.textContent = text;
  bubble.append(meta, body);
  const list = $('chatList');
  list.append(bubble);
  list.scrollTop = list.scrollHeight;
  if (!mine && $('chatPanel').hidden) {
    unread += 1;
    const badge = $('unread');
    badge.textContent = String(unread);
    badge.hidden = false;
    toast(t('call.guest.new_message') + ': ' + firstCodePoints(text, 80));
  }
}

$('chatForm').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const input = $('chatInput');
  const text = input.value.trim();
  if (!text || !ws || ws.readyState !== WebSocket.OPEN) return;
  send({ type: 'chat', slot, text });
  addChat(true, text);
  input.value = '';
});

function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; }, 4000);
}

// ---- ending

function end(key) {
  leaving = true;
  clearTimeout(reconnectTimer);
  closePeer();
  if (ws) { const s = ws; ws = null; s.close(); }
  stopShare(false);
  $('joinView').hidden = true;
  $('callView').hidden = true;
  const title = $('endTitle');
  title.dataset.i18n = key;
  title.textContent = t(key);
  $('endView').hidden = false;
}
$('leaveBtn').addEventListener('click', () => end('call.guest.ended'));
$('rejoinBtn').addEventListener('click', () => location.reload());

// ---- start

async function start() {
  const [list, en] = await Promise.allSettled([fetchJson('languages.json'), fetchJson('locales/en.json')]);
  if (en.status === 'fulfilled' && en.value && typeof en.value === 'object' && !Array.isArray(en.value)) fallback = en.value;
  if (list.status === 'fulfilled' && Array.isArray(list.value) && fallback !== null && en.status === 'fulfilled') {
    languages = list.value.filter((l) => l && typeof l.code === 'string' && typeof l.name === 'string')
      .map((l) => ({ code: l.code, name: l.name, rtl: l.rtl === true }));
  }
  if (languages.length === 0) languages = [{ code: 'en', name: 'English', rtl: false }];
  await setLanguage(pickInitialLanguage());
  $('name').value = load('kelvra-guest-name') || '';
  if (!window.isSecureContext || !navigator.mediaDevices) {
    showJoinError(null);
    return;
  }
  try { await openDevices(); } catch (e) { showJoinError(e); }
}

start();
