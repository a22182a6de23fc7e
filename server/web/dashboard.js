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

  function plural(n, one, many) {
    return n.toLocaleString() + ' ' + (n === 1 ? one : many);
  }

  function showError(message) {
    const banner = $('banner');
    banner.textContent = message;
    banner.hidden = !message;
  }

  // What a person can act on, instead of the browser's "Failed to fetch".
  const SERVICE_DOWN = 'The archive service is not answering. Check that halvest-server is running '
    + '(scripts/run starts it), then reload this page.';

  async function getJson(path, options) {
    let response;
    try {
      response = await fetch(path, Object.assign({credentials: 'same-origin', cache: 'no-store'}, options));
    } catch (e) {
      throw new Error(SERVICE_DOWN);
    }
    if (response.status === 401) {
      // The session ended: signing in again brings the owner back here.
      window.location.assign('/dashboard' + window.location.search);
      throw new Error('signed out');
    }
    const body = await response.json().catch(() => ({error: 'The service sent an unreadable answer.'}));
    if (!response.ok || body.error) throw new Error(body.error || ('HTTP ' + response.status));
    return body;
  }

  function failure(what, e) {
    if (e.message === 'signed out') return;
    showError(e.message === SERVICE_DOWN ? SERVICE_DOWN : 'Could not ' + what + ': ' + e.message);
  }

  const imageUrl = (id) => '/dashboard/api/screenshots/' + encodeURIComponent(id) + '/image';
  const thumbnailUrl = (id) => '/dashboard/api/screenshots/' + encodeURIComponent(id) + '/thumbnail';

  // A thumbnail that opens the detail view; without script it would open the image.
  function thumbnailLink(id, title, className) {
    const link = el('a', {href: imageUrl(id), class: className, 'aria-label': 'Open screenshot: ' + (title || 'untitled')},
      el('img', {src: thumbnailUrl(id), alt: '', loading: 'lazy', decoding: 'async'}));
    link.addEventListener('click', (event) => {
      if (event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
      event.preventDefault();
      openDetail(id);
    });
    return link;
  }

  // ---- overview ----

  function renderScreenshots(data) {
    const shots = (data.items || []).map((s) => {
      const title = s.title || s.summary || 'No text found';
      return el('li', {class: 'shot'},
        thumbnailLink(s.id, title),
        el('div', {class: 'text'},
          el('div', {class: 'summary'}, title),
          el('div', {class: 'meta'}, [s.source_app, s.source_device, formatDate(s.taken_at || s.uploaded_at)]
            .filter(Boolean).join(' · '))));
    });
    $('screenshots').replaceChildren(...shots);
    $('screenshots-empty').hidden = shots.length > 0;
    showPager('screenshots', data);
  }

  function renderVisits(data) {
    const visits = (data.items || []).map((v) => el('li', {},
      el('div', {class: 'title'}, v.title || v.url),
      urlNode(v.url),
      el('div', {class: 'meta'}, [v.browser, v.profile, v.device, formatDate(v.last_visit_at)]
        .filter(Boolean).join(' · ')),
      window.HalvestPrivacy.visitActions(v.url)));
    $('visits').replaceChildren(...visits);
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
      failure('load more ' + name, e);
    }
  }

  for (const name of ['screenshots', 'visits']) {
    $(name + '-newer').addEventListener('click', () => turnPage(name, -1));
    $(name + '-older').addEventListener('click', () => turnPage(name, 1));
  }

  const SOURCE_KINDS = {app: 'app', site: 'site seen', browser: 'browser'};

  function cell(label, value, className) {
    return el('td', {'data-label': label, class: className}, value);
  }

  function renderOverview(data) {
    const counts = data.counts || {};
    $('count-screenshots').textContent = formatCount(counts.screenshots);
    $('count-visits').textContent = formatCount(counts.visits);
    $('count-devices').textContent = formatCount(counts.devices);
    $('count-profiles').textContent = formatCount(counts.browser_profiles);

    // An empty archive says what to do instead of showing empty boxes.
    const empty = !counts.screenshots && !counts.visits;
    $('empty-archive').hidden = !empty;
    for (const id of ['newest', 'calendar-section', 'breakdown']) $(id).hidden = empty;

    renderScreenshots({items: data.screenshots, page: 0, more: data.screenshots_more});
    renderVisits({items: data.visits, page: 0, more: data.visits_more});

    $('devices').replaceChildren(...(data.devices || []).map((d) => el('tr', {},
      cell(null, d.device), cell('Screenshots', formatCount(d.screenshots), 'num'),
      cell('Visits', formatCount(d.visits), 'num'), cell('Profiles', formatCount(d.browser_profiles), 'num'))));

    $('sources').replaceChildren(...(data.sources || []).map((s) => el('tr', {},
      cell(null, s.name || (s.kind === 'app' ? 'Screenshots of other apps' : 'Unknown')),
      cell('Kind', s.kind === 'browser' ? 'visits' : 'screenshots · ' + (SOURCE_KINDS[s.kind] || s.kind), 'muted'),
      cell('Items', formatCount(s.count), 'num'))));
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
    if (r.kind === 'screenshot') children.push(thumbnailLink(r.id, r.title, 'thumb'));
    let where = [r.source, r.device, formatDate(r.date)];
    if (r.kind === 'visit' && r.count > 1) {
      where = [plural(r.visit_count || r.count, 'visit', 'visits'),
        (r.profiles || []).join(', '), (r.devices || []).join(', '), 'last ' + formatDate(r.date)];
    } else if (r.kind === 'visit') {
      where = [r.source, (r.profiles || []).join(', '), r.device, formatDate(r.date)];
    }
    // One page's screenshots and visits come as one result.
    const tools = window.halvestSearchTools;
    where.unshift(tools.pageCounts(r));
    const body = el('div', {class: 'body'},
      el('div', {class: 'title'}, el('span', {class: 'kind ' + r.kind}, r.kind), r.title || r.url || 'Untitled'),
      r.url ? urlNode(r.url) : null,
      highlighted(r.snippet),
      el('div', {class: 'meta'}, where.filter(Boolean).join(' · ')),
      r.kind === 'visit' && r.url ? window.HalvestPrivacy.visitActions(r.url) : null,
      momentButton(r.date, r.kind, r.id),
      tools.pageMembers(r, (id, title) => thumbnailLink(id, title, 'member-thumb'), formatDate, urlNode));
    children.push(body);
    return el('li', {'data-kind': r.kind, 'data-id': r.id}, ...children);
  }

  let searchSerial = 0;
  let searchFilters = null;
  // exact: the words as typed, none corrected.
  async function runSearch(query, exact) {
    const serial = ++searchSerial;
    const section = $('search-section');
    const url = new URL(window.location.href);
    if (query) url.searchParams.set('q', query); else url.searchParams.delete('q');
    window.history.replaceState(null, '', url.pathname + url.search);
    // Filters alone list the newest items that pass them.
    if (!query.trim() && !searchFilters.active()) {
      section.hidden = true;
      $('search-results').replaceChildren();
      return;
    }
    const parameters = searchFilters.parameters();
    parameters.set('limit', '30');
    parameters.set('q', query);
    if (exact) parameters.set('exact', '1');
    try {
      const data = await getJson('/dashboard/api/search?' + parameters.toString());
      if (serial !== searchSerial) return; // a newer search has started
      const results = data.results || [];
      $('search-results').replaceChildren(...results.map(resultItem));
      const shown = data.corrected || query;
      const notice = window.halvestSearchTools.correction(data, query, (typed) => runSearch(typed, true));
      const old = $('search-corrected');
      if (old) old.remove();
      if (notice) $('search-results').before(notice);
      $('search-summary').textContent = !shown.trim()
        ? (results.length === 0 ? 'nothing passes the filters' : 'the newest ' + results.length)
        : results.length === 0
        ? 'nothing found for “' + shown + '”'
        : results.length + (data.partial ? ' containing some of the words of “' : ' for “') + shown + '”';
      section.hidden = false;
      showError('');
    } catch (e) {
      if (serial === searchSerial) failure('search', e);
    }
  }

  // "Show this moment": the day view, scrolled to this item (dayview.js).
  function momentButton(date, kind, id) {
    if (!date) return null;
    const button = el('button', {type: 'button', class: 'link moment'}, 'Show this moment');
    button.addEventListener('click', () => {
      if ($('detail').open) $('detail').close();
      window.HalvestDayView.show(date, {kind: kind, id: id});
    });
    return button;
  }

  // ---- detail view ----

  function section(title, content) {
    return content ? [el('h3', {}, title), content] : [];
  }

  async function openDetail(id) {
    const dialog = $('detail');
    $('detail-title').textContent = 'Screenshot';
    $('detail-body').replaceChildren(el('p', {class: 'muted'}, 'Loading…'));
    if (!dialog.open) dialog.showModal();
    try {
      const s = await getJson('/dashboard/api/screenshots/' + encodeURIComponent(id));
      $('detail-title').textContent = s.title || s.summary || 'Screenshot';
      const topics = (s.topics || []).length
        ? el('div', {class: 'words'}, ...s.topics.map((t) => el('span', {}, t))) : null;
      const urls = (s.urls || []).length ? el('ul', {}, ...s.urls.map((u) => el('li', {}, urlNode(u)))) : null;
      const page = s.page || {};
      const pageShots = (page.screenshots || []).length ? el('ul', {class: 'page-shots'}, ...page.screenshots.map((p) =>
        el('li', {}, thumbnailLink(p.id, p.title, 'thumb'),
          el('span', {class: 'meta'}, formatDate(p.date))))) : null;
      const pageVisits = (page.visits || []).length ? el('ul', {}, ...page.visits.map((v) => {
        const href = safeHref(v.url);
        const label = v.title || v.url;
        return el('li', {}, href ? el('a', {href: href, target: '_blank', rel: 'noopener noreferrer'}, label) : label,
          el('span', {class: 'meta'}, ' · ' + [plural(v.visit_count || 1, 'visit', 'visits'), v.browser,
            'last ' + formatDate(v.date)].filter(Boolean).join(' · ')));
      })) : null;
      const neighbours = (s.neighbours || []).length ? el('ul', {}, ...s.neighbours.map((n) => {
        const label = el('span', {}, el('span', {class: 'kind ' + n.kind}, n.kind), n.label || n.url || 'Untitled');
        if (n.kind === 'screenshot') {
          const open = el('button', {type: 'button', class: 'link'}, label);
          open.addEventListener('click', () => openDetail(n.id));
          return el('li', {}, open);
        }
        const href = safeHref(n.url);
        return el('li', {}, href ? el('a', {href: href, target: '_blank', rel: 'noopener noreferrer'}, label) : label);
      })) : null;
      $('detail-body').replaceChildren(
        el('a', {href: imageUrl(s.id), target: '_blank', rel: 'noopener', 'aria-label': 'Open the full-size image'},
          el('img', {src: imageUrl(s.id), alt: s.title ? 'Screenshot: ' + s.title : 'Screenshot',
            width: s.width || null, height: s.height || null})),
        el('p', {class: 'meta'}, [s.source_app, s.source_device, formatDate(s.taken_at || s.uploaded_at),
          s.width ? s.width + ' × ' + s.height : null].filter(Boolean).join(' · ')),
        momentButton(s.taken_at || s.uploaded_at, 'screenshot', s.id),
        ...section('Other screenshots of this page', pageShots),
        ...section('Visits to this page', pageVisits),
        ...section('Summary', s.summary ? el('p', {}, s.summary) : null),
        ...section('Words', topics),
        ...section('Addresses', urls),
        ...section('Related memories', neighbours),
        ...section('Text read on it', s.text ? el('details', {}, el('summary', {}, 'Show the text'), el('pre', {}, s.text)) : null),
        forgetButton(s.id));
    } catch (e) {
      $('detail-body').replaceChildren(el('p', {}, e.message === 'signed out' ? '' : 'Could not open this screenshot: ' + e.message));
    }
  }

  function forgetButton(id) {
    const button = el('button', {type: 'button', class: 'danger'}, 'Delete');
    button.addEventListener('click', () => window.HalvestPrivacy.forgetScreenshot(id, () => $('detail').close()));
    return el('p', {class: 'actions'}, button);
  }

  $('detail-close').addEventListener('click', () => $('detail').close());
  $('detail').addEventListener('click', (event) => { if (event.target === $('detail')) $('detail').close(); });

  // ---- sign-ins ----

  function signInItem(s) {
    const isApp = s.kind === 'app';
    const active = !s.revoked_at && !s.expired;
    const status = s.revoked_at ? 'revoked ' + formatDate(s.revoked_at)
      : s.expired ? 'expired, never used' : 'active';
    let action = null;
    if (active) {
      action = el('button', {type: 'button', class: 'danger'}, isApp ? 'Revoke' : 'Sign out');
      action.addEventListener('click', () => revoke(s, action));
    }
    const who = el('div', {class: 'who'}, s.label || (isApp ? 'Desktop app' : 'Browser'),
      s.this_browser ? el('span', {class: 'badge'}, 'this browser') : null);
    const used = s.last_used_at ? 'last used ' + formatDate(s.last_used_at) : 'never used';
    const first = s.first_used_at ? 'first used ' + formatDate(s.first_used_at) : 'signed in ' + formatDate(s.created_at);
    return el('li', {'data-kind': s.kind, 'data-this-browser': s.this_browser ? 'true' : 'false'},
      el('div', {}, who, el('div', {class: 'meta'}, [s.device, isApp ? 'desktop app' : 'dashboard'].filter(Boolean).join(' · '))),
      el('div', {class: 'when'}, first),
      el('div', {class: 'when'}, used + (status === 'active' ? '' : ' · ' + status)),
      el('div', {}, action));
  }

  async function revoke(s, button) {
    const isApp = s.kind === 'app';
    let question = isApp
      ? 'Revoke “' + (s.label || 'desktop sign-in') + '”' + (s.device ? ' on ' + s.device : '') + '?\n\n'
        + 'That app stops syncing until it is signed in again.'
      : 'Sign out “' + (s.label || 'browser') + '”' + (s.device ? ' on ' + s.device : '') + '?';
    if (s.this_browser) {
      question += '\n\nThis is the sign-in of this browser: this page signs out too, and you will need to sign in again to see your archive.';
    }
    if (!window.confirm(question)) return;
    button.disabled = true;
    try {
      const path = isApp ? '/dashboard/api/tokens/' + encodeURIComponent(s.id) + '/revoke'
        : '/dashboard/api/sessions/' + encodeURIComponent(s.id) + '/end';
      await getJson(path, {method: 'POST'});
      if (s.this_browser) {
        window.location.assign('/auth/desktop?next=%2Fdashboard&signed_out=1');
        return;
      }
      await loadSignIns();
    } catch (e) {
      failure('revoke', e);
      button.disabled = false;
    }
  }

  function renderSignIns(data) {
    const items = [
      ...(data.tokens || []).map((t) => Object.assign({kind: 'app'}, t)),
      ...(data.sessions || []).map((s) => Object.assign({kind: 'browser'}, s)),
    ];
    // This browser's own sign-in first: that is the one a person looks for.
    items.sort((a, b) => (b.this_browser ? 1 : 0) - (a.this_browser ? 1 : 0));
    const list = items.map(signInItem);
    if (list.length === 0) list.push(el('li', {class: 'muted'}, 'No sign-ins yet.'));
    $('sign-ins').replaceChildren(...list);
  }

  async function loadSignIns() {
    renderSignIns(await getJson('/dashboard/api/tokens'));
  }

  // Ends this browser's session only; desktop sign-ins stay.
  $('sign-out').addEventListener('click', async () => {
    try {
      await getJson('/dashboard/api/sign-out', {method: 'POST'});
      window.location.assign('/auth/desktop?next=%2Fdashboard&signed_out=1');
    } catch (e) {
      failure('sign out', e);
    }
  });

  // ---- accounts (admins only) ----

  function accountRow(a) {
    let action = null;
    if (!a.owner) {
      action = el('button', {type: 'button', class: 'danger'}, 'Remove');
      action.addEventListener('click', () => removeAccount(a, action));
    }
    const who = el('span', {}, a.name, a.admin ? el('span', {class: 'badge'}, 'admin') : null,
      a.owner ? el('span', {class: 'badge'}, 'owner') : null);
    return el('tr', {'data-account': a.name},
      cell('Account', who),
      cell('Screenshots', formatCount(a.screenshots), 'num'),
      cell('Visits', formatCount(a.visits), 'num'),
      cell('Last used', a.last_used_at ? formatDate(a.last_used_at) : 'never'),
      el('td', {}, action));
  }

  async function loadAccounts() {
    const data = await getJson('/dashboard/api/accounts');
    $('accounts').replaceChildren(...(data.accounts || []).map(accountRow));
  }

  async function removeAccount(a, button) {
    const question = 'Remove the account “' + a.name + '” and its whole archive: '
      + plural(a.screenshots, 'screenshot', 'screenshots') + ' and ' + plural(a.visits, 'visit', 'visits') + '?\n\n'
      + 'Its sign-ins stop at once. This cannot be undone.';
    if (!window.confirm(question)) return;
    button.disabled = true;
    try {
      await getJson('/dashboard/api/accounts/' + encodeURIComponent(a.id) + '/remove', {method: 'POST'});
      await loadAccounts();
    } catch (e) {
      failure('remove the account', e);
      button.disabled = false;
    }
  }

  $('invite-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      const made = await getJson('/dashboard/api/accounts/invite', {
        method: 'POST', headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({name: $('invite-name').value.trim()}),
      });
      $('invite-who').textContent = made.name;
      $('invite-minutes').textContent = String(made.valid_minutes);
      $('invite-link').value = made.link;
      $('invite-result').hidden = false;
      $('invite-link').select();
      showError('');
      await loadAccounts();
    } catch (e) {
      failure('invite', e);
    }
  });

  async function loadAccount() {
    const me = await getJson('/dashboard/api/account');
    $('account-name').textContent = 'Signed in as ' + me.name;
    if (!me.admin) return;
    $('accounts-section').hidden = false;
    await loadAccounts();
  }

  // What the day view and calendar (dayview.js) share with this page.
  window.HalvestDashboard = {el, getJson, failure, formatDate, plural, safeHref, urlNode, thumbnailLink, openDetail};

  // ---- start ----

  async function load(name, task) {
    try {
      await task();
    } catch (e) {
      failure('load ' + name, e);
    }
  }

  const input = $('search-input');
  searchFilters = window.halvestSearchTools.create(document.querySelector('header.top'), () => runSearch(input.value));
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
  load('the sign-ins', loadSignIns);
  load('the account', loadAccount);

  // privacy.js deletes what this page shows, then has it shown anew.
  window.Halvest = {el, getJson, failure, plural, showError, refresh() {
    load('the overview', async () => renderOverview(await getJson('/dashboard/api/overview')));
    if (input.value.trim()) runSearch(input.value);
  }};
})();
