'use strict';
// Taking memories back: deleting a screenshot or a page, forgetting a site,
// the never-keep rules and how long memories are kept. Every delete is
// confirmed with what it takes, and one that takes the whole archive is
// confirmed a second time. Runs after dashboard.js, whose helpers it uses.
(function () {
  const {el, getJson, failure, plural, showError, refresh} = window.Halvest;
  const $ = (id) => document.getElementById(id);
  const EVERYTHING = 'This deletes every memory in your archive';

  function describe(counts) {
    const parts = [];
    if (counts.screenshots) parts.push(plural(counts.screenshots, 'screenshot', 'screenshots'));
    if (counts.visits) parts.push(plural(counts.visits, 'visit', 'visits'));
    return parts.length ? parts.join(' and ') : 'nothing stored';
  }

  function post(path, body) {
    return getJson(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  }

  function confirmEverything(counts) {
    return !counts.everything
      || window.confirm(EVERYTHING + ' (' + describe(counts) + '). Delete them all?');
  }

  async function forgetScreenshot(id, done) {
    if (!window.confirm('Delete this screenshot? Its image, the text read on it and its search entry are removed '
      + 'from the archive. This cannot be undone.')) return;
    try {
      await getJson('/dashboard/api/screenshots/' + encodeURIComponent(id), {method: 'DELETE'});
      if (done) done();
      showError('');
      refresh();
    } catch (e) {
      failure('delete the screenshot', e);
    }
  }

  async function forgetPage(url) {
    const path = '/dashboard/api/pages?url=' + encodeURIComponent(url);
    try {
      const counts = await getJson(path);
      if (!counts.visits) return;
      if (!window.confirm('Delete ' + describe(counts) + ' of this page, on every device and profile?\n\n' + url
        + '\n\nIt is archived again only if it is visited again.')) return;
      if (!confirmEverything(counts)) return;
      await getJson(path, {method: 'DELETE'});
      showError('');
      refresh();
    } catch (e) {
      failure('delete the page', e);
    }
  }

  function preview(kind, value) {
    return getJson('/dashboard/api/rules/preview?kind=' + encodeURIComponent(kind) + '&value=' + encodeURIComponent(value));
  }

  // "Forget this site…": the stored visits and screenshots go, and the site
  // is never kept again.
  async function forgetSite(address) {
    try {
      const found = await preview('site', address);
      if (!window.confirm('Forget ' + found.value + ' and its subdomains? This deletes ' + describe(found)
        + ' and never keeps the site again.')) return;
      if (!confirmEverything(found)) return;
      await post('/dashboard/api/rules', {kind: 'site', value: found.value, apply: true, everything: found.everything});
      showError('');
      refresh();
      loadRules();
    } catch (e) {
      failure('forget the site', e);
    }
  }

  function visitActions(url) {
    const remove = el('button', {type: 'button', class: 'link danger'}, 'Delete');
    remove.addEventListener('click', () => forgetPage(url));
    const site = el('button', {type: 'button', class: 'link danger'}, 'Forget this site…');
    site.addEventListener('click', () => forgetSite(url));
    return el('div', {class: 'actions'}, remove, site);
  }

  // ---- the privacy section ----

  function ruleError(message) {
    $('rule-error').textContent = message;
    $('rule-error').hidden = !message;
  }

  function ruleItem(rule) {
    const remove = el('button', {type: 'button', class: 'link danger'}, 'Remove');
    remove.addEventListener('click', async () => {
      try {
        await getJson('/dashboard/api/rules?kind=' + encodeURIComponent(rule.kind) + '&value='
          + encodeURIComponent(rule.value), {method: 'DELETE'});
        loadRules();
      } catch (e) {
        failure('remove the rule', e);
      }
    });
    return el('li', {'data-kind': rule.kind}, el('span', {class: 'kind ' + (rule.kind === 'site' ? 'visit' : 'screenshot')}, rule.kind),
      rule.value, ' ', remove);
  }

  async function loadRules() {
    const data = await getJson('/dashboard/api/rules');
    const rules = data.rules || [];
    $('rules').replaceChildren(...rules.map(ruleItem));
    $('rules-empty').hidden = rules.length > 0;
  }

  $('rule-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const kind = $('rule-kind').value;
    const typed = $('rule-value').value;
    let found;
    try {
      found = await preview(kind, typed);
    } catch (e) {
      ruleError(e.message === 'signed out' ? '' : e.message);
      return;
    }
    ruleError('');
    let apply = false;
    if (found.screenshots || found.visits) {
      const what = kind === 'site' ? found.value : '“' + found.value + '”';
      apply = window.confirm('The archive holds ' + describe(found) + ' matching ' + what
        + '. Delete them now?\n\nCancel adds the rule for what arrives from now on and keeps them.');
      if (apply && !confirmEverything(found)) return;
    }
    try {
      await post('/dashboard/api/rules', {kind, value: found.value, apply, everything: apply && found.everything});
      $('rule-value').value = '';
      await loadRules();
      if (apply) refresh();
    } catch (e) {
      failure('add the rule', e);
    }
  });

  // ---- how long to keep ----

  const KINDS = ['screenshots', 'visits'];

  function chosenSetting() {
    const setting = {};
    for (const kind of KINDS) {
      const limited = $('keep-' + kind + '-limited').checked;
      const days = $('keep-' + kind + '-days');
      days.disabled = !limited;
      setting[kind === 'screenshots' ? 'screenshot_days' : 'visit_days'] = limited ? Number(days.value) : null;
    }
    return setting;
  }

  function settingQuery(setting) {
    const query = new URLSearchParams();
    if (setting.screenshot_days !== null) query.set('screenshot_days', String(setting.screenshot_days));
    if (setting.visit_days !== null) query.set('visit_days', String(setting.visit_days));
    return query.toString();
  }

  let previewSerial = 0;
  async function showRetentionPreview() {
    const serial = ++previewSerial;
    const setting = chosenSetting();
    try {
      const counts = await getJson('/dashboard/api/retention/preview?' + settingQuery(setting));
      if (serial !== previewSerial) return;
      $('retention-preview').textContent = counts.screenshots || counts.visits
        ? 'Saving this deletes ' + describe(counts) + ' now.' : 'Saving this deletes nothing now.';
    } catch (e) {
      if (serial === previewSerial) $('retention-preview').textContent = e.message === 'signed out' ? '' : e.message;
    }
  }

  async function loadRetention() {
    const data = await getJson('/dashboard/api/retention');
    const values = {screenshots: data.screenshot_days, visits: data.visit_days};
    for (const kind of KINDS) {
      $('keep-' + kind + '-limited').checked = values[kind] !== null && values[kind] !== undefined;
      if (values[kind]) $('keep-' + kind + '-days').value = String(values[kind]);
    }
    chosenSetting();
    $('retention-preview').textContent = '';
  }

  for (const kind of KINDS) {
    $('keep-' + kind + '-limited').addEventListener('change', showRetentionPreview);
    $('keep-' + kind + '-days').addEventListener('input', showRetentionPreview);
  }

  $('retention-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const setting = chosenSetting();
    try {
      const counts = await getJson('/dashboard/api/retention/preview?' + settingQuery(setting));
      if ((counts.screenshots || counts.visits)
        && !window.confirm('Saving this deletes ' + describe(counts) + ' now, and from then on whatever grows older. Save?')) return;
      if (!confirmEverything(counts)) return;
      await post('/dashboard/api/retention', Object.assign({everything: counts.everything}, setting));
      $('retention-preview').textContent = 'Saved.';
      if (counts.screenshots || counts.visits) refresh();
    } catch (e) {
      $('retention-preview').textContent = e.message === 'signed out' ? '' : e.message;
    }
  });

  window.HalvestPrivacy = {forgetScreenshot, visitActions};

  (async () => {
    try {
      await loadRules();
      await loadRetention();
    } catch (e) {
      failure('load the privacy settings', e);
    }
  })();
})();
