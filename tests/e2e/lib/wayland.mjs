// The test session's headless Wayland compositor (sway; see
// scripts/test-session.sh), for rows that run the application on Wayland:
// `waylandSession()` returns null when the session has none, else what
// launchApp needs to start the application there and drive it as a user
// would: wtype types through the virtual keyboard protocol, sway's seat
// commands move and press its pointer, grim takes pictures.
import { execFileSync } from 'node:child_process';

export const noWaylandReason =
  'the test session has no Wayland compositor (scripts/install-deps.sh installs sway and wtype; scripts/test-session.sh starts it)';

export function waylandSession() {
  const display = process.env.VELLORA_WAYLAND_DISPLAY;
  const swaysock = process.env.VELLORA_SWAYSOCK;
  if (!display || !swaysock) return null;
  const swaymsg = (...args) => execFileSync('swaymsg', args, { encoding: 'utf8', env: { ...process.env, SWAYSOCK: swaysock } });
  const session = {
    // What the application is given: the compositor's socket, and no X display to fall back on.
    env: { WAYLAND_DISPLAY: display, GDK_BACKEND: 'wayland', DISPLAY: undefined },
    // The shell's environment for a script of wtype and swaymsg commands.
    scriptEnv: { ...process.env, WAYLAND_DISPLAY: display, SWAYSOCK: swaysock },
    swaymsg,
    // The toplevel windows of process `pid` that are mapped: their sway id,
    // title and rectangle (layout pixels).
    windowsOf(pid) {
      const found = [];
      const walk = (node) => {
        if (node.pid === pid && node.rect.width > 0) {
          found.push({ id: node.id, title: node.name, x: node.rect.x, y: node.rect.y, width: node.rect.width, height: node.rect.height });
        }
        for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
      };
      walk(JSON.parse(swaymsg('-t', 'get_tree')));
      return found;
    },
    windowOf(pid) {
      return session.windowsOf(pid)[0] ?? null;
    },
    // Asks a window to close, as its close button on the desktop does (xdg_toplevel's close).
    close(id) {
      swaymsg(`[con_id=${id}] kill`);
    },
    // The number of colours in a rectangle of the screen.
    colours({ x, y, width, height }) {
      return Number(
        execFileSync('sh', ['-c', `grim -g '${x},${y} ${width}x${height}' - | convert png:- -format %k info:`], {
          encoding: 'utf8',
          env: session.scriptEnv,
        }),
      );
    },
    screenshot(file) {
      execFileSync('grim', [file], { env: session.scriptEnv });
    },
    // Runs a shell script of wtype and swaymsg commands.
    sh(script) {
      return execFileSync('sh', ['-c', script], { encoding: 'utf8', env: session.scriptEnv });
    },
    // Shell commands: keys as wtype takes them (`-M ctrl a -m ctrl`, `-k Return`), a
    // pointer move, a click of the left button.
    keys: (args) => `wtype ${args}`,
    moveTo: (x, y) => `swaymsg -q seat - cursor set ${x} ${y}`,
    click: () => 'swaymsg -q seat - cursor press button1 && swaymsg -q seat - cursor release button1',
  };
  return session;
}
