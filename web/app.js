// The web page of the media server: browse the server's folders, play a file in the one
// <video>, remember where each file was left. Plain DOM code; names from the disk are only
// ever set as text (textContent), never parsed as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    server: $('server'),
    build: $('build'),
    breadcrumb: $('breadcrumb'),
    bar: document.querySelector('.browser-bar'),
    filter: $('filter'),
    folderStatus: $('folder-status'),
    entries: $('entries'),
    player: $('player'),
    nowPlaying: $('now-playing'),
    close: $('close'),
    screen: $('screen'),
    video: $('video'),
    controls: $('controls'),
    seek: $('seek'),
    time: $('time'),
    playPause: $('play-pause'),
    fullScreen: $('full-screen'),
    controlClose: $('control-close'),
    offer: $('offer'),
    resume: $('resume'),
    restart: $('restart'),
    playerStatus: $('player-status'),
    notes: $('player-notes'),
  };
  const video = ui.video;
  const { fold, naturalCompare, VirtualList } = window.ZovList;

  const APP_NAME = 'ZovMediaServer';
  const CANNOT_PLAY = 'This file cannot be played';
  const SEEK_STEP = 10;        // seconds per arrow key
  const SEEN_FRACTION = 0.9;   // watched past this part of the file: seen
  const MIN_RESUME = 5;        // positions before this many seconds are not worth resuming
  const SAVE_EVERY_MS = 2000;
  const ROW_REM = 3.5;         // height of one row of the list
  const OVERSCAN = 8;          // rows made beyond the screen's edges, for smooth scrolling
  const DETAILS_BATCH = 40;    // files per details request
  const MAX_KNOWN = 50000;     // file details kept at most (then forgotten and asked again)

  // Layouts, as the style sheet has them.
  const besideLayout = window.matchMedia('(min-width: 900px)');   // the list beside the player
  const tvLayout = window.matchMedia('(min-width: 1600px)');      // the page's own controls

  // ---- Positions and seen marks, kept in this browser only, by file path.
  const store = {
    get(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } },
    set(key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* storage off or full */ } },
    remove(key) { try { window.localStorage.removeItem(key); } catch (e) { /* storage off */ } },
  };
  const positionKey = (path) => `zov.position:${path}`;
  const seenKey = (path) => `zov.seen:${path}`;
  const savedPosition = (path) => {
    const value = Number(store.get(positionKey(path)));
    return Number.isFinite(value) && value >= MIN_RESUME ? value : 0;
  };
  const isSeen = (path) => store.get(seenKey(path)) === '1';

  // ---- How things are written.
  // 75 -> "1:15", 3725 -> "1:02:05"
  function clock(seconds) {
    const whole = Math.floor(seconds);
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = String(whole % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }
  // Decimal units, as file managers show them: "734 MB", "1.2 GB".
  function fileSize(bytes) {
    if (bytes < 1000) return `${bytes} bytes`;
    const units = ['kB', 'MB', 'GB', 'TB', 'PB'];
    let value = bytes / 1000;
    let unit = 0;
    while (value >= 999.95 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
  }
  const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' });
  // A file is named without its extension (".mp4", ".m4v", ".mov" or ".m4a", in any case);
  // the whole name stays in its tooltip.
  const shownName = (label) => label.replace(/(.)\.(mp4|m4v|mov|m4a)$/i, '$1');
  const compareText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  // ---- The server's API. Replies are read as text: an empty body is an answer too. A reply
  // that is not 2xx throws a RequestError that carries its status.
  class RequestError extends Error {
    constructor(path, status) {
      super(`${path} answered ${status}`);
      this.status = status;
    }
  }
  async function post(path, body) {
    const reply = await fetch(path, { method: 'POST', body: JSON.stringify(body) });
    if (!reply.ok) throw new RequestError(path, reply.status);
    return reply.text();
  }
  // The server answers 403 to a page reached through a name it does not answer to.
  function refusal() {
    const name = location.hostname;
    return `This server does not answer to ${name}; open it by its address or start it with --allow-host ${name}`;
  }
  function parse(text) {
    try { return text ? JSON.parse(text) : null; } catch (e) { return null; }
  }

  // ---- Messages. One line under the path says how the folder stands (loading, empty, what
  // the filter left, why it could not be shown); one line in the player says how playback
  // stands. What a failed request means to a person is decided in one place.
  function showFolderMessage(message) { ui.folderStatus.textContent = message; }
  function showPlayerMessage(message) { ui.playerStatus.textContent = message; }
  function folderFailure(error) {
    if (error instanceof RequestError && error.status === 403) return refusal();
    if (error instanceof RequestError) return 'This folder cannot be read.';
    return 'The server did not answer. Try again later.';
  }

  // ---- The folder being shown lives in the URL hash: #/home/user/Films (each name encoded).
  const hashFor = (path) => (path ? `#${path.split('/').map(encodeURIComponent).join('/')}` : '#');
  function pathFromHash() {
    try {
      return location.hash.slice(1).split('/').map(decodeURIComponent).join('/');
    } catch (e) {
      return '';
    }
  }

  const svgNs = 'http://www.w3.org/2000/svg';
  const icons = {
    folder: 'M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2h8.4A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z',
    file: 'M6 3h8l5 5v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm4 7v7l6-3.5z',
  };
  function icon(kind) {
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', `icon icon-${kind}`);
    const shape = document.createElementNS(svgNs, 'path');
    shape.setAttribute('d', icons[kind]);
    svg.append(shape);
    return svg;
  }
  function text(tag, className, content) {
    const element = document.createElement(tag);
    element.className = className;
    element.textContent = content;
    return element;
  }

  // ---- The list: the folder's entries (folders, then files, each in natural order), of
  // which the list shows those the filter lets through, making only the rows on screen.
  const list = new VirtualList(ui.entries, {
    rowRem: ROW_REM,
    overscan: OVERSCAN,
    makeRow: renderEntry,
    coveredTop: () => ui.bar.getBoundingClientRect().bottom,
    onRows: () => scheduleDetails(150),
  });

  // { label, path, last } from the listing -> what the list works with.
  function prepareEntries(listing) {
    const entries = [];
    for (const e of listing) {
      if (!e || typeof e.label !== 'string' || typeof e.path !== 'string') continue;
      const last = e.last === true;
      const name = last ? shownName(e.label) : e.label;
      entries.push({ label: e.label, path: e.path, last, name, folded: fold(name) });
    }
    entries.sort((a, b) => (a.last - b.last) || naturalCompare(a.folded, b.folded) || compareText(a.label, b.label));
    return entries;
  }

  // After a change of layout: rows follow the type size, and Tab brings a row into view
  // below the path and filter, not under them.
  function fitList() {
    list.measure();
    list.schedule();
    document.documentElement.style.scrollPaddingTop = `${ui.bar.offsetHeight + 8}px`;
  }
  window.addEventListener('resize', fitList);
  tvLayout.addEventListener('change', fitList);

  function renderEntry(entry) {
    const li = document.createElement('li');
    li.className = `entry ${entry.last ? 'file' : 'folder'}`;
    let target;
    if (entry.last) {
      target = document.createElement('button');
      target.type = 'button';
      target.setAttribute('aria-label', entry.name);
      target.addEventListener('click', () => openFile(entry));
    } else {
      target = document.createElement('a');
      target.href = hashFor(entry.path);
    }
    target.className = 'entry-target';
    target.title = entry.label;
    const words = document.createElement('span');
    words.className = 'entry-text';
    words.append(text('span', 'entry-name', entry.name));
    if (entry.last) {
      const more = document.createElement('span');
      more.className = 'entry-details';
      more.id = `entry-details-${++detailIds}`;
      target.setAttribute('aria-describedby', more.id);
      words.append(more);
    }
    target.append(icon(entry.last ? 'file' : 'folder'), words);
    li.append(target);
    li.entry = entry;
    fillDetails(li);
    if (play.current && play.current.path === entry.path) markPlaying(li, true);
    return li;
  }
  let detailIds = 0;

  const rowOf = (path) => list.rowWhere((e) => e.path === path);
  const indexOf = (path) => list.items.findIndex((e) => e.path === path);

  // The file in the player stands out in the list.
  function markPlaying(li, on) {
    li.classList.toggle('playing', on);
    const target = li.querySelector('.entry-target');
    if (on) target.setAttribute('aria-current', 'true'); else target.removeAttribute('aria-current');
  }

  // ---- What the list says of each file: "cannot be played", duration, size and date (asked
  // of the server for the rows on screen, once per file), "Seen".
  const details = {
    known: new Map(),   // path -> { size, modified, duration } as the server answered
    asking: false,
    timer: 0,
  };
  const unplayable = new Map();   // path -> why it cannot be played

  function fillDetails(li) {
    const { entry } = li;
    if (!entry.last) return;
    const parts = [];
    if (unplayable.has(entry.path)) parts.push(text('span', 'mark mark-error', unplayable.get(entry.path)));
    const known = details.known.get(entry.path);
    if (known) {
      if (known.duration > 0) {
        const seconds = known.duration / 1000;
        const length = text('time', 'detail detail-duration', clock(Math.max(1, Math.round(seconds))));
        length.dateTime = `PT${seconds.toFixed(3)}S`;
        parts.push(length);
      }
      if (known.size >= 0) {
        const size = text('data', 'detail detail-size', fileSize(known.size));
        size.value = String(known.size);
        parts.push(size);
      }
      if (known.modified > 0) {
        const when = new Date(known.modified * 1000);
        const date = text('time', 'detail detail-date', dateFormat.format(when));
        date.dateTime = when.toISOString();
        parts.push(date);
      }
    }
    if (isSeen(entry.path)) parts.push(text('span', 'mark mark-seen', 'Seen'));
    li.querySelector('.entry-details').replaceChildren(...parts);
  }
  function refreshDetails(path) {
    const li = rowOf(path);
    if (li) fillDetails(li);
  }

  // Asked once the list has been still for a moment: rows that fly past are not asked for.
  function scheduleDetails(delay) {
    clearTimeout(details.timer);
    details.timer = setTimeout(askDetails, delay);
  }
  // One request at a time, for files on screen that are not known yet. The server may leave
  // some for later (it bounds the time it spends): those are asked again.
  async function askDetails() {
    details.timer = 0;
    if (details.asking) return;
    const [from, to] = list.range();
    const wanted = [];
    let size = 0;
    for (let i = from; i < to && wanted.length < DETAILS_BATCH && size < 60000; i += 1) {
      const entry = list.items[i];
      if (entry.last && !details.known.has(entry.path)) {
        wanted.push(entry.path);
        size += entry.path.length;
      }
    }
    if (wanted.length === 0) return;
    details.asking = true;
    let answered = 0;
    try {
      const reply = parse(await post('/web/details', { paths: wanted }));
      const asked = new Set(wanted);
      for (const item of reply && Array.isArray(reply.data) ? reply.data : []) {
        if (!item || !asked.has(item.path)) continue;
        if (details.known.size >= MAX_KNOWN) details.known.clear();
        details.known.set(item.path, {
          size: Number.isFinite(item.size) ? item.size : -1,
          modified: Number.isFinite(item.modified) ? item.modified : 0,
          duration: Number.isFinite(item.duration) ? item.duration : 0,
        });
        refreshDetails(item.path);
        answered += 1;
      }
    } catch (e) {
      // The list works without details; scrolling asks again.
    }
    details.asking = false;
    if (answered > 0) scheduleDetails(0);
  }

  // ---- Browsing
  const browse = { seq: 0, path: null, previous: null, crumbs: [], entries: [] };

  function renderBreadcrumb(path) {
    const crumbs = [{ label: 'All folders', path: '' }];
    let at = '';
    path.split('/').forEach((part, i) => {
      at = i === 0 ? part : `${at}/${part}`;
      if (part === '') return;
      // A root is named by its whole path ("/home"), a folder below it by its own name.
      crumbs.push({ label: crumbs.length === 1 && at.startsWith('/') ? at : part, path: at });
    });
    browse.crumbs = crumbs;
    ui.breadcrumb.replaceChildren(...crumbs.map((crumb, i) => {
      const li = document.createElement('li');
      if (i === crumbs.length - 1) {
        const here = text('span', 'crumb', crumb.label);
        here.setAttribute('aria-current', 'page');
        li.append(here);
      } else {
        const link = text('a', 'crumb', crumb.label);
        link.href = hashFor(crumb.path);
        li.append(link);
      }
      return li;
    }));
  }
  const crumbLinks = () => [...ui.breadcrumb.querySelectorAll('a')];

  // Up one level of the path, as the breadcrumb shows it.
  function goUp() {
    if (browse.crumbs.length < 2) return false;
    location.hash = hashFor(browse.crumbs[browse.crumbs.length - 2].path);
    return true;
  }

  function applyFilter() {
    const query = fold(ui.filter.value.trim());
    const view = query ? browse.entries.filter((e) => e.folded.includes(query)) : browse.entries;
    list.show(view);
    if (!browse.entries.length) return;
    if (!query) {
      showFolderMessage('');
    } else if (view.length === 0) {
      showFolderMessage(`Nothing here matches “${ui.filter.value.trim()}”.`);
    } else {
      showFolderMessage(`${view.length} of ${browse.entries.length} match “${ui.filter.value.trim()}”.`);
    }
  }
  ui.filter.addEventListener('input', applyFilter);

  async function showFolder() {
    const path = pathFromHash();
    const seq = ++browse.seq;
    browse.previous = browse.path;
    browse.path = path;
    renderBreadcrumb(path);
    ui.entries.setAttribute('aria-busy', 'true');
    showFolderMessage('Loading…');
    let listing = null;
    let failure = 'This folder cannot be read.';
    try {
      const reply = await post('/system/getDirectoryContent', { path });
      if (seq !== browse.seq) return;
      performance.clearMarks('zov:listing-arrived');
      performance.mark('zov:listing-arrived');
      const parsed = parse(reply);
      if (parsed && Array.isArray(parsed.data)) listing = parsed.data;
    } catch (e) {
      failure = folderFailure(e);
    }
    if (seq !== browse.seq) return;
    ui.entries.removeAttribute('aria-busy');
    ui.filter.value = '';
    if (!listing) {
      browse.entries = [];
      list.show([]);
      showFolderMessage(failure);
      return;
    }
    browse.entries = prepareEntries(listing);
    list.show(browse.entries);
    showFolderMessage(browse.entries.length ? '' : 'This folder holds no folders and no files to play.');
    // How long the list took to show, for anyone who measures (the page tests do).
    requestAnimationFrame(() => setTimeout(() => {
      if (seq !== browse.seq) return;
      performance.clearMeasures('zov:listing-painted');
      performance.measure('zov:listing-painted', 'zov:listing-arrived');
    }, 0));
    // The link that was followed went away with the old list. Keyboard and remote users keep
    // their place: coming back up, the folder they left has the focus, going down the first
    // entry. A focus elsewhere (the video) stays where it is.
    const active = document.activeElement;
    if (browse.previous !== null && (active === null || active === document.body)) {
      const back = indexOf(browse.previous);
      list.focusRow(back >= 0 ? back : 0);
    }
  }

  // ---- Streaming settings: what the players are given. The playback code only asks here.
  // Tuned for a first picture soon after a click or a seek: segments are cut on key frames
  // about 6 s apart, so one segment is enough to start; hls.js fetches it as the player is
  // attached (startFragPrefetch) and feeds what has arrived to the decoder while the rest is on
  // its way (progressive), and keeps half a minute ahead so that playback stays smooth
  // afterwards. The browser's own HLS fetches as soon as the source is set.
  const streaming = {
    hlsConfig(at) {
      return {
        startPosition: at > 0 ? at : -1,
        startFragPrefetch: true,
        progressive: true,
        testBandwidth: false,
        maxBufferLength: 30,
        backBufferLength: 30,
      };
    },
    nativePreload: 'auto',
  };

  // ---- Playing
  const play = {
    seq: 0,
    current: null,    // { path, label, name } of the file in the player
    pending: null,    // { uri, at } while the resume offer is shown
    hls: null,
    native: false,
    rotation: 0,      // the clockwise turn the picture needs to stand upright
    notPlayed: [],    // the tracks the server leaves out, as getMediaInfo names them
    offers: null,     // { picture, sound } once the playlist says what is left to play
    codecs: { video: [], audio: [] },  // the codecs the playlist names
    undecodable: null,  // what this browser cannot decode, as said beside the player
    startAt: 0,       // where the playback asked for began (seconds)
    started: false,   // playback has begun: positions may be saved
    lastSave: 0,
  };

  // hls.js is fetched with the page (a preload in its head) and, where the browser cannot play
  // HLS itself, run when the page is idle, so that it is ready before the first click.
  let hlsLoading = null;
  function loadHls() {
    if (window.Hls) return Promise.resolve(window.Hls);
    if (!hlsLoading) {
      hlsLoading = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = document.body.dataset.hlsScript;
        script.onload = () => (window.Hls ? resolve(window.Hls) : reject(new Error('no Hls')));
        script.onerror = () => { hlsLoading = null; reject(new Error('hls.js did not load')); };
        document.head.append(script);
      });
    }
    return hlsLoading;
  }

  // Safari and iOS play HLS themselves; elsewhere hls.js feeds the video through Media Source.
  const playsHlsNatively = () => video.canPlayType('application/vnd.apple.mpegurl') !== '';
  // hls.js wherever the browser offers Media Source, the browser's own HLS only where it does
  // not (iPhones before iOS 17.1): hls.js starts decoding a segment while it arrives, and on
  // a 100 Mbit/s link shows a first picture in well under a second where Chromium's own HLS
  // takes two and a half.
  const hasMediaSource = () => 'MediaSource' in window || 'ManagedMediaSource' in window;
  const usesNativeHls = () => !hasMediaSource() && playsHlsNatively();

  // getMediaInfo's answer -> { uri, rotation, notPlayed }, or null without a playlist.
  function readMediaInfo(reply) {
    const first = reply && Array.isArray(reply.data) ? reply.data[0] : null;
    if (!first || typeof first.uri !== 'string' || !first.uri) return null;
    return {
      uri: first.uri,
      rotation: [90, 180, 270].includes(reply.rotation) ? reply.rotation : 0,
      notPlayed: Array.isArray(reply.notplayed) ? reply.notplayed.filter((t) => t && typeof t === 'object') : [],
    };
  }

  // ---- What does not play, said beside the player: the tracks the server leaves out, and
  // the codecs this browser cannot decode. Codecs by their usual names, from the server's
  // names and from the first part of a playlist's CODECS entry.
  const CODEC_NAMES = {
    h264: 'H.264', hevc: 'HEVC', av1: 'AV1', vp9: 'VP9', vp8: 'VP8', mpeg4: 'MPEG-4 Visual',
    aac: 'AAC', mp3: 'MP3', mp2: 'MPEG audio layer II', 'ac-3': 'AC-3', 'e-ac-3': 'E-AC-3',
    opus: 'Opus', vorbis: 'Vorbis', flac: 'FLAC', alac: 'ALAC', pcm: 'PCM', dts: 'DTS', truehd: 'TrueHD',
    avc1: 'H.264', avc3: 'H.264', hvc1: 'HEVC', hev1: 'HEVC', av01: 'AV1', vp09: 'VP9',
    mp4a: 'AAC', 'ec-3': 'E-AC-3', ac3: 'AC-3', ec3: 'E-AC-3', dtsc: 'DTS',
  };
  const MP3_CODECS = new Set(['mp4a.40.34', 'mp4a.6b', 'mp4a.69']);
  function codecName(codec) {
    const id = String(codec).trim().toLowerCase();
    if (MP3_CODECS.has(id)) return 'MP3';
    return CODEC_NAMES[id] || CODEC_NAMES[id.split('.')[0]] || String(codec).trim().toUpperCase();
  }
  const sentence = (line) => line.charAt(0).toUpperCase() + line.slice(1);

  // One line per track left out that a person would miss (picture, sound, subtitles; not a
  // time code). Whether the file still has picture or sound is known once hls.js has read
  // the playlist (play.offers); until then, and with the browser's own HLS, the line says
  // only that the track does not play.
  const TRACK_KINDS = {
    audio: { has: 'sound', codec: 'audio', without: 'plays without sound', besides: 'one of its sound tracks does not play', unsure: 'a sound track does not play' },
    video: { has: 'picture', codec: 'video', without: 'plays without picture', besides: 'one of its video tracks does not play', unsure: 'a video track does not play' },
  };
  function notPlayedLine(track, offers) {
    const name = codecName(track.codec || '');
    const reason = typeof track.reason === 'string' && track.reason ? track.reason : null;
    if (track.type === 'text') return sentence(`subtitles not shown: ${reason || `its ${name} subtitles are not offered`}`);
    const kind = TRACK_KINDS[track.type];
    if (!kind) return null;
    const has = offers ? offers[kind.has] : null;
    const start = has === false ? kind.without : has === true ? kind.besides : kind.unsure;
    return sentence(`${start}: ${reason || `its ${name} ${kind.codec} is not supported`}`);
  }
  function showNotes() {
    const lines = play.notPlayed.map((track) => notPlayedLine(track, play.offers)).filter(Boolean);
    if (play.undecodable) lines.unshift(play.undecodable);
    ui.notes.replaceChildren(...lines.map((line) => text('li', 'note', line)));
    ui.notes.hidden = lines.length === 0;
  }

  // The codec of a failure hls.js reports, as { kind: 'video' | 'audio', name }, or null when
  // the error is not about a codec. hls.js drops the variants whose CODECS Media Source
  // refuses (manifestIncompatibleCodecsError when none is left), or fails to make a source
  // buffer for a codec (bufferAddCodecError, bufferIncompatibleCodecsError).
  function codecFailure(Hls, data) {
    const details = Hls.ErrorDetails;
    if (![details.MANIFEST_INCOMPATIBLE_CODECS_ERROR, details.BUFFER_ADD_CODEC_ERROR,
          details.BUFFER_INCOMPATIBLE_CODECS_ERROR].includes(data.details)) return null;
    const fromMime = /codecs="?([^";]+)/.exec(data.mimeType || '');
    const buffer = data.sourceBufferName === 'audio' || data.sourceBufferName === 'video' ? data.sourceBufferName : null;
    if (fromMime && buffer) return { kind: buffer, name: codecName(fromMime[1].split(',')[0]) };
    // Otherwise the first codec of the playlist this browser refuses, picture first.
    const refused = (kind) => play.codecs[kind].find((codec) => !mediaSourceTakes(kind, codec));
    for (const kind of buffer ? [buffer] : ['video', 'audio']) {
      const codec = refused(kind);
      if (codec) return { kind, name: codecName(codec) };
    }
    return null;
  }
  function mediaSourceTakes(kind, codec) {
    const type = `${kind}/mp4; codecs="${codec}"`;
    try {
      const source = window.MediaSource || window.ManagedMediaSource;
      return Boolean(source && source.isTypeSupported(type));
    } catch (e) {
      return false;
    }
  }
  // The codecs a playlist names, by kind: { video: [...], audio: [...] }.
  function playlistCodecs(levels, audioTracks) {
    const codecs = { video: [], audio: [] };
    const add = (kind, list) => {
      for (const codec of String(list || '').split(',').map((c) => c.trim()).filter(Boolean)) {
        if (!codecs[kind].includes(codec)) codecs[kind].push(codec);
      }
    };
    for (const level of levels || []) {
      add('video', level.videoCodec);
      add('audio', level.audioCodec);
    }
    for (const track of audioTracks || []) add('audio', track.audioCodec);
    return codecs;
  }

  // ---- The picture upright. Browsers show streamed video as decoded, without the file's
  // display matrix; a picture that must turn a quarter is laid out at its upright size in the
  // screen, the video inside it sized to the turned picture and turned with CSS.
  function fitPicture() {
    const turn = play.rotation;
    const screen = ui.screen;
    screen.classList.toggle('turned', turn !== 0);
    // The browser's own full-screen button would show the video without its turn: the page's
    // (F) takes the screen instead.
    if (video.controlsList) video.controlsList.toggle('nofullscreen', turn !== 0);
    const style = video.style;
    if (turn === 0) {
      style.width = '';
      style.height = '';
      style.transform = '';
      screen.style.height = '';
      return;
    }
    const quarter = turn % 180 !== 0;
    // Upright proportions: the decoded picture's, swapped for a quarter turn (16:9 until
    // the video knows its size).
    const decodedWidth = video.videoWidth || 16;
    const decodedHeight = video.videoHeight || 9;
    const [width, height] = quarter ? [decodedHeight, decodedWidth] : [decodedWidth, decodedHeight];
    const full = document.fullscreenElement && document.fullscreenElement.contains(screen);
    screen.style.height = '';
    const roomWidth = screen.clientWidth;
    const roomHeight = full ? screen.clientHeight : parseFloat(getComputedStyle(screen).maxHeight);
    if (!(roomWidth > 0)) return;
    const scale = Math.min(roomWidth / width, Number.isFinite(roomHeight) && roomHeight > 0 ? roomHeight / height : Infinity);
    const shownWidth = width * scale;
    const shownHeight = height * scale;
    if (!full) screen.style.height = `${shownHeight}px`;
    style.width = `${quarter ? shownHeight : shownWidth}px`;
    style.height = `${quarter ? shownWidth : shownHeight}px`;
    style.transform = `translate(-50%, -50%) rotate(${turn}deg)`;
  }
  for (const name of ['loadedmetadata', 'resize']) video.addEventListener(name, fitPicture);
  window.addEventListener('resize', fitPicture);
  document.addEventListener('fullscreenchange', fitPicture);

  function showPlayer(shown) {
    ui.player.hidden = !shown;
    document.body.classList.toggle('with-player', shown);
    fitList();
    if (shown) fitPicture();
  }

  // why: the text the row shows, or null when the file may be played.
  function setUnplayable(path, why) {
    if (why) unplayable.set(path, why); else unplayable.delete(path);
    refreshDetails(path);
  }

  async function openFile(entry) {
    const seq = ++play.seq;
    setUnplayable(entry.path, null);
    let info = null;
    try {
      info = readMediaInfo(parse(await post('/media/getMediaInfo', { path: entry.path })));
    } catch (e) {
      info = null;
    }
    if (!info) {
      // Said of that file even when another one was chosen meanwhile.
      setUnplayable(entry.path, CANNOT_PLAY);
      return;
    }
    if (seq !== play.seq) return;
    stopPlayback();
    const { uri } = info;
    play.current = { path: entry.path, label: entry.label, name: entry.name };
    play.rotation = info.rotation;
    play.notPlayed = info.notPlayed;
    showNotes();
    const li = rowOf(entry.path);
    if (li) markPlaying(li, true);
    ui.nowPlaying.textContent = entry.name;
    ui.nowPlaying.title = entry.label;
    showPlayerMessage('');
    showPlayer(true);
    nameThePlayingFile(entry.name);
    const at = savedPosition(entry.path);
    if (at > 0) {
      play.pending = { uri, at };
      ui.resume.textContent = `Resume from ${clock(at)}`;
      ui.offer.hidden = false;
      ui.resume.focus();
    } else {
      start(uri, 0);
    }
  }

  function chooseStart(resume) {
    if (!play.pending) return;
    const { uri, at } = play.pending;
    if (!resume) store.remove(positionKey(play.current.path));
    start(uri, resume ? at : 0);
  }

  async function start(uri, at) {
    const seq = play.seq;
    play.startAt = at;
    play.pending = null;
    ui.offer.hidden = true;
    play.started = false;
    play.native = usesNativeHls();
    if (play.native) {
      video.preload = streaming.nativePreload;
      video.src = uri;
      if (at > 0) {
        video.addEventListener('loadedmetadata', () => { video.currentTime = at; }, { once: true });
      }
      beginPlaying();
      return;
    }
    let Hls;
    try {
      Hls = await loadHls();
    } catch (e) {
      Hls = null;
    }
    if (seq !== play.seq) return;
    if (!Hls || !Hls.isSupported()) {
      failPlayback();
      return;
    }
    const hls = new Hls(streaming.hlsConfig(at));
    play.hls = hls;
    let recovered = false;
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (play.hls !== hls) return;
      const codec = codecFailure(Hls, data);
      if (codec) {
        undecodable(codec, data.fatal);
        return;
      }
      if (!data.fatal) return;
      if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
        recovered = true;
        hls.recoverMediaError();
        return;
      }
      failPlayback();
    });
    hls.on(Hls.Events.MANIFEST_LOADED, (_event, data) => {
      if (play.hls === hls) play.codecs = playlistCodecs(data.levels, data.audioTracks);
    });
    hls.on(Hls.Events.MANIFEST_PARSED, (_event, data) => {
      if (play.hls !== hls) return;
      // What is left to play, when the playlist names its codecs (a file of one H.264 and
      // one AAC track has a plain playlist, and nothing left out to speak of).
      const levels = data.levels || [];
      if (levels.some((level) => level.attrs && level.attrs.CODECS)) {
        play.offers = {
          picture: levels.some((level) => Boolean(level.videoCodec)),
          sound: (data.audioTracks || []).length > 0 || levels.some((level) => Boolean(level.audioCodec)),
        };
        showNotes();
      }
      beginPlaying();
    });
    hls.loadSource(uri);
    hls.attachMedia(video);
  }

  function beginPlaying() {
    (tvLayout.matches ? ui.playPause : video).focus({ preventScroll: true });
    if (!besideLayout.matches) {
      ui.player.scrollIntoView({ block: 'start', behavior: 'smooth' });
    }
    video.play().catch(() => {
      // The browser wants a tap on the video first (autoplay rules): its controls are there.
      if (play.current && video.paused) showPlayerMessage('Press play to start.');
    });
  }

  function failPlayback() {
    if (!play.current) return;
    const { path } = play.current;
    stopPlayback();
    showPlayer(false);
    setUnplayable(path, CANNOT_PLAY);
    returnToList(path);
  }

  // This browser cannot decode a codec of the file: said beside the player instead of a
  // black picture or silence. When nothing is left to play (fatal), playback stops and the
  // player shows the message alone; the file's row says it too.
  function undecodable({ kind, name }, fatal) {
    if (!play.current) return;
    const cannot = `this browser cannot decode ${name} ${kind}`;
    const source = play.hls ? String(play.hls.url || '') : '';
    if (fatal && kind === 'audio' && /\/playlist\.m3u8$/.test(source) && !/\/v\/playlist\.m3u8$/.test(source) &&
        play.codecs.video.length > 0 && play.codecs.video.every((codec) => mediaSourceTakes('video', codec))) {
      // The picture plays on its own, from its rendition's media playlist beside the
      // multivariant one, and the line says what sound is missing.
      const hls = play.hls;
      play.hls = null;
      hls.destroy();
      play.undecodable = sentence(`plays without sound: ${cannot}`);
      showNotes();
      start(source.replace(/playlist\.m3u8$/, 'v/playlist.m3u8'), play.startAt);
      return;
    }
    if (fatal) {
      const { path } = play.current;
      const notPlayed = play.notPlayed;
      stopPlayback(true);
      ui.screen.hidden = true;
      play.notPlayed = notPlayed;
      play.undecodable = sentence(cannot);
      showNotes();
      setUnplayable(path, sentence(cannot));
      return;
    }
    play.undecodable = sentence(`${kind === 'video' ? 'plays without picture' : 'plays without sound'}: ${cannot}`);
    showNotes();
  }

  function savePosition() {
    if (!play.current || !play.started) return;
    const t = video.currentTime;
    const d = video.duration;
    if (!Number.isFinite(d) || d <= 0) return;
    const { path } = play.current;
    if (t >= SEEN_FRACTION * d) {
      if (!isSeen(path)) {
        store.set(seenKey(path), '1');
        refreshDetails(path);
      }
      store.remove(positionKey(path));
    } else if (t >= MIN_RESUME) {
      store.set(positionKey(path), t.toFixed(1));
    } else {
      store.remove(positionKey(path));
    }
    play.lastSave = Date.now();
  }

  // keepOpen: the player stays open (and its file marked in the list) to say why it stopped.
  function stopPlayback(keepOpen = false) {
    savePosition();
    if (play.current && !keepOpen) {
      const li = rowOf(play.current.path);
      if (li) markPlaying(li, false);
    }
    if (!keepOpen) play.current = null;
    play.pending = null;
    play.started = false;
    play.rotation = 0;
    play.notPlayed = [];
    play.offers = null;
    play.codecs = { video: [], audio: [] };
    play.undecodable = null;
    ui.screen.hidden = false;
    fitPicture();
    showNotes();
    ui.offer.hidden = true;
    if (play.hls) {
      const hls = play.hls;
      play.hls = null;
      hls.destroy();
    }
    video.pause();
    if (video.hasAttribute('src')) {
      video.removeAttribute('src');
      video.load();
    }
    if (!keepOpen) nameThePlayingFile(null);
  }

  // The focus goes back to the file's row, or to the row that had it last.
  function returnToList(path) {
    const i = path === null ? -1 : indexOf(path);
    return list.focusRow(i >= 0 ? i : Math.min(list.focus, list.items.length - 1));
  }

  function closePlayer() {
    const path = play.current ? play.current.path : null;
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    stopPlayback();
    showPlayer(false);
    returnToList(path);
  }

  video.addEventListener('playing', () => {
    if (!play.current) return;
    play.started = true;
    showPlayerMessage('');
  });
  video.addEventListener('timeupdate', () => {
    if (Date.now() - play.lastSave >= SAVE_EVERY_MS) savePosition();
  });
  for (const name of ['pause', 'seeked', 'ended']) video.addEventListener(name, savePosition);
  video.addEventListener('error', () => {
    if (play.native && play.current && video.error) failPlayback();
  });
  window.addEventListener('pagehide', savePosition);
  document.addEventListener('visibilitychange', () => { if (document.hidden) savePosition(); });

  ui.resume.addEventListener('click', () => chooseStart(true));
  ui.restart.addEventListener('click', () => chooseStart(false));
  ui.close.addEventListener('click', closePlayer);
  ui.controlClose.addEventListener('click', closePlayer);

  // ---- The tab and the system's media controls name the file that plays.
  let pageTitle = APP_NAME;
  function nameThePlayingFile(name) {
    document.title = name ? `${name} · ${APP_NAME}` : pageTitle;
    if (!('mediaSession' in navigator)) return;
    try {
      const logo = document.querySelector('link[rel="icon"]');
      navigator.mediaSession.metadata = name && window.MediaMetadata
        ? new MediaMetadata({ title: name, artist: APP_NAME, artwork: logo ? [{ src: logo.href, sizes: 'any', type: 'image/svg+xml' }] : [] })
        : null;
    } catch (e) {
      // A browser that refuses the metadata still plays.
    }
  }
  if ('mediaSession' in navigator) {
    const actions = {
      play: () => video.play().catch(() => {}),
      pause: () => video.pause(),
      seekbackward: () => seekBy(-SEEK_STEP),
      seekforward: () => seekBy(SEEK_STEP),
      seekto: (event) => { if (Number.isFinite(event.seekTime)) video.currentTime = event.seekTime; },
      stop: () => { if (play.current) closePlayer(); },
    };
    for (const [action, handler] of Object.entries(actions)) {
      try { navigator.mediaSession.setActionHandler(action, handler); } catch (e) { /* not offered here */ }
    }
  }

  // ---- The page's own player controls, on a TV: large, focusable, in the page's colours,
  // instead of the browser's small ones. Elsewhere the browser's controls serve.
  function seekBy(delta) {
    const d = video.duration;
    if (!Number.isFinite(d)) return;
    video.currentTime = Math.min(Math.max(video.currentTime + delta, 0), Math.max(d - 0.5, 0));
    showTime();
  }
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
      return;
    }
    // With the page's controls the whole player goes full screen, so that they come along; a
    // turned picture goes with its screen (a video in full screen loses its turn).
    const element = tvLayout.matches ? ui.player : play.rotation ? ui.screen : video;
    if (element.requestFullscreen) {
      element.requestFullscreen().catch(() => {});
    } else if (video.webkitEnterFullscreen) {
      video.webkitEnterFullscreen();
    }
  }
  const controlButtons = () => [ui.playPause, ui.fullScreen, ui.controlClose];

  function useOwnControls() {
    const own = tvLayout.matches;
    const hadFocus = document.activeElement;
    video.controls = !own;
    ui.controls.hidden = !own;
    ui.close.hidden = own;
    if (own && hadFocus === ui.close) ui.controlClose.focus();
    if (!own && ui.controls.contains(hadFocus)) ui.close.focus();
    showTime();
  }
  tvLayout.addEventListener('change', useOwnControls);

  let dragging = false;
  function showTime() {
    const d = Number.isFinite(video.duration) ? video.duration : 0;
    const t = dragging ? Number(ui.seek.value) : video.currentTime;
    if (!dragging) {
      ui.seek.max = String(d);
      ui.seek.value = String(Math.min(t, d));
    }
    ui.time.textContent = `${clock(t)} / ${clock(d)}`;
    ui.seek.setAttribute('aria-valuetext', `${clock(t)} of ${clock(d)}`);
  }
  function showPlaying() {
    const paused = video.paused;
    ui.playPause.classList.toggle('paused', paused);
    ui.playPause.querySelector('.control-label').textContent = paused ? 'Play' : 'Pause';
  }
  for (const name of ['timeupdate', 'durationchange', 'loadedmetadata', 'seeking', 'emptied']) {
    video.addEventListener(name, showTime);
  }
  for (const name of ['play', 'pause', 'emptied']) video.addEventListener(name, showPlaying);
  // While the bar is dragged (or moved by Home, End, Page Up and Down) it shows where it will
  // go; the video seeks when it is let go.
  ui.seek.addEventListener('input', () => {
    dragging = true;
    showTime();
  });
  ui.seek.addEventListener('change', () => {
    dragging = false;
    if (Number.isFinite(video.duration)) video.currentTime = Number(ui.seek.value);
    showTime();
  });
  function togglePlaying() {
    if (video.paused) video.play().catch(() => {}); else video.pause();
  }
  ui.playPause.addEventListener('click', togglePlaying);
  // Without the browser's controls, a click on the picture plays and pauses, as with them.
  video.addEventListener('click', () => { if (!video.controls && play.current) togglePlaying(); });
  ui.fullScreen.addEventListener('click', toggleFullScreen);
  document.addEventListener('fullscreenchange', () => {
    ui.fullScreen.querySelector('.control-label').textContent =
      document.fullscreenElement ? 'Leave full screen' : 'Full screen';
  });

  // ---- Keys. A TV remote has arrows, OK (Enter) and Back: the arrows walk the list (up and
  // down), the path (left and right) and the player's controls; Back or Backspace closes the
  // player or goes up a folder. On a keyboard also: "/" filters, Space plays and pauses, the
  // arrows jump 10 s while the video (or nothing) has the focus, F toggles full screen,
  // Escape closes the player.
  // (The browser's own Back key goes back in the history, which walks the folders too.)
  const BACK_KEYS = new Set(['Backspace', 'GoBack', 'Back', 'XF86Back']);
  function areaOf(target) {
    if (target === ui.filter) return 'filter';
    if (target === video) return 'video';
    if (target === ui.seek) return 'seek';
    if (!(target instanceof Element) || target === document.body || target === document.documentElement) return 'page';
    if (ui.breadcrumb.contains(target)) return 'path';
    if (ui.entries.contains(target)) return 'list';
    if (ui.controls.contains(target)) return 'controls';
    if (ui.offer.contains(target)) return 'offer';
    return 'other';
  }
  // The element delta places after current in elements (clamped), focused.
  function moveAmong(elements, current, delta) {
    const i = elements.indexOf(current);
    const next = elements[Math.min(Math.max(i + delta, 0), elements.length - 1)];
    if (!next || next === current) return false;
    next.focus();
    return true;
  }
  // From the list into the player beside it, and back.
  function enterPlayer() {
    if (ui.player.hidden || !besideLayout.matches) return false;
    if (play.pending) ui.resume.focus();
    else (tvLayout.matches ? ui.playPause : video).focus();
    return true;
  }
  const playerOpen = () => !ui.player.hidden && play.current !== null;

  const focusOn = (element) => {
    element.focus();
    return true;
  };
  // Arrow keys, by where the focus is. True when the key was used (or must do nothing there).
  function onArrow(key, area, target) {
    const up = key === 'ArrowUp';
    const down = key === 'ArrowDown';
    const right = key === 'ArrowRight';
    const step = right || down ? 1 : -1;
    switch (area) {
      case 'list':
        if (up && list.focus <= 0) return focusOn(ui.filter);
        if (up || down) {
          list.focusRow(list.focus + step);
          return true;
        }
        return right ? enterPlayer() : false;
      case 'filter':
        if (down) return list.focusRow(0);
        if (up) return moveAmong(crumbLinks(), null, crumbLinks().length);
        return false;  // the text cursor moves
      case 'path':
        if (down) return focusOn(ui.filter);
        return up ? false : moveAmong(crumbLinks(), target, step);
      case 'seek':
        if (down) return focusOn(ui.playPause);
        if (!up) seekBy(step * SEEK_STEP);
        return true;
      case 'controls':
        if (up) return focusOn(ui.seek);
        if (!down && !right && target === ui.playPause && besideLayout.matches) return returnToList(play.current && play.current.path);
        if (!down) moveAmong(controlButtons(), target, step);
        return true;
      case 'offer':
        return up || down ? false : moveAmong([ui.resume, ui.restart], target, step);
      case 'video':
      case 'page':
        if (playerOpen() && !play.pending && !up && !down) {
          seekBy(step * SEEK_STEP);
          return true;
        }
        return area === 'page' && (up || down) ? list.focusRow(Math.max(list.focus, 0)) : false;
      default:
        return false;
    }
  }

  function onKey(event) {
    const { key } = event;
    const target = event.target;
    const area = areaOf(target);
    const typing = area === 'filter';
    if (key.startsWith('Arrow')) return onArrow(key, area, target);
    if (key === 'Escape') {
      if (typing && ui.filter.value) {
        ui.filter.value = '';
        applyFilter();
        return true;
      }
      if (document.fullscreenElement) return false;  // the browser leaves full screen itself
      if (ui.player.hidden) return false;
      closePlayer();
      return true;
    }
    if (BACK_KEYS.has(key) || event.keyCode === 461 || event.keyCode === 10009) {
      if (typing && key === 'Backspace') return false;
      if (ui.player.hidden) return goUp();
      closePlayer();
      return true;
    }
    if (typing) {
      if (key === 'Enter') return list.focusRow(0);
      return false;
    }
    if (key === '/') {
      ui.filter.focus();
      ui.filter.select();
      return true;
    }
    if (!playerOpen() || play.pending) return false;
    const onControl = target !== video && target instanceof Element && target.closest('a, button, input, select, textarea');
    if (key === ' ') {
      if (onControl) return false;
      togglePlaying();
      return true;
    }
    if (key === 'f' || key === 'F') {
      toggleFullScreen();
      return true;
    }
    return false;
  }

  // Chromium's video acts on the keyup of Space as well: that half of the key is ours too.
  let handledKey = null;
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (!onKey(event)) return;
    event.preventDefault();
    handledKey = event.key;
  });
  window.addEventListener('keyup', (event) => {
    if (event.key !== handledKey) return;
    handledKey = null;
    event.preventDefault();
  }, true);

  // ---- The header and the footer: which server this is, and which build.
  async function showServer() {
    try {
      const reply = await fetch('/system/getSystemInfo');
      const info = reply.ok ? parse(await reply.text()) : null;
      if (!info) throw new Error('no system information');
      const uts = Array.isArray(info.uts) && info.uts[0] ? info.uts[0] : {};
      const host = typeof uts.nodename === 'string' && uts.nodename ? uts.nodename : location.hostname;
      const full = typeof info.appVersion === 'string' ? info.appVersion : '';
      // "ZovMediaServer-1.0.1-<build date>-<branch>.<commit>": the release is the second part,
      // the commit the 40 hex digits at the end, of which 7 tell builds apart.
      const release = full.split('-')[1] || '';
      const commit = (full.match(/([0-9a-f]{40})$/) || [])[1];
      ui.server.textContent = release ? `${host} · version ${release}` : host;
      ui.build.textContent = [release && `Version ${release}`, commit && `commit ${commit.slice(0, 7)}`]
        .filter(Boolean).join(' · ');
      pageTitle = `${host} · ${APP_NAME}`;
      if (!play.current) document.title = pageTitle;
    } catch (e) {
      ui.server.textContent = location.host;
    }
  }

  window.addEventListener('hashchange', showFolder);
  useOwnControls();
  showPlaying();
  fitList();
  showServer();
  showFolder();
  if (!usesNativeHls()) {
    const whenIdle = window.requestIdleCallback || ((fn) => setTimeout(fn, 200));
    whenIdle(() => loadHls().catch(() => { /* tried again when a file is opened */ }));
  }
})();
