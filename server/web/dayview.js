'use strict';
// "What was I doing on Tuesday afternoon?": one day of the archive hour by
// hour, and a calendar of months to find the day. Days are the browser's own:
// the service is asked for the instants of this browser's local midnights, so
// a day of a clock change is as long as it really was.
(function () {
  const D = window.HalvestDashboard;
  if (!D) return;
  const {el, getJson, failure, formatDate, plural, safeHref, thumbnailLink, openDetail} = D;
  const $ = (id) => document.getElementById(id);

  const MONTHS_SHOWN = 6;
  // A day whose item is further than this many pages in is not searched
  // page by page: the view opens at the start of the day instead.
  const MAX_PAGES_TO_FIND = 10;

  const startOfDay = (date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());
  const addDays = (date, n) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
  const addMonths = (date, n) => new Date(date.getFullYear(), date.getMonth() + n, 1);
  const pad = (n) => String(n).padStart(2, '0');
  const dayKey = (date) => date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  const parseDayKey = (text) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
  };
  const hourLabel = (date) => date.toLocaleTimeString(undefined, {hour: '2-digit', minute: '2-digit'});
  const longDay = (date) => date.toLocaleDateString(undefined, {weekday: 'long', year: 'numeric', month: 'long', day: 'numeric'});

  function counted(screenshots, visits) {
    return [screenshots ? plural(screenshots, 'screenshot', 'screenshots') : null,
      visits ? plural(visits, 'visit', 'visits') : null].filter(Boolean).join(' · ') || 'nothing kept';
  }

  // ---- day view ----

  let day = null; // local midnight of the day shown
  let answer = null; // the last page's answer
  let loaded = []; // the day's items loaded so far, oldest first
  let serial = 0;

  function rememberDay() {
    const url = new URL(window.location.href);
    if (day) url.searchParams.set('day', dayKey(day)); else url.searchParams.delete('day');
    window.history.replaceState(null, '', url.pathname + url.search);
  }

  async function fetchPage(start, page) {
    const end = addDays(start, 1);
    return getJson('/dashboard/api/day?start=' + encodeURIComponent(start.toISOString())
      + '&end=' + encodeURIComponent(end.toISOString()) + '&page=' + page);
  }

  function openItem(item) {
    if (item.kind === 'screenshot') {
      openDetail(item.id);
      return;
    }
    const href = safeHref(item.url);
    if (href) window.open(href, '_blank', 'noopener,noreferrer');
  }

  function itemNode(item) {
    const at = new Date(item.at);
    const label = item.title || item.url || 'Untitled';
    const picture = item.kind === 'screenshot' ? thumbnailLink(item.id, item.title, 'thumb') : null;
    if (picture) picture.tabIndex = -1;
    const href = item.kind === 'visit' ? safeHref(item.url) : null;
    const title = href
      ? el('a', {class: 'label', href: href, target: '_blank', rel: 'noopener noreferrer', tabindex: -1}, label)
      : el('span', {class: 'label'}, label);
    const node = el('li', {class: 'day-item', tabindex: -1, 'data-kind': item.kind, 'data-id': item.id,
      'data-at': item.at, 'aria-label': item.kind + ', ' + hourLabel(at) + ': ' + label},
    el('time', {datetime: item.at, class: 'at'}, hourLabel(at)),
    picture,
    el('div', {class: 'body'},
      el('div', {class: 'title'}, el('span', {class: 'kind ' + item.kind}, item.kind), title),
      el('div', {class: 'meta'}, [item.site, item.source, item.device].filter(Boolean).join(' · '))));
    node.addEventListener('click', (event) => {
      if (event.target.closest('a')) return; // the link or thumbnail does its own
      openItem(item);
    });
    node.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && event.target === node) {
        event.preventDefault();
        openItem(item);
      }
    });
    return node;
  }

  function render() {
    const counts = answer.counts || {};
    $('day-title').textContent = longDay(day);
    $('day-summary').textContent = counted(counts.screenshots, counts.visits);
    $('day-sites').replaceChildren(...(answer.sites || []).map((s) =>
      el('li', {}, s.site, el('span', {class: 'muted'}, ' ' + (s.screenshots + s.visits)))));

    // Items go under the hour they fall in; an hour whose items are not
    // loaded yet still says how much it holds.
    const groups = new Map();
    for (const hour of answer.hours || []) {
      groups.set(hour.start, {start: new Date(hour.start), hour: hour, items: []});
    }
    const starts = [...groups.values()].sort((a, b) => a.start - b.start);
    for (const item of loaded) {
      const at = new Date(item.at);
      let group = null;
      for (const g of starts) if (g.start <= at) group = g;
      if (group) group.items.push(item);
    }
    const nodes = starts.map((g) => el('section', {class: 'day-hour', role: 'listitem'},
      el('h3', {}, el('span', {class: 'hour'}, hourLabel(g.start)),
        el('span', {class: 'muted'}, counted(g.hour.screenshots, g.hour.visits))),
      el('ul', {}, ...g.items.map(itemNode))));
    if (!nodes.length) nodes.push(el('p', {class: 'muted'}, 'Nothing was kept on this day.'));
    $('day-hours').replaceChildren(...nodes);
    $('day-more').hidden = !answer.more;
    const next = addDays(day, 1);
    $('day-next').disabled = next > new Date();
  }

  function itemNodes() {
    return [...$('day-hours').querySelectorAll('.day-item')];
  }

  function focusItem(node) {
    for (const other of itemNodes()) other.tabIndex = -1;
    node.tabIndex = 0;
    node.focus({preventScroll: true});
    node.scrollIntoView({block: 'nearest'});
  }

  // The item asked for, else the one nearest in time.
  function itemAt(when, target) {
    const nodes = itemNodes();
    if (!nodes.length) return null;
    if (target) {
      const exact = nodes.find((n) => n.dataset.kind === target.kind && n.dataset.id === String(target.id));
      if (exact) return exact;
    }
    let best = nodes[0];
    for (const n of nodes) {
      if (Math.abs(new Date(n.dataset.at) - when) < Math.abs(new Date(best.dataset.at) - when)) best = n;
    }
    return best;
  }

  async function show(at, target) {
    const when = at instanceof Date ? at : new Date(at);
    if (isNaN(when)) return;
    const mine = ++serial;
    day = startOfDay(when);
    rememberDay();
    const section = $('day-section');
    section.hidden = false;
    $('day-title').textContent = longDay(day);
    $('day-summary').textContent = 'Loading…';
    try {
      answer = await fetchPage(day, 0);
      if (mine !== serial) return;
      loaded = answer.items || [];
      // The moment asked for may lie further into a busy day.
      const wanted = target && target.kind && target.id !== undefined;
      const has = () => loaded.some((i) => i.kind === target.kind && String(i.id) === String(target.id));
      while (wanted && !has() && answer.more && answer.page + 1 < MAX_PAGES_TO_FIND
             && loaded.length && new Date(loaded[loaded.length - 1].at) <= when) {
        answer = await fetchPage(day, answer.page + 1);
        if (mine !== serial) return;
        loaded = loaded.concat(answer.items || []);
      }
      render();
      const node = itemAt(when, target);
      if (node) {
        node.tabIndex = 0;
        section.scrollIntoView({block: 'start'});
        if (target) focusItem(node); else $('day-title').focus({preventScroll: true});
      } else {
        section.scrollIntoView({block: 'start'});
        $('day-title').focus({preventScroll: true});
      }
    } catch (e) {
      if (mine === serial) {
        $('day-summary').textContent = '';
        failure('load the day', e);
      }
    }
  }

  async function more() {
    const mine = serial;
    try {
      const next = await fetchPage(day, answer.page + 1);
      if (mine !== serial) return;
      const first = loaded.length;
      answer = next;
      loaded = loaded.concat(next.items || []);
      render();
      const node = itemNodes()[first];
      if (node) focusItem(node);
    } catch (e) {
      failure('load more of the day', e);
    }
  }

  function close() {
    serial++;
    day = null;
    rememberDay();
    $('day-section').hidden = true;
  }

  $('day-previous').addEventListener('click', () => show(addDays(day, -1)));
  $('day-next').addEventListener('click', () => show(addDays(day, 1)));
  $('day-close').addEventListener('click', close);
  $('day-more').addEventListener('click', more);

  // Left and right change the day, up and down move between its items,
  // Home and End go to its first and last; Enter opens (itemNode).
  $('day-section').addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || !day) return;
    const nodes = itemNodes();
    const index = nodes.indexOf(document.activeElement);
    let target = null;
    if (event.key === 'ArrowLeft') {
      show(addDays(day, -1));
    } else if (event.key === 'ArrowRight') {
      if (!$('day-next').disabled) show(addDays(day, 1));
    } else if (event.key === 'ArrowDown') {
      target = nodes[index < 0 ? 0 : Math.min(nodes.length - 1, index + 1)];
    } else if (event.key === 'ArrowUp') {
      target = nodes[index < 0 ? 0 : Math.max(0, index - 1)];
    } else if (event.key === 'Home') {
      target = nodes[0];
    } else if (event.key === 'End') {
      target = nodes[nodes.length - 1];
    } else if (event.key === 'Escape') {
      close();
    } else {
      return;
    }
    event.preventDefault();
    if (target) focusItem(target);
  });

  // ---- calendar ----

  let lastMonth = addMonths(new Date(), 0); // the newest month shown
  let calendarSerial = 0;
  let cells = new Map(); // day key -> button

  // The minutes past the hour of this zone's offset: the service counts per
  // hour moved by them, so every hour falls inside one local day.
  function shiftMinutes() {
    const offset = -new Date().getTimezoneOffset();
    return ((offset % 60) + 60) % 60;
  }

  function level(n, most) {
    if (!n) return 0;
    return Math.max(1, Math.ceil(4 * n / Math.max(1, most)));
  }

  function monthNode(first, perDay, most) {
    const title = first.toLocaleDateString(undefined, {month: 'long', year: 'numeric'});
    const grid = el('div', {class: 'month-grid', role: 'grid', 'aria-label': title});
    // Monday first; the names are the browser's language's.
    for (let i = 0; i < 7; i++) {
      const monday = new Date(2024, 0, 1 + i);
      grid.append(el('span', {class: 'weekday', 'aria-hidden': 'true'},
        monday.toLocaleDateString(undefined, {weekday: 'narrow'})));
    }
    const lead = (first.getDay() + 6) % 7;
    for (let i = 0; i < lead; i++) grid.append(el('span', {class: 'blank'}));
    const today = dayKey(new Date());
    for (let date = first; date.getMonth() === first.getMonth(); date = addDays(date, 1)) {
      const key = dayKey(date);
      const c = perDay.get(key) || {screenshots: 0, visits: 0};
      const total = c.screenshots + c.visits;
      const button = el('button', {type: 'button', class: 'day' + (key === today ? ' today' : ''),
        'data-date': key, 'data-level': level(total, most), tabindex: -1,
        'aria-label': longDay(date) + ': ' + counted(c.screenshots, c.visits)},
      el('span', {class: 'date'}, date.getDate()),
      total ? el('span', {class: 'amount'}, total > 999 ? Math.round(total / 1000) + 'k' : total) : null);
      const opened = date;
      button.addEventListener('click', () => show(opened));
      cells.set(key, button);
      grid.append(button);
    }
    return el('section', {class: 'month'}, el('h3', {}, title), grid);
  }

  async function loadCalendar(jumpToNewest) {
    const mine = ++calendarSerial;
    const first = addMonths(lastMonth, -(MONTHS_SHOWN - 1));
    const end = addMonths(lastMonth, 1);
    const data = await getJson('/dashboard/api/calendar?from=' + encodeURIComponent(first.toISOString())
      + '&to=' + encodeURIComponent(end.toISOString()) + '&shift=' + shiftMinutes());
    if (mine !== calendarSerial) return;
    // An archive whose newest memory is older than the months shown opens
    // at its newest month rather than at empty ones.
    if (jumpToNewest && !(data.hours || []).length && data.last && new Date(data.last) < first) {
      lastMonth = addMonths(new Date(data.last), 0);
      await loadCalendar(false);
      return;
    }
    const perDay = new Map();
    for (const [seconds, screenshots, visits] of data.hours || []) {
      const key = dayKey(new Date(seconds * 1000));
      const c = perDay.get(key) || {screenshots: 0, visits: 0};
      c.screenshots += screenshots;
      c.visits += visits;
      perDay.set(key, c);
    }
    let most = 0;
    for (const c of perDay.values()) most = Math.max(most, c.screenshots + c.visits);
    cells = new Map();
    const months = [];
    for (let m = 0; m < MONTHS_SHOWN; m++) months.push(monthNode(addMonths(first, m), perDay, most));
    $('calendar').replaceChildren(...months.reverse());
    // One stop for Tab: the newest day with memories, else the last day.
    const stops = [...cells.values()];
    const entry = stops.filter((b) => b.dataset.level !== '0').pop() || stops[stops.length - 1];
    if (entry) entry.tabIndex = 0;
    $('calendar-range').textContent = first.toLocaleDateString(undefined, {month: 'short', year: 'numeric'})
      + ' – ' + lastMonth.toLocaleDateString(undefined, {month: 'short', year: 'numeric'});
    $('calendar-later').disabled = addMonths(lastMonth, 1) > new Date();
    $('calendar-earlier').disabled = !!data.first && new Date(data.first) >= first;
  }

  // Arrow keys move a day or a week; Enter opens the day (a button).
  $('calendar').addEventListener('keydown', (event) => {
    const from = event.target.closest && event.target.closest('button.day');
    if (!from || event.altKey || event.ctrlKey || event.metaKey) return;
    const steps = {ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7};
    if (!(event.key in steps)) return;
    event.preventDefault();
    const to = cells.get(dayKey(addDays(parseDayKey(from.dataset.date), steps[event.key])));
    if (!to) return;
    from.tabIndex = -1;
    to.tabIndex = 0;
    to.focus();
  });

  $('calendar-earlier').addEventListener('click', () => {
    lastMonth = addMonths(lastMonth, -MONTHS_SHOWN);
    loadCalendar(false).catch((e) => failure('load the calendar', e));
  });
  $('calendar-later').addEventListener('click', () => {
    lastMonth = addMonths(lastMonth, MONTHS_SHOWN);
    const now = addMonths(new Date(), 0);
    if (lastMonth > now) lastMonth = now;
    loadCalendar(false).catch((e) => failure('load the calendar', e));
  });

  window.HalvestDayView = {show};

  loadCalendar(true).catch((e) => failure('load the calendar', e));
  // A link to /dashboard?day=2026-12-15 opens that day.
  const asked = parseDayKey(new URLSearchParams(window.location.search).get('day'));
  if (asked) show(asked);
})();
