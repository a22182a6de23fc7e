'use strict';
// The search's filters under the box, the "Showing results for …" notice and
// the pages that gather several screenshots and visits. dashboard.js calls
// these through window.halvestSearchTools. Every text from the archive is a
// text node, never markup.
window.halvestSearchTools = (function () {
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

  function plural(n, one, many) {
    return n.toLocaleString() + ' ' + (n === 1 ? one : many);
  }

  function select(name, label, options) {
    const control = el('select', {name: name, id: 'filter-' + name});
    for (const [value, text] of options) control.append(el('option', {value: value}, text));
    return [control, el('label', {for: 'filter-' + name}, label, control)];
  }

  function field(name, label, attributes) {
    const control = el('input', Object.assign({name: name, id: 'filter-' + name, autocomplete: 'off'}, attributes));
    return [control, el('label', {for: 'filter-' + name}, label, control)];
  }

  // Local midnight of a day, as the instant the service compares with.
  function midnight(date, addDays) {
    const day = new Date(date.getFullYear(), date.getMonth(), date.getDate() + (addDays || 0));
    return day.toISOString();
  }

  function fromDateInput(value, addDays) {
    const [y, m, d] = value.split('-').map(Number);
    return midnight(new Date(y, m - 1, d), addDays);
  }

  // The controls, put right under the search box's bar; onChange runs the
  // search again.
  function create(anchor, onChange) {
    const [kind, kindLabel] = select('type', 'Kind',
      [['', 'Everything'], ['screenshot', 'Screenshots'], ['visit', 'Visits']]);
    const [when, whenLabel] = select('when', 'When', [['', 'Any time'], ['today', 'Today'],
      ['yesterday', 'Yesterday'], ['week', 'This week'], ['range', 'Between dates…']]);
    const [from, fromLabel] = field('from', 'From', {type: 'date'});
    const [to, toLabel] = field('to', 'To', {type: 'date'});
    const range = el('span', {class: 'range'}, fromLabel, toLabel);
    range.hidden = true;
    const [site, siteLabel] = field('site', 'Site', {type: 'text', placeholder: 'github.com', maxlength: 200});
    const [device, deviceLabel] = field('device', 'Device', {type: 'text', maxlength: 200});
    const [browser, browserLabel] = field('browser', 'Browser', {type: 'text', placeholder: 'firefox', maxlength: 200});
    const clear = el('button', {type: 'button', class: 'link'}, 'Clear filters');
    const bar = el('div', {id: 'search-filters', class: 'filters', role: 'group', 'aria-label': 'Narrow the search'},
      kindLabel, whenLabel, range, siteLabel, deviceLabel, browserLabel, clear);
    anchor.after(bar);

    let timer = 0;
    const changed = (delay) => {
      window.clearTimeout(timer);
      timer = window.setTimeout(onChange, delay);
    };
    for (const control of [kind, when, from, to]) control.addEventListener('change', () => {
      range.hidden = when.value !== 'range';
      changed(0);
    });
    for (const control of [site, device, browser]) control.addEventListener('input', () => changed(400));
    clear.addEventListener('click', () => {
      for (const control of [kind, when, from, to, site, device, browser]) control.value = '';
      range.hidden = true;
      changed(0);
    });

    // The API's parameters for what the controls say.
    function parameters() {
      const p = new URLSearchParams();
      if (kind.value) p.set('type', kind.value);
      const now = new Date();
      if (when.value === 'today') {
        p.set('after', midnight(now));
      } else if (when.value === 'yesterday') {
        p.set('after', midnight(now, -1));
        p.set('before', midnight(now));
      } else if (when.value === 'week') {
        // Weeks start on Monday.
        p.set('after', midnight(now, -((now.getDay() + 6) % 7)));
      } else if (when.value === 'range') {
        if (from.value) p.set('after', fromDateInput(from.value));
        if (to.value) p.set('before', fromDateInput(to.value, 1));
      }
      for (const [name, control] of [['site', site], ['device', device], ['browser', browser]]) {
        if (control.value.trim()) p.set(name, control.value.trim());
      }
      // Dates typed in the box ("after:2026-12-01") are days here.
      p.set('tz', String(-now.getTimezoneOffset()));
      return p;
    }

    function active() {
      return [...parameters().keys()].some((name) => name !== 'tz');
    }

    return {parameters: parameters, active: active, element: bar};
  }

  // "Showing results for valgrind · Search instead for valgrnd".
  function correction(data, query, searchExactly) {
    if (!data.corrected) return null;
    const back = el('button', {type: 'button', class: 'link'}, query);
    back.addEventListener('click', () => searchExactly(query));
    return el('p', {class: 'corrected', id: 'search-corrected'},
      'Showing results for ', el('strong', {}, data.corrected), '. Search instead for ', back);
  }

  // "4 screenshots · 8 visits" for a page that gathers several.
  function pageCounts(r) {
    const parts = [];
    if (r.screenshot_count > 1 || (r.screenshot_count && r.count)) {
      parts.push(plural(r.screenshot_count, 'screenshot', 'screenshots'));
    }
    if (r.screenshot_count && r.count) parts.push(plural(r.visit_count || r.count, 'visit', 'visits'));
    return parts.join(' · ');
  }

  // Each screenshot and visit of the page, behind a disclosure; screenshot
  // makes a screenshot's link (it opens the detail view).
  function pageMembers(r, screenshot, formatDate, urlNode) {
    const shots = r.screenshots || [];
    const visits = r.visits || [];
    if (shots.length + visits.length < 2) return null;
    const list = el('ul', {class: 'members'});
    for (const s of shots) {
      list.append(el('li', {class: 'member shot'}, screenshot(s.id, s.title),
        el('span', {class: 'muted'}, formatDate(s.date))));
    }
    for (const v of visits) {
      list.append(el('li', {class: 'member visit'}, urlNode(v.url), el('span', {class: 'muted'}, formatDate(v.date))));
    }
    const summary = [shots.length ? plural(shots.length, 'screenshot', 'screenshots') : '',
      visits.length ? plural(visits.length, 'address visited', 'addresses visited') : ''].filter(Boolean).join(' and ');
    return el('details', {class: 'page-members'}, el('summary', {}, 'Show ' + summary), list);
  }

  return {create: create, correction: correction, pageCounts: pageCounts, pageMembers: pageMembers};
})();
