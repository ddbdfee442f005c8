// An ibus daemon of the test's own, on the test session's bus, with its
// settings and caches in a temporary folder: `startIbus` returns null when
// ibus is not installed, else the daemon, whose `env` goes to the application
// (the daemon's address and GTK's ibus module) and whose `engine(name)`
// switches the engine that composes the text.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitUntil, sleep } from './app.mjs';

const installed = (program) => {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

export async function startIbus() {
  if (!installed('ibus-daemon') || !installed('ibus')) return null;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vellora-ibus-'));
  for (const dir of ['config', 'cache', 'data']) fs.mkdirSync(path.join(root, dir));
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_DATA_HOME: path.join(root, 'data'),
    // The daemon's settings stay in this process tree.
    GSETTINGS_BACKEND: 'memory',
  };
  let output = '';
  // No panel, no emoji window: nothing but the engines.
  const daemon = spawn('ibus-daemon', ['--replace', '--panel=disable', '--emoji-extension=disable', '--cache=none'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  daemon.stdout.on('data', (d) => (output += d));
  daemon.stderr.on('data', (d) => (output += d));
  const ibus = (...args) => execFileSync('ibus', args, { env, encoding: 'utf8', timeout: 10000 }).trim();
  const stop = async () => {
    if (daemon.exitCode === null && daemon.signalCode === null) {
      try {
        // Ends the engines too, which a signal to the daemon leaves running.
        ibus('exit');
      } catch {
        daemon.kill('SIGTERM');
      }
      await Promise.race([new Promise((r) => daemon.once('exit', r)), sleep(3000)]);
      if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGKILL');
    }
    try {
      // The engines may still be writing their caches for a moment.
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.error(`ibus: ${root} left behind: ${e.message}`);
    }
  };
  try {
    const address = await waitUntil(() => {
      if (daemon.exitCode !== null) throw new Error(`ibus-daemon ended at start-up:\n${output}`);
      try {
        // The address is known before the daemon answers on it.
        const address = ibus('address');
        return address.startsWith('unix:') && ibus('list-engine', '--name-only') && address;
      } catch {
        return null;
      }
    }, 'the ibus daemon', 20000);
    env.IBUS_ADDRESS = address;
    return {
      env: { IBUS_ADDRESS: address },
      output: () => output,
      engines: () => ibus('list-engine', '--name-only').split('\n'),
      // Switches the engine of the focused field and waits until it is in use.
      async engine(name) {
        await waitUntil(() => {
          try {
            // Ends in failure with no panel to tell, though the engine is set.
            ibus('engine', name);
          } catch {}
          try {
            return ibus('engine') === name;
          } catch {
            return false;
          }
        }, `the ibus engine ${name}`, 20000);
      },
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
