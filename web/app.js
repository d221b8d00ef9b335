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
    folderStatus: $('folder-status'),
    entries: $('entries'),
    player: $('player'),
    nowPlaying: $('now-playing'),
    video: $('video'),
    offer: $('offer'),
    resume: $('resume'),
    restart: $('restart'),
    playerStatus: $('player-status'),
  };
  const video = ui.video;

  const CANNOT_PLAY = 'This file cannot be played';
  const SEEK_STEP = 10;        // seconds per arrow key
  const SEEN_FRACTION = 0.9;   // watched past this part of the file: seen
  const MIN_RESUME = 5;        // positions before this many seconds are not worth resuming
  const SAVE_EVERY_MS = 2000;

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  const byName = (a, b) => collator.compare(a.label, b.label) || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0);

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

  // 75 -> "1:15", 3725 -> "1:02:05"
  function clock(seconds) {
    const whole = Math.floor(seconds);
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = String(whole % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  // ---- The server's API. Replies are read as text: an empty body is an answer too.
  async function post(path, body) {
    const reply = await fetch(path, { method: 'POST', body: JSON.stringify(body) });
    if (!reply.ok) throw Object.assign(new Error(`${path} answered ${reply.status}`), { refusal: refusal(reply.status) });
    return reply.text();
  }
  // The server answers 403 to a page reached through a name it does not answer to.
  function refusal(status) {
    if (status !== 403) return null;
    const name = location.hostname;
    return `This server does not answer to ${name}; open it by its address or start it with --allow-host ${name}`;
  }
  function parse(text) {
    try { return text ? JSON.parse(text) : null; } catch (e) { return null; }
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

  // ---- Browsing
  const browse = { seq: 0, path: null, previous: null, items: new Map() };

  function renderBreadcrumb(path) {
    const crumbs = [{ label: 'All folders', path: '' }];
    let at = '';
    path.split('/').forEach((part, i) => {
      at = i === 0 ? part : `${at}/${part}`;
      if (part === '') return;
      // A root is named by its whole path ("/home"), a folder below it by its own name.
      crumbs.push({ label: crumbs.length === 1 && at.startsWith('/') ? at : part, path: at });
    });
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

  function renderEntry(entry) {
    const li = document.createElement('li');
    li.className = `entry ${entry.last ? 'file' : 'folder'}`;
    let target;
    if (entry.last) {
      target = document.createElement('button');
      target.type = 'button';
      target.addEventListener('click', () => openFile(entry));
    } else {
      target = document.createElement('a');
      target.href = hashFor(entry.path);
    }
    target.className = 'entry-target';
    target.append(icon(entry.last ? 'file' : 'folder'), text('span', 'entry-name', entry.label));
    li.append(target);
    const marks = document.createElement('span');
    marks.className = 'marks';
    li.append(marks);
    browse.items.set(entry.path, li);
    updateMarks(entry.path);
    if (play.current && play.current.path === entry.path) markPlaying(entry.path, true);
    return li;
  }

  // The file in the player stands out in the list.
  function markPlaying(path, on) {
    const li = browse.items.get(path);
    if (!li) return;
    li.classList.toggle('playing', on);
    const target = li.querySelector('.entry-target');
    if (on) target.setAttribute('aria-current', 'true'); else target.removeAttribute('aria-current');
  }

  // The seen mark and the "cannot be played" note beside a file, when it is listed.
  const unplayable = new Set();
  function updateMarks(path) {
    const li = browse.items.get(path);
    if (!li || !li.classList.contains('file')) return;
    const marks = li.querySelector('.marks');
    const wanted = [];
    if (unplayable.has(path)) wanted.push(text('span', 'mark mark-error', CANNOT_PLAY));
    if (isSeen(path)) wanted.push(text('span', 'mark mark-seen', 'Seen'));
    marks.replaceChildren(...wanted);
  }

  async function showFolder() {
    const path = pathFromHash();
    const seq = ++browse.seq;
    browse.previous = browse.path;
    browse.path = path;
    renderBreadcrumb(path);
    ui.entries.setAttribute('aria-busy', 'true');
    ui.folderStatus.textContent = 'Loading…';
    let listing = null;
    let failure = 'This folder cannot be read.';
    try {
      const reply = parse(await post('/system/getDirectoryContent', { path }));
      if (reply && Array.isArray(reply.data)) listing = reply.data;
    } catch (e) {
      failure = e.refusal || 'The server did not answer. Try again later.';
    }
    if (seq !== browse.seq) return;
    ui.entries.removeAttribute('aria-busy');
    browse.items.clear();
    if (!listing) {
      ui.entries.replaceChildren();
      ui.folderStatus.textContent = failure;
      return;
    }
    const entries = listing.filter((e) => e && typeof e.label === 'string' && typeof e.path === 'string');
    const folders = entries.filter((e) => !e.last).sort(byName);
    const files = entries.filter((e) => e.last).sort(byName);
    ui.entries.replaceChildren(...folders.concat(files).map(renderEntry));
    ui.folderStatus.textContent = entries.length ? '' : 'This folder holds no folders and no MP4 files.';
    // The link that was followed went away with the old list. Keyboard and remote users keep
    // their place: coming back up, the folder they left has the focus, going down the first
    // entry. A focus elsewhere (the video) stays where it is.
    const active = document.activeElement;
    if (browse.previous !== null && (active === null || active === document.body)) {
      const back = browse.items.get(browse.previous);
      const target = (back || ui.entries).querySelector('.entry-target');
      if (target) target.focus();
    }
  }

  // ---- Playing
  const play = {
    seq: 0,
    current: null,    // { path, label } of the file in the player
    pending: null,    // { uri, at } while the resume offer is shown
    hls: null,
    native: false,
    started: false,   // playback has begun: positions may be saved
    lastSave: 0,
  };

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

  function firstUri(text) {
    const reply = parse(text);
    const first = reply && Array.isArray(reply.data) ? reply.data[0] : null;
    return first && typeof first.uri === 'string' && first.uri ? first.uri : null;
  }

  function showPlayer(shown) {
    ui.player.hidden = !shown;
    document.body.classList.toggle('with-player', shown);
  }

  function setUnplayable(path, yes) {
    if (yes) unplayable.add(path); else unplayable.delete(path);
    updateMarks(path);
  }

  async function openFile(entry) {
    const seq = ++play.seq;
    setUnplayable(entry.path, false);
    let uri = null;
    try {
      uri = firstUri(await post('/media/getMediaInfo', { path: entry.path }));
    } catch (e) {
      uri = null;
    }
    if (!uri) {
      // Said of that file even when another one was chosen meanwhile.
      setUnplayable(entry.path, true);
      return;
    }
    if (seq !== play.seq) return;
    stopPlayback();
    play.current = { path: entry.path, label: entry.label };
    markPlaying(entry.path, true);
    ui.nowPlaying.textContent = entry.label;
    ui.playerStatus.textContent = '';
    showPlayer(true);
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
    play.pending = null;
    ui.offer.hidden = true;
    play.started = false;
    play.native = playsHlsNatively();
    if (play.native) {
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
    const hls = new Hls({ startPosition: at > 0 ? at : -1 });
    play.hls = hls;
    let recovered = false;
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (!data.fatal || play.hls !== hls) return;
      if (data.type === Hls.ErrorTypes.MEDIA_ERROR && !recovered) {
        recovered = true;
        hls.recoverMediaError();
        return;
      }
      failPlayback();
    });
    hls.on(Hls.Events.MANIFEST_PARSED, () => { if (play.hls === hls) beginPlaying(); });
    hls.loadSource(uri);
    hls.attachMedia(video);
  }

  function beginPlaying() {
    video.focus({ preventScroll: true });
    if (window.matchMedia('(max-width: 899px)').matches) {
      ui.player.scrollIntoView({ block: 'start', behavior: 'smooth' });
    }
    video.play().catch(() => {
      // The browser wants a tap on the video first (autoplay rules): its controls are there.
      if (play.current && video.paused) ui.playerStatus.textContent = 'Press play to start.';
    });
  }

  function failPlayback() {
    if (!play.current) return;
    const { path } = play.current;
    stopPlayback();
    showPlayer(false);
    setUnplayable(path, true);
    const li = browse.items.get(path);
    if (li) li.querySelector('.entry-target').focus();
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
        updateMarks(path);
      }
      store.remove(positionKey(path));
    } else if (t >= MIN_RESUME) {
      store.set(positionKey(path), t.toFixed(1));
    } else {
      store.remove(positionKey(path));
    }
    play.lastSave = Date.now();
  }

  function stopPlayback() {
    savePosition();
    if (play.current) markPlaying(play.current.path, false);
    play.current = null;
    play.pending = null;
    play.started = false;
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
  }

  function closePlayer() {
    const path = play.current ? play.current.path : null;
    stopPlayback();
    showPlayer(false);
    const li = path && browse.items.get(path);
    if (li) li.querySelector('.entry-target').focus();
  }

  video.addEventListener('playing', () => {
    if (!play.current) return;
    play.started = true;
    ui.playerStatus.textContent = '';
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

  // ---- Keyboard: Space plays and pauses, the arrows jump 10 s, F toggles full screen, Escape
  // closes the player. Links and buttons keep Space, and the arrows (which a TV remote uses
  // to move between entries) only seek while the focus is on the video or nowhere.
  function seekBy(delta) {
    const d = video.duration;
    if (!Number.isFinite(d)) return;
    video.currentTime = Math.min(Math.max(video.currentTime + delta, 0), Math.max(d - 0.5, 0));
  }
  function toggleFullScreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (video.requestFullscreen) {
      video.requestFullscreen().catch(() => {});
    } else if (video.webkitEnterFullscreen) {
      video.webkitEnterFullscreen();
    }
  }
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (ui.player.hidden || !play.current || play.pending) return;
    const target = event.target;
    const onControl = target !== video && target instanceof Element && target.closest('a, button, input, select, textarea');
    const free = target === video || target === document.body || target === document.documentElement;
    switch (event.key) {
      case ' ':
        if (onControl) return;
        if (video.paused) video.play().catch(() => {}); else video.pause();
        break;
      case 'ArrowLeft':
      case 'ArrowRight':
        if (!free) return;
        seekBy(event.key === 'ArrowLeft' ? -SEEK_STEP : SEEK_STEP);
        break;
      case 'f':
      case 'F':
        toggleFullScreen();
        break;
      case 'Escape':
        if (document.fullscreenElement) return;  // the browser leaves full screen itself
        closePlayer();
        break;
      default:
        return;
    }
    event.preventDefault();
    handledKey = event.key;
  });
  // Chromium's video acts on the keyup of Space as well: that half of the key is ours too.
  let handledKey = null;
  window.addEventListener('keyup', (event) => {
    if (event.key !== handledKey) return;
    handledKey = null;
    event.preventDefault();
  }, true);

  // ---- The header: which server this is.
  async function showServer() {
    try {
      const reply = await fetch('/system/getSystemInfo');
      const info = reply.ok ? parse(await reply.text()) : null;
      if (!info) throw new Error('no system information');
      const uts = Array.isArray(info.uts) && info.uts[0] ? info.uts[0] : {};
      const host = typeof uts.nodename === 'string' && uts.nodename ? uts.nodename : location.hostname;
      const full = typeof info.appVersion === 'string' ? info.appVersion : '';
      // "ZovMediaServer-1.0.1-<build date>-<revision>": the release number is the second part.
      const release = full.split('-')[1] || full;
      ui.server.textContent = release ? `${host} · version ${release}` : host;
      ui.server.title = full;
      ui.build.textContent = full;
      document.title = `${host} · ZovMediaServer`;
    } catch (e) {
      ui.server.textContent = location.host;
    }
  }

  window.addEventListener('hashchange', showFolder);
  showServer();
  showFolder();
})();
