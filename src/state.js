'use strict';

// The page's state, and the provider look-ups into it.

// Each member is written only by the script named beside it (ESLint checks
// that); the others read it, and change it through that script's functions.
const state = {
  catalog: [], // main.js
  settings: null, // settings.js
  categories: [], // settings.js
  phrases: [], // main-screen.js
  history: [], // history.js
  running: null, // run.js
  lastRun: null, // output-pane.js
  view: 'raw', // output-pane.js
  appInfo: null, // main.js
};

function providerInfo(id) {
  return state.catalog.find((p) => p.id === id);
}

function providerName(id) {
  const info = providerInfo(id);
  if (info) return info.name;
  return id ? id : 'n/d';
}

// The short form drops a trailing parenthesised qualifier: "OpenAI (ChatGPT)" -> "OpenAI".
function shortDisplayName(name) {
  const text = String(name);
  if (text.endsWith(')')) {
    const cut = text.indexOf(' (');
    if (cut >= 0) return text.slice(0, cut);
  }
  return text;
}

function providerShortName(id) {
  return shortDisplayName(providerName(id));
}

function providerCfg(id) {
  const providers = (state.settings && state.settings.providers) || {};
  return hasOwn(providers, id) ? providers[id] : {};
}

function effectiveModel(id) {
  const model = providerCfg(id).model;
  if (!isBlank(model)) return String(model).trim();
  const info = providerInfo(id);
  return (info && info.default_model) || '';
}

function isConfigured(id, cfg = providerCfg(id)) {
  const info = providerInfo(id);
  if (!info) return false;
  const config = cfg || {};
  // A stored key that the locked keyring holds reaches the page as no key and
  // this mark; the provider stays offered, and its run says what to do.
  if (info.needs_key && isBlank(config.api_key) && config.api_key_locked !== true) return false;
  if (!info.default_base_url && isBlank(config.base_url)) return false;
  if (!info.default_model && isBlank(config.model)) return false;
  return true;
}
