'use strict';
// The owner's view of the archive. Every text from the archive reaches the
// page as a text node (textContent), never as markup.
(function () {
  const MATCH_START = '\u0002';
  const MATCH_END = '\u0003';
  const $ = (id) => document.getElementById(id);

  // el('a', {href: x, class: 'url'}, 'text', child): strings become text nodes.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value !== undefined && value !== null) node.setAttribute(name, String(value));
    }
    for (const child of children) {
      if (child === undefined || child === null) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // Only web addresses become links: a stored "javascript:" URL stays text.
  function safeHref(url) {
    try {
      const parsed = new URL(url);
      return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
    } catch (e) {
      return null;
    }
  }

  function urlNode(url) {
    const href = safeHref(url);
    if (!href) return el('span', {class: 'url'}, url);
    return el('a', {class: 'url', href: href, target: '_blank', rel: 'noopener noreferrer'}, url);
  }

  function formatDate(iso) {
    if (!iso) return '';
    const date = new Date(iso);
    return isNaN(date) ? iso : date.toLocaleString(undefined, {dateStyle: 'medium', timeStyle: 'short'});
  }

  function formatCount(n) {
    return typeof n === 'number' ? n.toLocaleString() : '–';
  }

  function showError(message) {
    const banner = $('banner');
    banner.textContent = message;
    banner.hidden = !message;
  }

  async function getJson(path, options) {
    const response = await fetch(path, Object.assign({credentials: 'same-origin', cache: 'no-store'}, options));
    if (response.status === 401) {
      // The session ended: signing in again brings the owner back here.
      window.location.assign('/dashboard' + window.location.search);
      throw new Error('signed out');
    }
    const body = await response.json().catch(() => ({error: 'The service sent an unreadable answer.'}));
    if (!response.ok || body.error) throw new Error(body.error || ('HTTP ' + response.status));
    return body;
  }

  function imageUrl(id) {
    return '/dashboard/api/screenshots/' + encodeURIComponent(id) + '/image';
  }

  function replaceChildren(node, children) {
    node.replaceChildren(...children);
  }

  // ---- overview ----

  function renderScreenshots(data) {
    const shots = (data.items || []).map((s) => el('li', {class: 'shot'},
      el('a', {href: imageUrl(s.id), target: '_blank', rel: 'noopener'},
        el('img', {src: imageUrl(s.id), alt: '', loading: 'lazy'})),
      el('div', {class: 'text'},
        el('div', {class: 'summary'}, s.summary || 'No text found'),
        el('div', {class: 'meta'}, [s.source_app, s.source_device, formatDate(s.taken_at || s.uploaded_at)]
          .filter(Boolean).join(' · ')))));
    replaceChildren($('screenshots'), shots);
    $('screenshots-empty').hidden = shots.length > 0;
    showPager('screenshots', data);
  }

  function renderVisits(data) {
    const visits = (data.items || []).map((v) => el('li', {},
      el('div', {class: 'title'}, v.title || v.url),
      urlNode(v.url),
      el('div', {class: 'meta'}, [v.browser, v.profile, v.device, formatDate(v.last_visit_at)]
        .filter(Boolean).join(' · '))));
    replaceChildren($('visits'), visits);
    $('visits-empty').hidden = visits.length > 0;
    showPager('visits', data);
  }

  // The newest lists come a page at a time; the pager walks back in time.
  const pages = {screenshots: 0, visits: 0};
  const renderers = {screenshots: renderScreenshots, visits: renderVisits};

  function showPager(name, data) {
    pages[name] = data.page || 0;
    $(name + '-pager').hidden = pages[name] === 0 && !data.more;
    $(name + '-newer').disabled = pages[name] === 0;
    $(name + '-older').disabled = !data.more;
    $(name + '-page').textContent = 'page ' + (pages[name] + 1);
  }

  async function turnPage(name, step) {
    const page = Math.max(0, pages[name] + step);
    try {
      renderers[name](await getJson('/dashboard/api/' + name + '?page=' + page));
    } catch (e) {
      if (e.message !== 'signed out') showError('Could not load more ' + name + ': ' + e.message);
    }
  }

  for (const name of ['screenshots', 'visits']) {
    $(name + '-newer').addEventListener('click', () => turnPage(name, -1));
    $(name + '-older').addEventListener('click', () => turnPage(name, 1));
  }

  function renderOverview(data) {
    const counts = data.counts || {};
    $('count-screenshots').textContent = formatCount(counts.screenshots);
    $('count-visits').textContent = formatCount(counts.visits);
    $('count-devices').textContent = formatCount(counts.devices);
    $('count-profiles').textContent = formatCount(counts.browser_profiles);

    renderScreenshots({items: data.screenshots, page: 0, more: data.screenshots_more});
    renderVisits({items: data.visits, page: 0, more: data.visits_more});

    replaceChildren($('devices'), (data.devices || []).map((d) => el('tr', {},
      el('td', {}, d.device), el('td', {class: 'num'}, formatCount(d.screenshots)),
      el('td', {class: 'num'}, formatCount(d.visits)), el('td', {class: 'num'}, formatCount(d.browser_profiles)))));

    replaceChildren($('sources'), (data.sources || []).map((s) => el('tr', {},
      el('td', {}, s.name || (s.kind === 'app' ? 'Unrecognised app' : 'Unknown')),
      el('td', {class: 'muted'}, s.kind === 'app' ? 'screenshots' : 'browser'),
      el('td', {class: 'num'}, formatCount(s.count)))));
  }

  // ---- search ----

  // The service marks matched words with control characters; they become
  // <mark> elements around text nodes.
  function highlighted(snippet) {
    const node = el('div', {class: 'snippet'});
    let marked = false;
    for (const piece of String(snippet || '').split(new RegExp('[' + MATCH_START + MATCH_END + ']'))) {
      if (piece) node.append(marked ? el('mark', {}, piece) : document.createTextNode(piece));
      marked = !marked;
    }
    return node;
  }

  function resultItem(r) {
    const children = [];
    if (r.kind === 'screenshot') {
      children.push(el('a', {href: imageUrl(r.id), target: '_blank', rel: 'noopener'},
        el('img', {src: imageUrl(r.id), alt: '', loading: 'lazy'})));
    }
    const body = el('div', {class: 'body'},
      el('div', {class: 'title'}, el('span', {class: 'kind ' + r.kind}, r.kind), r.title || r.url || 'Untitled'),
      r.url ? urlNode(r.url) : null,
      highlighted(r.snippet),
      el('div', {class: 'meta'}, [r.source, r.device, formatDate(r.date)].filter(Boolean).join(' · ')));
    children.push(body);
    return el('li', {'data-kind': r.kind, 'data-id': r.id}, ...children);
  }

  let searchSerial = 0;
  async function runSearch(query) {
    const serial = ++searchSerial;
    const section = $('search-section');
    const url = new URL(window.location.href);
    if (query) url.searchParams.set('q', query); else url.searchParams.delete('q');
    window.history.replaceState(null, '', url.pathname + url.search);
    if (!query.trim()) {
      section.hidden = true;
      replaceChildren($('search-results'), []);
      return;
    }
    try {
      const data = await getJson('/dashboard/api/search?limit=30&q=' + encodeURIComponent(query));
      if (serial !== searchSerial) return; // a newer search has started
      const results = data.results || [];
      replaceChildren($('search-results'), results.map(resultItem));
      $('search-summary').textContent = results.length === 0
        ? 'nothing found for “' + query + '”'
        : results.length + (data.partial ? ' containing some of the words of “' : ' for “') + query + '”';
      section.hidden = false;
      showError('');
    } catch (e) {
      if (serial === searchSerial) showError('Search failed: ' + e.message);
    }
  }

  // ---- memory map ----

  function renderMap(data) {
    const svg = $('map');
    const tip = $('map-tip');
    const frame = $('map-frame');
    const points = data.points || [];
    const ns = 'http://www.w3.org/2000/svg';
    const width = 1000, height = 560, pad = 24;
    const circles = points.map((p) => {
      const c = document.createElementNS(ns, 'circle');
      c.setAttribute('cx', (pad + p.x * (width - 2 * pad)).toFixed(1));
      c.setAttribute('cy', (pad + (1 - p.y) * (height - 2 * pad)).toFixed(1));
      c.setAttribute('r', points.length > 1500 ? 3 : 5);
      c.setAttribute('class', p.kind === 'screenshot' ? 'screenshot' : 'visit');
      c.setAttribute('tabindex', '0');
      const show = () => {
        tip.replaceChildren(
          el('div', {class: 'title'}, el('span', {class: 'kind ' + p.kind}, p.kind), p.label || 'Untitled'),
          el('div', {class: 'meta'}, [p.source, formatDate(p.date)].filter(Boolean).join(' · ')));
        tip.hidden = false;
        const box = frame.getBoundingClientRect();
        const dot = c.getBoundingClientRect();
        const left = Math.min(dot.left - box.left + 12, box.width - tip.offsetWidth - 8);
        const top = dot.top - box.top + 12 + tip.offsetHeight > box.height
          ? dot.top - box.top - tip.offsetHeight - 8 : dot.top - box.top + 12;
        tip.style.left = Math.max(8, left) + 'px';
        tip.style.top = Math.max(8, top) + 'px';
        c.classList.add('active');
      };
      const hide = () => { tip.hidden = true; c.classList.remove('active'); };
      c.addEventListener('mouseenter', show);
      c.addEventListener('focus', show);
      c.addEventListener('mouseleave', hide);
      c.addEventListener('blur', hide);
      c.addEventListener('click', () => {
        if (p.kind === 'screenshot') window.open(imageUrl(p.id), '_blank', 'noopener');
      });
      return c;
    });
    svg.replaceChildren(...circles);
    $('map-count').textContent = points.length ? '· ' + points.length.toLocaleString() + ' memories' : '· nothing to show yet';
  }

  // ---- sign-ins ----

  function renderTokens(data) {
    const rows = (data.tokens || []).map((t) => {
      const active = !t.revoked_at && !t.expired;
      const action = active ? el('button', {type: 'button', class: 'danger'}, 'Revoke') : null;
      if (action) {
        action.addEventListener('click', async () => {
          if (!window.confirm('Revoke “' + (t.label || 'desktop sign-in') + '”? That app will have to sign in again.')) return;
          action.disabled = true;
          try {
            await getJson('/dashboard/api/tokens/' + encodeURIComponent(t.id) + '/revoke', {method: 'POST'});
            await loadTokens();
          } catch (e) {
            showError('Could not revoke: ' + e.message);
            action.disabled = false;
          }
        });
      }
      const status = t.revoked_at ? 'revoked ' + formatDate(t.revoked_at)
        : t.expired ? 'expired, never used' : 'active';
      return el('tr', {},
        el('td', {}, t.label || 'Desktop app'),
        el('td', {}, formatDate(t.created_at)),
        el('td', {}, t.last_used_at ? formatDate(t.last_used_at) : 'never'),
        el('td', {class: status === 'active' ? '' : 'muted'}, status),
        el('td', {class: 'num'}, action));
    });
    if (rows.length === 0) rows.push(el('tr', {}, el('td', {colspan: 5, class: 'muted'}, 'No desktop sign-ins yet.')));
    replaceChildren($('tokens'), rows);
  }

  async function loadTokens() {
    renderTokens(await getJson('/dashboard/api/tokens'));
  }

  // Ends this browser's session only; desktop sign-ins stay.
  $('sign-out').addEventListener('click', async () => {
    try {
      await getJson('/dashboard/api/sign-out', {method: 'POST'});
      window.location.assign('/auth/desktop?next=%2Fdashboard');
    } catch (e) {
      if (e.message !== 'signed out') showError('Could not sign out: ' + e.message);
    }
  });

  // ---- start ----

  async function load(name, task) {
    try {
      await task();
    } catch (e) {
      if (e.message !== 'signed out') showError('Could not load ' + name + ': ' + e.message);
    }
  }

  const input = $('search-input');
  let typingTimer = 0;
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    window.clearTimeout(typingTimer);
    runSearch(input.value);
  });
  input.addEventListener('input', () => {
    window.clearTimeout(typingTimer);
    typingTimer = window.setTimeout(() => runSearch(input.value), 300);
  });

  // A link to /dashboard?q=… opens with that search done.
  const initial = new URLSearchParams(window.location.search).get('q') || '';
  input.value = initial;
  if (initial) load('the search', () => runSearch(initial));
  load('the overview', async () => renderOverview(await getJson('/dashboard/api/overview')));
  load('the memory map', async () => renderMap(await getJson('/dashboard/api/map')));
  load('the sign-ins', loadTokens);
})();
