// Drives the shell from inside its own window and reports every check to the
// harness, which also checks what the page cannot see (server hits, files).
'use strict';
(async () => {
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push({ name, ok: Boolean(ok), detail: String(detail) });
    const li = document.createElement('li');
    li.className = ok ? 'pass' : 'fail';
    li.textContent = (ok ? 'PASS ' : 'FAIL ') + name + (detail ? ' — ' + detail : '');
    document.getElementById('results').appendChild(li);
  };
  const rejection = async (promise) => {
    try {
      const value = await promise;
      return { resolved: true, value };
    } catch (err) {
      return { resolved: false, err };
    }
  };
  const refusedWith = async (name, promise, text) => {
    const r = await rejection(promise);
    check(name, !r.resolved && typeof r.err === 'string' && (text === undefined || r.err === text),
      r.resolved ? 'resolved with ' + JSON.stringify(r.value) : r.err);
  };
  const imageOutcome = (img) => new Promise((resolve) => {
    if (img.complete) resolve(img.naturalWidth > 0 ? 'load' : 'error');
    img.addEventListener('load', () => resolve('load'));
    img.addEventListener('error', () => resolve('error'));
  });

  const phase = new URLSearchParams(location.search).get('phase');
  window.__firstPage = phase === null;
  if (phase !== null && phase.startsWith('refused')) {
    check('the page could not replace itself', false, location.href);
    await window.__VELLORA__.invoke('test_report', { results });
    return;
  }
  if (phase === 'late') {
    await lateEventsAfterReload(check);
    await window.__VELLORA__.invoke('test_report', { results });
    return;
  }
  try {
    const shell = window.__VELLORA__;
    check('global object is frozen with its members',
      shell && Object.isFrozen(shell) && typeof shell.invoke === 'function' &&
      typeof shell.Channel === 'function' && typeof shell.dialog.ask === 'function' &&
      typeof shell.dialog.message === 'function' && typeof shell.dialog.save === 'function' &&
      typeof shell.dialog.open === 'function' && typeof shell.clipboard.writeText === 'function' &&
      typeof shell.clipboard.readText === 'function' && typeof shell.opener.openUrl === 'function');
    const { invoke, Channel, dialog, clipboard, opener } = shell;
    const config = await invoke('test_config');

    // The policy as the shell sends it.
    check('inline script does not run', window.inlineScriptRan === undefined);
    const handlerImage = document.getElementById('handler-image');
    await imageOutcome(handlerImage);
    check('inline event handler does not run', window.inlineHandlerRan === undefined);
    check('own image loads', (await imageOutcome(document.getElementById('own-image'))) === 'load');
    check('data-address image loads', (await imageOutcome(document.getElementById('data-image'))) === 'load');
    check('inline style applies',
      getComputedStyle(document.getElementById('inline-style')).color === 'rgb(1, 2, 3)');
    let evalRan = false;
    try {
      evalRan = eval('true');
    } catch (err) {
      evalRan = false;
    }
    check('code built from text does not run', evalRan === false);
    const remote = new Image();
    remote.src = `http://127.0.0.1:${config.port}/remote.png`;
    document.body.appendChild(remote);
    check('remote image is not loaded', (await imageOutcome(remote)) === 'error');
    const fetched = await rejection(fetch(`http://127.0.0.1:${config.port}/data`));
    check('remote fetch is refused', !fetched.resolved);
    check('own style sheet applies', getComputedStyle(document.body).fontFamily.includes('sans-serif'));

    // Replies and errors.
    const echoed = await invoke('test_echo', { value: { a: [1, 'x', null], b: 'è' } });
    check('reply arrives parsed', JSON.stringify(echoed) === '{"a":[1,"x",null],"b":"è"}',
      JSON.stringify(echoed));
    const wide = 'è€😀\u2028\u00a0a"\\\n\u{10ffff}';
    const echoedWide = await invoke('test_echo', { value: { [wide]: [wide] } });
    check('reply text outside ASCII arrives unchanged', JSON.stringify(echoedWide) === JSON.stringify({ [wide]: [wide] }),
      JSON.stringify(echoedWide));
    check('null reply is null', (await invoke('test_echo', { value: null })) === null);
    await refusedWith('unknown name is not found', invoke('no_such_command', {}),
      'command no_such_command not found');
    await refusedWith('name differing in case is not found', invoke('Load_history'),
      'command Load_history not found');
    await refusedWith('name with a trailing blank is not found', invoke('load_history '),
      'command load_history  not found');
    const withNul = await rejection(invoke('load_history\u0000x'));
    check('a NUL inside a name does not shorten it', !withNul.resolved &&
      typeof withNul.err === 'string' && withNul.err.startsWith('command load_history'), withNul.err);
    await refusedWith('arguments that are not an object', invoke('save_history_entry', 5));
    await refusedWith('arguments that are a list', invoke('save_settings', [1, 2]));
    await refusedWith('argument of the wrong type',
      invoke('export_text_file', { path: config.scratch + '/out.txt', content: 5 }));
    await refusedWith('argument of the wrong type for a plug-in', invoke('plugin:opener|open_url', { url: 7 }));
    await refusedWith('dropped reply rejects', invoke('test_drop'), config.dropped);
    const ch = new Channel();
    check('channel travels as its marker', JSON.stringify({ c: ch }) === `{"c":"__CHANNEL__:${ch.id}"}`);
    const seen = [];
    ch.onmessage = (event) => seen.push(event.n);
    const count = await invoke('test_events', { onEvent: ch, count: 300 });
    const inOrder = seen.length === 300 && seen.every((n, i) => n === i);
    check('channel events arrive in order before the reply', count === 300 && inOrder,
      `${seen.length} events, reply ${count}`);

    const a = new Channel();
    const b = new Channel();
    const log = [];
    a.onmessage = (event) => log.push(['a', event.n, event.t]);
    b.onmessage = (event) => log.push(['b', event.n, event.t]);
    const sent = await invoke('test_two_channels', { a, b });
    const asSent = log.length === 2000 && log.every(([c, n, t], i) =>
      n === i && c === (i % 7 === 3 ? 'b' : 'a') && t === '"è\n\u2028');
    check('events of two channels keep their order and texts before the reply', sent === 2000 && asSent,
      `${log.length} events, first ${JSON.stringify(log[0])}`);
    const echoes = [];
    await Promise.all(Array.from({ length: 20 }, (_, i) =>
      invoke('test_echo', { value: i }).then((v) => echoes.push(v))));
    check('replies come in the order of the calls', echoes.every((v, i) => v === i), JSON.stringify(echoes));
    check('a core command leaves the main loop free', (await invoke('test_main_loop_free')) === true);
    const after = new Channel();
    const order = [];
    after.onmessage = () => order.push('event');
    const [long, echo] = await Promise.all([
      invoke('test_long_list', { onEvent: after }).then((list) => {
        order.push('list');
        return list;
      }),
      invoke('test_echo', { value: 'next' }).then((v) => {
        order.push('echo');
        return v;
      }),
    ]);
    const text = 'x'.repeat(1000) + 'è😀"[],{}\\\n';
    check('a long list arrives whole', Array.isArray(long) && long.length === 3000 &&
      long.every((e, i) => e.n === i && e.t === text), Array.isArray(long) ? long.length : typeof long);
    await new Promise((r) => setTimeout(r, 200));
    check('replies and events after a long list wait for it', echo === 'next' &&
      order.join(' ') === 'list event echo', order.join(' '));

    // The capability set.
    const notAllowed = (c) => `command ${c} not allowed by the capability set`;
    await refusedWith('open-file dialog is refused', dialog.open({}), notAllowed('plugin:dialog|open'));
    await refusedWith('open_path is refused', invoke('plugin:opener|open_path', { path: '/etc/hostname' }),
      notAllowed('plugin:opener|open_path'));
    await refusedWith('reveal_item_in_dir is refused',
      invoke('plugin:opener|reveal_item_in_dir', { path: '/etc/hostname' }),
      notAllowed('plugin:opener|reveal_item_in_dir'));
    await refusedWith('window commands do not exist', invoke('plugin:window|close', {}),
      notAllowed('plugin:window|close'));
    for (const url of ['http://example.com/', 'mailto:someone@example.com', 'tel:+390000',
      'file:///etc/hostname', '/etc/hostname', 'https://user:pw@example.org/', 'http://127.0.0.1.example.com/']) {
      await refusedWith('out of scope: ' + url, opener.openUrl(url));
    }
    for (const url of ['https://example.org/opened', `http://127.0.0.1:${config.port}/opened`,
      'http://localhost:8123/opened', 'http://[::1]/opened']) {
      const r = await rejection(opener.openUrl(url));
      check('in scope: ' + url, r.resolved, r.err);
    }
    const link = document.createElement('a');
    link.href = 'https://example.org/clicked';
    link.target = '_blank';
    link.textContent = 'external link';
    document.body.appendChild(link);
    link.click();
    const plain = document.createElement('a');
    plain.href = 'https://example.org/not-opened';
    document.body.appendChild(plain);
    plain.addEventListener('click', (e) => e.preventDefault());
    plain.click();

    // Clipboard and dialogs (the harness answers the dialogs).
    await clipboard.writeText('vellora clip ✓');
    check('clipboard keeps the text', (await clipboard.readText()) === 'vellora clip ✓');
    check('question answered yes', (await dialog.ask('Procedere?', { title: 'Vellora', kind: 'warning' })) === true);
    check('message resolves when dismissed',
      (await dialog.message('Errore di prova', { title: 'Vellora', kind: 'error' })) === undefined);
    check('confirm replacement returns a promise of true', (await window.confirm('Sicuro?')) === true);
    const saved = await dialog.save({ defaultPath: 'documento.md',
      filters: [{ name: 'Markdown', extensions: ['md'] }, { name: 'Testo semplice', extensions: ['txt'] }] });
    check('save dialog answers the chosen path', saved === config.scratch + '/chosen.md', saved);

    // Light and dark follow the desktop's setting (the harness plays the portal).
    const dark = matchMedia('(prefers-color-scheme: dark)');
    const schemeIs = (wanted) => new Promise((resolve) => {
      if (dark.matches === wanted) return resolve(true);
      const timer = setTimeout(() => resolve(dark.matches === wanted), 5000);
      dark.addEventListener('change', () => {
        if (dark.matches === wanted) {
          clearTimeout(timer);
          resolve(true);
        }
      });
    });
    check('page is dark when the desktop prefers dark', await schemeIs(true));
    await invoke('test_set_color_scheme', { scheme: 2 });
    check('page turns light when the desktop changes to light', await schemeIs(false));

    // After its first load the page cannot replace itself: each attempt
    // reaches the shell's policy and is refused (the harness checks which
    // pages were shown). One at a time, as a later one cancels an earlier.
    const attempts = {
      'assigning location': () => { location.href = 'index.html?phase=refused-href'; },
      'replacing location': () => location.replace('index.html?phase=refused-replace'),
      'reloading': () => location.reload(),
      'submitting a form': () => {
        const form = document.createElement('form');
        form.action = 'index.html';
        const field = document.createElement('input');
        field.name = 'phase';
        field.value = 'refused-form';
        form.append(field);
        document.body.append(form);
        form.submit();
      },
      'clicking a same-origin link': () => {
        const same = document.createElement('a');
        same.href = 'about.html?refused-link';
        document.body.append(same);
        same.click();
      },
      // The loopback server counts connections: the engine must not connect
      // to a host it was refused, not even ahead of the refusal.
      'clicking a link to another host': () => {
        const away = document.createElement('a');
        away.href = `http://127.0.0.1:${config.port}/refused-away`;
        document.body.append(away);
        away.click();
      },
      'assigning another host': () => { location.href = `http://127.0.0.1:${config.port}/refused-away-href`; },
    };
    for (const [what, attempt] of Object.entries(attempts)) {
      const before = await invoke('test_navigations');
      attempt();
      let seen = before;
      for (let i = 0; i < 100 && seen === before; i++) {
        await new Promise((r) => setTimeout(r, 50));
        seen = await invoke('test_navigations');
      }
      check('the shell was asked about ' + what, seen > before);
    }
    check('the page is still the first one', !location.search && window.__firstPage === true);
  } catch (err) {
    check('test page ran to the end', false, err && err.stack ? err.stack : String(err));
  }
  await window.__VELLORA__.invoke('test_results', { results });
  results.length = 0;
  // A call still streaming when the page is replaced must not reach the new page.
  const { invoke, Channel } = window.__VELLORA__;
  invoke('test_late_events', { onEvent: new Channel() }).catch(() => {});
  invoke('test_reload');
})();

async function lateEventsAfterReload(check) {
  const { invoke, Channel } = window.__VELLORA__;
  const received = [];
  for (let i = 0; i < 5; i++) {
    const ch = new Channel();
    ch.onmessage = (event) => received.push([ch.id, event]);
  }
  await invoke('test_late_ready');
  await invoke('test_late_sent');
  check('events of the replaced page are dropped', received.length === 0, JSON.stringify(received));
  // A piece and events of the replaced page that reach this one are not taken:
  // later replies still come, and no channel of this page hears them.
  await invoke('test_stale_delivery');
  const answered = await Promise.race([
    invoke('test_echo', { value: 'after the stale piece' }),
    new Promise((resolve) => setTimeout(() => resolve('no answer within 5 s'), 5000)),
  ]);
  check('a piece meant for the replaced page holds no later reply', answered === 'after the stale piece', answered);
  check('events meant for the replaced page are not taken', received.length === 0, JSON.stringify(received));
}
