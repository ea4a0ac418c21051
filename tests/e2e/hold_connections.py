# Opens up to COUNT idle connections to the helper's socket (a full backlog
# makes a connect wait, so each waits at most a second), prints how many it
# opened, holds them for SECONDS and closes them. Run as the served user:
#   sandbox as-user python3 - COUNT SECONDS <hold_connections.py
import socket
import sys
import time

count, seconds = int(sys.argv[1]), float(sys.argv[2])
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(1)
    try:
        s.connect("/var/run/quorvane.sock")
    except OSError:
        break
    held.append(s)
print(len(held), flush=True)
time.sleep(seconds)
for s in held:
    s.close()
