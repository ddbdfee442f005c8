// The dialog plug-in's replacements of alert and confirm.
(() => {
  'use strict';
  const { invoke } = window.__VELLORA__;
  window.alert = (message) => {
    invoke('@DIALOG_MESSAGE@', { message: String(message), buttons: 'Ok' }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke('@DIALOG_MESSAGE@', { message: String(message), buttons: 'OkCancel' })
      .then((ok) => ok === true);
})();
