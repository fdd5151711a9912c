#!/usr/bin/python3
# An accessibility client that asks for the events a screen reader listens
# to, as one does, so that the program under it sends them all. It says
# "ready" once registered, and at its end (SIGTERM) how many events came.
import signal
import sys

import pyatspi

EVENTS = [
    "object:text-changed",
    "object:text-caret-moved",
    "object:state-changed",
    "object:children-changed",
    "focus:",
    "window:",
]

count = 0


def heard(event):
    global count
    count += 1


def stop(*_):
    print("events", count, flush=True)
    pyatspi.Registry.stop()
    sys.exit(0)


for name in EVENTS:
    pyatspi.Registry.registerEventListener(heard, name)
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
pyatspi.Registry.start()
