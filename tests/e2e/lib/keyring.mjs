// A real gnome-keyring of a test's own, on a D-Bus session of its own, so a
// test can lock it without touching the keyring of the test session. Its
// login keyring is kept in `dir`: a keyring started again on the same folder
// is the same keyring, unlocked again with the same password, as at a new
// login.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { waitUntil } from './app.mjs';

const PASSWORD = 'vellora-test';
const LOGIN = '/org/freedesktop/secrets/collection/login';

const secretCall = (address, object, method, ...args) =>
  execFileSync('gdbus', ['call', '--session', '-d', 'org.freedesktop.secrets', '-o', object, '-m', method, ...args], {
    encoding: 'utf8',
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    timeout: 10000,
  }).trim();

// `locked`: the login keyring is locked (through the Secret Service's own
// Lock call) before the keyring is handed to the test.
export async function startKeyring(dir, { locked = false } = {}) {
  const data = path.join(dir, 'data');
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const script =
    'printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && ' +
    'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" && exec sleep infinity';
  const child = spawn('dbus-run-session', ['--', 'sh', '-c', script], {
    env: { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, KEYRING_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const address = await waitUntil(() => out.includes('\n') && out.split('\n')[0], 'the keyring session');
  const keyring = {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    isLocked: () => secretCall(address, LOGIN, 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Locked') === '(<true>,)',
    lock() {
      secretCall(address, '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', `['${LOGIN}']`);
    },
    // The session bus ends, and with it the keyring daemon.
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        return;
      }
      await waitUntil(() => child.exitCode !== null || child.signalCode !== null, 'the keyring session to end', 10000);
    },
  };
  await waitUntil(() => {
    try {
      return keyring.isLocked() === false;
    } catch {
      return false;
    }
  }, 'the login keyring');
  if (locked) keyring.lock();
  return keyring;
}

// A session bus on which the Secret Service never answers: asking for it
// starts a service that never takes its name, and the bus holds every call
// to it until its own start-up limit (25 s), as when the bus that GLib
// starts by itself hands the call to a second keyring daemon that hangs.
// Nothing else is offered on it.
export async function startSilentSecretService(dir) {
  const services = path.join(dir, 'services');
  fs.mkdirSync(services, { recursive: true });
  fs.writeFileSync(
    path.join(services, 'org.freedesktop.secrets.service'),
    '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 40\n',
  );
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(
    config,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:tmpdir=${dir}</listen><auth>EXTERNAL</auth>` +
      `<servicedir>${services}</servicedir>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const child = spawn('dbus-run-session', [`--config-file=${config}`, '--', 'sh', '-c', 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" && exec sleep infinity'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const address = await waitUntil(() => out.includes('\n') && out.split('\n')[0], 'the silent session');
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        return;
      }
      await waitUntil(() => child.exitCode !== null || child.signalCode !== null, 'the silent session to end', 10000);
    },
  };
}
