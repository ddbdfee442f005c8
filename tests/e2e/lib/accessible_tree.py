# Prints, as one JSON list, the accessible objects of the program with the
# given process id: role, name, screen extents and whether it is shown, of
# each (a hidden container may still hold shown objects, so all are walked).
import json
import sys

import pyatspi


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def walk(node, found):
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            shown = showing(child)
            extents = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            continue  # an object that went away during the walk
        found.append({'role': child.getRoleName(), 'name': child.name or '', 'x': extents.x,
                      'y': extents.y, 'width': extents.width, 'height': extents.height, 'shown': shown})
        walk(child, found)


def main():
    pid = int(sys.argv[1])
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, found)
        except Exception:
            continue
    print(json.dumps(found))


main()
