'use strict';

// Texts and values: what every script shares that needs no element, no shell
// and no page state.

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

function isBlank(text) {
  return textOf(text).trim() === '';
}

function escapeHtml(value) {
  return textOf(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function uid() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') {
    return window.crypto.randomUUID();
  }
  return Math.random().toString(36).slice(2);
}

function slugify(label) {
  const slug = textOf(label)
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  return slug || 'voce';
}

const numberFormat = new Intl.NumberFormat('it-IT');

function fmtNum(n) {
  return numberFormat.format(n);
}
