#!/usr/bin/python3
"""An application's accessibility tree, read over AT-SPI as a screen reader reads it.

Used two ways:
- as a module: `application(pid)` finds the program's root, `find(root, role=..., name=...)`
  the controls a person would name, `extents(node)` where they are on the screen, `describe(node)`
  what a screen reader is told about one;
- as a server for the end-to-end tests (`atspi.mjs`): `atspi_tree.py --pid PID` reads one JSON
  request a line on standard input and writes one JSON answer a line, while it records the
  events the application sends (focus, live changes, states) for the test to take.

Run it with Debian's /usr/bin/python3: pyatspi is a Debian package, not a pip one.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib

# Node states named in answers; the rest of AT-SPI's are not asked about.
STATES = {
    pyatspi.STATE_FOCUSED: 'focused',
    pyatspi.STATE_FOCUSABLE: 'focusable',
    pyatspi.STATE_SELECTED: 'selected',
    pyatspi.STATE_CHECKED: 'checked',
    pyatspi.STATE_PRESSED: 'pressed',
    pyatspi.STATE_ENABLED: 'enabled',
    pyatspi.STATE_SENSITIVE: 'sensitive',
    pyatspi.STATE_SHOWING: 'showing',
    pyatspi.STATE_VISIBLE: 'visible',
    pyatspi.STATE_EDITABLE: 'editable',
    pyatspi.STATE_MODAL: 'modal',
    pyatspi.STATE_EXPANDED: 'expanded',
    pyatspi.STATE_MULTI_LINE: 'multi-line',
    pyatspi.STATE_READ_ONLY: 'read-only',
    pyatspi.STATE_CHECKABLE: 'checkable',
    pyatspi.STATE_SELECTABLE: 'selectable',
}

# Events recorded in server mode: what a screen reader presents from.
EVENTS = ['focus:', 'object:state-changed:focused', 'object:children-changed', 'object:text-changed',
          'object:state-changed:selected', 'object:state-changed:checked', 'object:state-changed:pressed',
          'object:announcement']


# An event keeps this much of its objects' text: a streaming answer sends one
# event a piece, and reading the whole text at each would slow the recording.
EVENT_TEXT = 500


def application(pid=None, name=None, timeout=20.0):
    """The root of the application with process `pid` (or called `name`) on the desktop."""
    deadline = time.monotonic() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            try:
                if (pid is not None and app.get_process_id() == pid) or (name is not None and app.name == name):
                    return app
            except GLib.Error:
                continue
        if time.monotonic() > deadline:
            raise LookupError('no application %s on the accessibility bus' % (pid or name))
        time.sleep(0.2)


def walk(node, depth=0, max_depth=200):
    """The node and everything below it, in document order."""
    if node is None or depth > max_depth:
        return
    yield node
    try:
        count = node.childCount
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1, max_depth)


def _safe(call, default=None):
    try:
        return call()
    except (GLib.Error, NotImplementedError, AttributeError):
        return default


def states(node):
    have = _safe(lambda: node.getState(), None)
    if have is None:
        return []
    return [label for state, label in STATES.items() if have.contains(state)]


def attributes(node):
    pairs = _safe(lambda: node.getAttributes(), []) or []
    out = {}
    for pair in pairs:
        key, _, value = pair.partition(':')
        out[key] = value
    return out


def extents(node):
    """Where the node is on the screen: [x, y, width, height], or None."""
    box = _safe(lambda: node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    return [box.x, box.y, box.width, box.height] if box is not None else None


def text_of(node, limit=None):
    """The node's text (its first `limit` characters), or None when it has none."""
    def read():
        t = node.queryText()
        count = t.characterCount if limit is None else min(t.characterCount, limit)
        return t.getText(0, count)
    return _safe(read)


def relations(node):
    out = {}
    for rel in _safe(lambda: node.getRelationSet(), []) or []:
        kind = pyatspi.relationToString(rel.getRelationType())
        out[kind] = [_safe(lambda: rel.getTarget(i).name, '') for i in range(rel.getNTargets())]
    return out


def describe(node, full=True):
    """What a screen reader learns of a node: role, name, description, states, and more."""
    out = {
        'role': _safe(lambda: node.getRoleName(), ''),
        'name': _safe(lambda: node.name, '') or '',
        'description': _safe(lambda: node.description, '') or '',
    }
    if full:
        out['states'] = states(node)
        out['attributes'] = attributes(node)
        out['relations'] = relations(node)
        out['extents'] = extents(node)
        out['index'] = _safe(lambda: node.getIndexInParent(), -1)
        text = text_of(node)
        if text is not None:
            out['text'] = text
    return out


def matches(node, role=None, name=None, name_contains=None, attribute=None):
    if role is not None and _safe(lambda: node.getRoleName(), '') != role:
        return False
    label = _safe(lambda: node.name, '') or ''
    if name is not None and label != name:
        return False
    if name_contains is not None and name_contains not in label:
        return False
    if attribute is not None:
        have = attributes(node)
        if any(have.get(k) != v for k, v in attribute.items()):
            return False
    return True


def find_all(root, showing=False, **query):
    """Every node under `root` with the given role, name (exact or a part of it) or attributes;
    with `showing`, only those on the screen now."""
    found = [n for n in walk(root) if matches(n, **query)]
    if showing:
        found = [n for n in found if 'showing' in states(n)]
    return found


def find(root, **query):
    """The first such node, or None."""
    for node in find_all(root, **query):
        return node
    return None


def focused(root):
    """The node that holds the focus, the innermost one."""
    last = None
    for node in walk(root):
        if 'focused' in states(node):
            last = node
    return last


def live_of(node):
    """The live region or alert a node belongs to: 'polite', 'assertive' or None."""
    have = attributes(node)
    return have.get('live') or have.get('container-live') or None


def parent_list(node):
    """The list a list item is in, and its position there: (list, position from 1, count)."""
    parent = _safe(lambda: node.parent)
    if parent is None:
        return None, 0, 0
    items = [c for c in (_safe(lambda: parent.getChildAtIndex(i)) for i in range(parent.childCount))
             if c is not None and _safe(lambda: c.getRoleName()) == 'list item']
    position = next((i + 1 for i, c in enumerate(items) if c == node), 0)
    return parent, position, len(items)


class Server:
    """The JSON-lines server the end-to-end tests talk to."""

    def __init__(self, pid):
        self.pid = pid
        self.root = application(pid=pid)
        self.events = []
        self.listener = self.on_event
        pyatspi.Registry.registerEventListener(self.listener, *EVENTS)

    def on_event(self, event):
        try:
            if event.host_application is not None and event.host_application.get_process_id() != self.pid:
                return
        except GLib.Error:
            pass
        source = event.source
        record = {'type': event.type, 'detail1': event.detail1, 'at': time.monotonic()}
        record.update({'source': describe(source, full=False) if source is not None else None})
        if source is not None and (event.type.startswith('object:children-changed') or
                                   event.type.startswith('object:text-changed')):
            record['live'] = live_of(source)
            record['source']['text'] = text_of(source, EVENT_TEXT)
        data = event.any_data
        if isinstance(data, str):
            record['data'] = data
        elif data is not None and hasattr(data, 'getRoleName'):
            record['data'] = describe(data, full=False)
            record['data']['live'] = live_of(data)
            record['data']['text'] = text_of(data, EVENT_TEXT)
        self.events.append(record)

    def nodes(self, query):
        q = dict(query)
        showing = q.pop('showing', False)
        within = q.pop('within', None)
        root = self.root
        if within is not None:
            root = find(self.root, **within)
            if root is None:
                return []
        return find_all(root, showing=showing, **q)

    def handle(self, request):
        op = request.get('op')
        if op == 'find':
            return [describe(n) for n in self.nodes(request.get('query', {}))]
        if op == 'items':
            out = []
            for n in self.nodes(request.get('query', {})):
                d = describe(n)
                _, d['position'], d['count'] = parent_list(n)
                parent = _safe(lambda: n.parent)
                d['list'] = describe(parent, full=False) if parent is not None else None
                out.append(d)
            return out
        if op == 'focused':
            node = focused(self.root)
            return describe(node) if node is not None else None
        if op == 'events':
            since = request.get('since', 0)
            return self.events[since:]
        if op == 'tree':
            return [describe(n) for n in walk(self.root)]
        raise ValueError('unknown request %r' % op)

    def on_input(self, stream, _condition):
        line = stream.readline()
        if line == '':
            pyatspi.Registry.stop()
            return False
        try:
            request = json.loads(line)
            answer = {'id': request.get('id'), 'ok': True, 'value': self.handle(request)}
        except Exception as err:  # the test reads the failure as the answer
            answer = {'id': None, 'ok': False, 'error': '%s: %s' % (type(err).__name__, err)}
            try:
                answer['id'] = json.loads(line).get('id')
            except ValueError:
                pass
        sys.stdout.write(json.dumps(answer) + '\n')
        sys.stdout.flush()
        return True


def main(argv):
    if len(argv) != 3 or argv[1] != '--pid':
        sys.stderr.write('usage: atspi_tree.py --pid PID\n')
        return 2
    server = Server(int(argv[2]))
    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, server.on_input)
    sys.stdout.write(json.dumps({'id': 0, 'ok': True, 'value': 'ready'}) + '\n')
    sys.stdout.flush()
    pyatspi.Registry.start()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
