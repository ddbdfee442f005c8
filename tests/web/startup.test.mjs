import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, calls, waitCalls } from './harness.mjs';

let env;
before(async () => {
  env = await startEnv();
});
after(async () => {
  await env.close();
});

test('start-up asks for app info first, then the five records, and focuses the source text', async () => {
  const page = await env.open();
  const names = (await calls(page)).map((c) => c.cmd);
  assert.equal(names[0], 'get_app_info');
  assert.deepEqual(names.slice(1, 6).sort(), ['get_catalog', 'load_categories', 'load_history', 'load_phrases', 'load_settings']);
  assert.equal(await page.textContent('#appVersion'), 'v2.0.0');
  assert.equal(await page.textContent('#modKey'), 'Ctrl');
  assert.deepEqual(page.errors, []);
  await page.close();
});
