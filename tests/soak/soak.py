#!/usr/bin/env python3
# A chaos soak: a seeded random walk over what a user does and what goes
# wrong on a Mac, run against the real helper service on the simulated Mac,
# with the Mac checked after every step. Runs inside the sandbox; start it
# with tests/soak/run (make soak).
#
#   soak.py --seconds N [--seed S] [--plant NAME] [--keep DIR]
#
# The steps are a function of the seed alone: every step draws the same
# numbers whatever happened before, so the same seed walks the same steps
# again (what the helper answers may still differ with timing). On the first
# broken rule it prints the seed, the step and the steps before it, copies
# the simulated Mac and the helper's files to DIR and exits 1. The end is a
# table of what was done and found; exit 0 when nothing was broken.

import argparse
import collections
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

INSTALL = "/Library/Application Support/Quorvane"
QUORVANE = os.environ.get("QUORVANE", INSTALL + "/bin/quorvane")
ENGINE = INSTALL + "/bin/amneziawg-go"
PROFILE = INSTALL + "/profile.conf"
EXCLUSIONS = INSTALL + "/exclusions.json"
KILL_SWITCH = INSTALL + "/killswitch.json"
DNS_RECORD = INSTALL + "/dns-restore.json"
RUN = "/var/run"
JOURNAL = RUN + "/quorvane-state.json"
BLOCK = RUN + "/quorvane-block.json"
SOCKET = RUN + "/quorvane.sock"
ENGINE_SOCKETS = RUN + "/amneziawg"
SIMMAC = "/run/simmac"
SERVICE_LOG = SIMMAC + "/service.log"
SERVICE_STATUS = SIMMAC + "/service.status"
CALLS = SIMMAC + "/calls.jsonl"
DNSMASQ_PID = SIMMAC + "/dns/dnsmasq.pid"
# Beside the simulated Mac: a power cut empties the rest of /var/run.
WORK = SIMMAC + "/soak"

# The command line gives up 2 s into its connect and 36 s after it; a run
# still going after this is a request left unanswered.
CLIENT_LIMIT_S = 40.0
# The service's own deadline: an answer cut after it is the documented one.
SERVICE_DEADLINE_S = 35.0
HELPER_DOWN = "helper не установлен или не запущен: "
# The service's descriptor limit in the soak, low enough for a burst of idle
# connections to reach it.
SERVICE_NOFILE = "96"

# What the sandbox's DNS server answers (tests/sandbox/dns/records.conf).
SITE_ADDRESSES = {
    "example.com": ["93.184.216.34"],
    "www.example.com": ["93.184.216.34"],
    "example.net": ["93.184.216.34"],
    "xn--e1afmkfd.xn--p1ai": ["198.51.100.7", "203.0.113.77"],
}
# (what the user types, the domain it is saved as)
VALID_SITES = [
    ("example.com", "example.com"),
    ("https://www.example.com/news", "www.example.com"),
    ("example.net", "example.net"),
    ("пример.рф", "xn--e1afmkfd.xn--p1ai"),
    ("private-only.test", "private-only.test"),
    ("no-such-site.test", "no-such-site.test"),
]
INVALID_SITES = ["bad name", "ftp://example.com", "https://user:pw@example.com/", "-bad-.com",
                 "a..b", "10.1.2.3", "x" * 300, ""]

# Wi-Fi networks: the scenario the sandbox starts on, another one, and one
# whose router has the first one's address; "off" is the Wi-Fi turned off.
# A cable may be plugged in beside any (its network becomes the primary one).
NETWORKS = ["home-wifi", "cafe-wifi", "same-router-wifi"]
WIFI_OFF = "off"
CABLE = "office-ethernet"
# Seconds from a move until the tunnel rides on the new network again.
MOVE_GOAL_S = 10.0
SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sandbox", "scenarios")

GARBAGE = "\xff\xfe<html>502 Bad Gateway</html>\n\tlink#-1 ???\n"


class Violation(Exception):
    pass


def sh(*argv, check=True, timeout=120, input=None):
    p = subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout, input=input)
    if check and p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s%s" % (" ".join(argv), p.returncode, p.stdout, p.stderr))
    return p


def ctl(*argv, check=True):
    return sh("simmac-ctl", *argv, check=check).stdout


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return None


def read_json(path):
    text = read_text(path)
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError:
        return "damaged: " + text


class Call:
    """One run of the command line as the served user."""

    def __init__(self, args):
        self.args = args
        self.stdout = self.stderr = ""
        self.rc = None
        self.seconds = 0.0
        self.answer = None
        self.hung = False

    def run(self):
        start = time.monotonic()
        try:
            p = subprocess.run(["sandbox", "as-user", QUORVANE, *self.args], capture_output=True,
                               text=True, timeout=CLIENT_LIMIT_S)
            self.stdout, self.stderr, self.rc = p.stdout, p.stderr, p.returncode
        except subprocess.TimeoutExpired as e:
            self.hung = True
            self.stdout = (e.stdout or b"").decode("utf-8", "replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        self.seconds = time.monotonic() - start
        if self.stdout.strip():
            try:
                self.answer = json.loads(self.stdout)
            except ValueError:
                self.answer = None
        return self

    def ok(self):
        return isinstance(self.answer, dict) and self.answer.get("ok") is True

    def describe(self):
        if self.hung:
            return "no answer after %.0f s" % self.seconds
        if isinstance(self.answer, dict):
            a = self.answer
            text = "ok" if a.get("ok") else "error «%s»" % a.get("error", "")
            if a.get("status"):
                text += " " + a["status"]
            if a.get("blocked"):
                text += " blocked"
            return text + " (%.1f s)" % self.seconds
        return "no answer: %s (%.1f s)" % (self.stderr.strip()[:160], self.seconds)


class Background:
    """Command-line runs in threads, for requests a fault lands in the middle of."""

    def __init__(self):
        self.threads = []

    def start(self, args):
        call = Call(args)
        t = threading.Thread(target=call.run, daemon=True)
        t.start()
        self.threads.append((t, call))
        return call

    def join(self):
        calls = []
        for t, call in self.threads:
            t.join()
            calls.append(call)
        self.threads = []
        return calls


class Soak:
    def __init__(self, seed, seconds, plant, keep):
        self.seed = seed
        self.seconds = seconds
        self.plant = plant
        self.keep = keep
        self.rng = random.Random(seed)
        self.step_no = 0
        self.recent = collections.deque(maxlen=12)
        self.log_lines = []
        self.counts = collections.Counter()
        self.faults = collections.Counter()
        self.recoveries = collections.Counter()
        self.longest = (0.0, "")
        self.calls_seen = 0
        self.log_seen = 0
        self.secret = self.profile_secrets()
        self.profile_bytes = open(PROFILE, "rb").read()
        self.tunnel_dns = self.profile_value("DNS")
        # The model: what the user said and what the Mac may look like.
        self.network = NETWORKS[0]
        self.cable = False
        # The Mac moved since the tunnel was last seen on its network: an
        # exception's reconcile meanwhile judges routes by the old network.
        self.unfollowed = False
        self.follow_times = []
        self.follow_kinds = collections.Counter()  # moves followed, by kind
        self.last_word = None  # "connect" or "disconnect"
        self.connected_since_start = False
        self.kill_switch = False
        self.block_allowed = False
        self.exceptions_fresh = True
        self.endpoint_fresh = True
        self.server_up = True
        self.server_down_steps = 0
        self.dns_stopped = False
        self.exclusions_text = read_text(EXCLUSIONS)
        self.touches_exclusions = False
        self.disrupted = False
        self.faulted = False
        self.journal_pid = None
        self.uncertain_connect = False
        self.retry_disconnect = False
        self.counts_connect_now = 0

    # --- the profile's secrets -------------------------------------------
    def profile_value(self, key):
        for line in open(PROFILE, encoding="utf-8"):
            m = re.match(r"\s*%s\s*=\s*(\S+)" % key, line)
            if m:
                return m.group(1)
        return ""

    def profile_secrets(self):
        secrets = []
        for line in open(PROFILE, encoding="utf-8"):
            m = re.match(r"\s*(PrivateKey|PresharedKey)\s*=\s*(\S+)", line)
            if m:
                secrets.append(m.group(2))
        return secrets

    # --- output ----------------------------------------------------------
    def say(self, text):
        line = "step %d (%.0f s): %s" % (self.step_no, time.monotonic() - self.t0, text)
        self.recent.append(line)
        self.log_lines.append(line)
        print(line, flush=True)

    def note_call(self, call, what=None):
        self.scan_secret(call.stdout + call.stderr, "the output of quorvane " + " ".join(call.args))
        if call.seconds > self.longest[0]:
            self.longest = (call.seconds, "%s at step %d" % (" ".join(call.args) or "(none)", self.step_no))
        if call.hung:
            raise Violation("quorvane %s: no answer and no error within %.0f s" % (" ".join(call.args), CLIENT_LIMIT_S))
        if call.answer is None:
            if call.stdout.strip():
                raise Violation("quorvane %s printed what is not JSON: %r" % (" ".join(call.args), call.stdout[:300]))
            # No answer: the documented errors of a helper that is not
            # there, ended mid-request or ran past its deadline.
            allowed = self.disrupted or call.seconds >= SERVICE_DEADLINE_S
            if not allowed:
                raise Violation("quorvane %s got no answer though the helper ran: %s" %
                                (" ".join(call.args), call.stderr.strip()[:300]))
            if not call.stderr.strip():
                raise Violation("quorvane %s ended with status %s and no error text" % (" ".join(call.args), call.rc))
        else:
            if not isinstance(call.answer, dict) or not isinstance(call.answer.get("ok"), bool):
                raise Violation("quorvane %s: an answer without ok: %s" % (" ".join(call.args), call.stdout[:300]))
            if (call.rc == 0) != call.answer["ok"]:
                raise Violation("quorvane %s: exit status %s with ok %s" % (" ".join(call.args), call.rc, call.answer["ok"]))
        if what:
            self.say("%s → %s" % (what, call.describe()))

    def q(self, *args, what=None):
        call = Call(list(args)).run()
        self.note_call(call, what or " ".join(args))
        return call

    def scan_secret(self, text, where):
        for s in self.secret:
            if s and s in text:
                raise Violation("the profile's key is in %s" % where)

    # --- the service -----------------------------------------------------
    def service_running(self):
        return os.path.exists(SIMMAC + "/service.pid") and not os.path.exists(SERVICE_STATUS)

    def start_service(self, may_crash=False):
        env = dict(os.environ, SANDBOX_SERVICE_NOFILE=SERVICE_NOFILE)
        # The service keeps the descriptors it was started with: no pipes.
        with open(WORK + "/start-service.err", "w+") as err:
            rc = subprocess.run(["sandbox", "start-service"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, env=env, timeout=120).returncode
            err.seek(0)
            if rc != 0 and not may_crash:
                raise Violation("the service did not start: %s" % err.read().strip()[-600:])
        self.connected_since_start = False
        return rc

    def kill_service(self):
        sh("sandbox", "kill-service")

    def restart_after_crash(self, kind):
        self.kill_service()
        self.start_service()
        self.recoveries["restarts after " + kind] += 1

    def crashes(self):
        n = 0
        for line in open(CALLS, encoding="utf-8", errors="replace"):
            if '"crashed the service"' in line:
                n += 1
        return n

    # --- the simulated Mac -----------------------------------------------
    def engine_pids(self):
        out = sh("ps", "-e", "-o", "pid=,stat=,args=").stdout
        pids = []
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and not parts[1].startswith("Z") and parts[2].startswith(ENGINE):
                pids.append(int(parts[0]))
        return pids

    def baseline_file(self, network=None, cable=None):
        network = self.network if network is None else network
        cable = self.cable if cable is None else cable
        return "%s/baseline-%s%s.json" % (WORK, network, "+cable" if cable else "")

    def mac_diff(self):
        p = sh("simmac-ctl", "diff", self.baseline_file(), check=False)
        if p.returncode not in (0, 1):
            raise Violation("simmac-ctl diff failed: %s" % p.stderr)
        lines = [l for l in p.stdout.splitlines() if l.startswith(("+ ", "- "))]
        # An interface plugged in while a utun exists gets another kernel
        # number than in the baseline: no difference of the network.
        def plain(line):
            return re.sub(r"index \d+", "index N", re.sub(r"link#\d+", "link#N", line[2:]))
        was = collections.Counter(plain(l) for l in lines if l.startswith("- "))
        now = collections.Counter(plain(l) for l in lines if l.startswith("+ "))
        # One line of each side of every pair that differs only in those
        # numbers is dropped.
        budget = {"- ": was & now, "+ ": was & now}
        left = []
        for l in lines:
            side = budget[l[:2]]
            if side[plain(l)] > 0:
                side[plain(l)] -= 1
                continue
            left.append(l)
        return left

    def probe(self, address, proto="tcp", port="443"):
        return json.loads(ctl("probe", address, "--proto", proto, "--port", port))

    def replant(self):
        if self.plant == "restore-skips-dns":
            # The DNS put back by a teardown does not take, while the tool says
            # it did: what a restore that skips DNS leaves behind.
            ctl("fault", "networksetup", "--match", r"^-setdnsservers (?!.*%s)" % re.escape(self.tunnel_dns),
                "--count", "-1", "--status", "0")

    def clear_faults(self):
        ctl("clear-faults")
        self.replant()

    def set_dns_server(self, stopped):
        pid = int(open(DNSMASQ_PID).read().strip())
        os.kill(pid, signal.SIGSTOP if stopped else signal.SIGCONT)
        self.dns_stopped = stopped

    # --- setup -------------------------------------------------------------
    def take_baselines(self):
        for net in NETWORKS + [WIFI_OFF]:
            self.join(net)
            for cable in (False, True):
                if cable:
                    ctl("cable-plug", os.path.join(SCENARIOS, CABLE + ".json"))
                with open(self.baseline_file(net, cable), "w") as f:
                    f.write(ctl("state"))
            ctl("cable-unplug")
        self.join(NETWORKS[0])
        if self.mac_diff():
            raise Violation("the Wi-Fi switch or the cable is not lossless: %s" % self.mac_diff())

    @staticmethod
    def join(network):
        if network == WIFI_OFF:
            ctl("wifi-off")
        else:
            ctl("wifi-join", os.path.join(SCENARIOS, network + ".json"))

    # --- the steps ---------------------------------------------------------
    STEPS = [
        # (name, weight)
        ("connect", 12), ("disconnect", 9), ("exclude-add", 5), ("exclude-invalid", 2),
        ("exclude-remove", 4), ("storm", 4), ("kill-switch", 3), ("pause", 3),
        ("engine-killed", 4), ("helper-killed", 5), ("crash-point", 4), ("power-cut", 2),
        ("tool-fault", 7), ("dns-timeout", 3), ("wifi-switch", 6), ("server", 3),
        ("sigterm", 2), ("descriptors", 1),
    ]
    OPS = [["connect"], ["disconnect"], ["exclude", "add", "example.net"], ["killswitch", "on"],
           ["killswitch", "off"], ["exclude", "remove", "example.com"], ["status"], None]

    def draw(self):
        names = [n for n, _ in self.STEPS]
        weights = [w for _, w in self.STEPS]
        name = self.rng.choices(names, weights)[0]
        # The same count of draws for every step, so that the walk depends
        # on the seed alone.
        params = [self.rng.random() for _ in range(5)]
        return name, params

    @staticmethod
    def pick(p, items):
        return items[min(int(p * len(items)), len(items) - 1)]

    def run_op(self, args, what=None):
        """A user's request and what it means for the model."""
        if args is None:
            return None
        call = self.q(*args, what=what)
        self.after_op(args, call)
        return call

    def after_op(self, args, call):
        if args[0] == "connect":
            self.last_word = "connect"
            self.counts_connect_now += 1
            if self.kill_switch:
                self.block_allowed = True
            if call.ok() and call.answer.get("status") == "connected":
                self.connected_since_start = True
                # Its reconcile put the bypass routes where the network is,
                # unless a fault took some of it; the server's host route
                # too, which only a connect makes.
                self.exceptions_fresh = not (self.faulted or self.dns_stopped)
                self.endpoint_fresh = not self.faulted
                self.unfollowed = False
            elif call.answer is None:
                self.uncertain_connect = True
        elif args[0] == "disconnect":
            self.last_word = "disconnect"
            if call.ok():
                self.block_allowed = False
                self.retry_disconnect = False
                self.unfollowed = False
            elif call.answer is not None:
                # Told that it failed, the user tries again.
                self.retry_disconnect = True
        elif args[0] == "killswitch":
            if call.ok():
                self.kill_switch = args[1] == "on"
                if not self.kill_switch:
                    self.block_allowed = False
            else:
                self.kill_switch = os.path.exists(KILL_SWITCH)
            # Turned on while the user wants the tunnel, the block comes at
            # once and holds through a killed helper like one from a connect.
            if self.kill_switch and self.last_word == "connect":
                self.block_allowed = True
        elif args[0] == "exclude" and args[1] in ("add", "remove"):
            self.touches_exclusions = True
            if call.ok():
                self.exceptions_fresh = not (self.faulted or self.dns_stopped or self.unfollowed)

    def op_in_background(self, bg, args):
        if args is None:
            return None
        self.touches_exclusions |= args[0] == "exclude"
        return bg.start(args)

    def finish_background(self, bg, label):
        for call in bg.join():
            self.note_call(call, "%s: %s" % (label, " ".join(call.args)))
            self.after_op(call.args, call)

    def step(self, name, p):
        self.counts[name] += 1
        getattr(self, "step_" + name.replace("-", "_"))(p)

    def step_connect(self, p):
        self.run_op(["connect"])

    def step_disconnect(self, p):
        self.run_op(["disconnect"])

    def step_exclude_add(self, p):
        typed, domain = self.pick(p[0], VALID_SITES)
        before = self.exclusion_domains()
        call = self.run_op(["exclude", "add", typed])
        after = self.exclusion_domains()
        if call.ok() and domain not in after:
            raise Violation("exclude add %s answered ok, but %s is not in the list: %s" % (typed, domain, after))
        if domain in before and after != before:
            raise Violation("adding %s again changed the list: %s → %s" % (typed, before, after))

    def step_exclude_invalid(self, p):
        typed = self.pick(p[0], INVALID_SITES)
        before = read_text(EXCLUSIONS)
        call = self.run_op(["exclude", "add", typed])
        if call.ok():
            raise Violation("exclude add %r was accepted" % typed)
        if read_text(EXCLUSIONS) != before:
            raise Violation("a refused exclude add %r changed the exceptions file" % typed)

    def step_exclude_remove(self, p):
        present = self.exclusion_domains()
        typed, domain = self.pick(p[0], VALID_SITES)
        if present and p[1] < 0.7:
            domain = typed = self.pick(p[2], sorted(present))
        call = self.run_op(["exclude", "remove", typed])
        if call.ok() and domain in self.exclusion_domains():
            raise Violation("exclude remove %s answered ok, but it is still listed" % typed)

    def step_storm(self, p):
        bg = Background()
        kinds = [["status"], ["diagnose"], ["exclude", "list"]]
        for i in range(16 + int(p[0] * 16)):
            bg.start(self.pick((p[1] + i * 0.37) % 1.0, kinds))
        calls = bg.join()
        for call in calls:
            self.note_call(call)
        self.say("%d requests at once → %d answered, longest %.1f s" %
                 (len(calls), sum(1 for c in calls if c.answer is not None), max(c.seconds for c in calls)))

    def step_kill_switch(self, p):
        if p[1] < 0.3:
            self.pf_stopped_by_another(p)
            return
        self.run_op(["killswitch", "on" if p[0] < 0.55 else "off"])

    def pf_stopped_by_another(self, p):
        """Another program stops pf (pfctl -d drops every reference) and
        sometimes enables it again for itself, or loads a main ruleset of
        its own that no longer reaches com.apple's anchors; a block in
        force is back within a supervisor cycle, and the other program's
        reference is left alone (it releases it, or loads the system's
        ruleset again, itself afterwards)."""
        self.prepare(["disconnect"] if p[2] < 0.5 else None)
        kind = self.pick(p[3], ["stopped", "stopped, enabled again", "main ruleset replaced"])
        token = ""
        if kind == "main ruleset replaced":
            rules = os.path.join(tempfile.gettempdir(), "soak-other-pf.conf")
            with open(rules, "w") as f:
                f.write("pass out all\n")
            sh("pfctl", "-q", "-f", rules, check=False)
            self.faults["main pf ruleset replaced by another program"] += 1
            self.say("another program: pfctl -f (a main ruleset without com.apple's anchors)")
        else:
            sh("pfctl", "-d", check=False)
            if kind == "stopped, enabled again":
                out = sh("pfctl", "-E", check=False)
                m = re.search(r"Token : (\d+)", out.stdout + out.stderr)
                token = m.group(1) if m else ""
            self.faults["pf stopped by another program" + (", then enabled by it" if token else "")] += 1
            self.say("another program: pfctl -d%s" % (", pfctl -E (token %s)" % token if token else ""))
        time.sleep(6)  # one supervisor cycle and a little
        if self.kill_switch and self.last_word == "connect" and self.status_now() == "connected":
            out = self.probe("8.8.8.8", "udp", "53")
            if out.get("leaves"):
                raise Violation("the block was not back a cycle after %s: DNS to 8.8.8.8 leaves: %s" % (kind, out))
        if token:
            listing = sh("pfctl", "-s", "References", check=False)
            if token not in listing.stdout + listing.stderr:
                raise Violation("the other program's pf reference %s went: %s" % (token, listing.stdout))
            sh("pfctl", "-q", "-X", token, check=False)
        if kind == "main ruleset replaced":
            sh("pfctl", "-q", "-f", "/etc/pf.conf", check=False)

    def step_pause(self, p):
        seconds = 2 + p[0] * 8
        self.say("waiting %.1f s (the supervisor's cycles)" % seconds)
        time.sleep(seconds)

    def step_engine_killed(self, p):
        # The supervisor's next cycle (every 5 s) repairs a wanted tunnel:
        # tears it down and connects again, 1, 2 and 4 s apart. A second
        # fault may land in the middle of that.
        then = self.pick(p[1], [None, None, "tool", "wifi", "helper", "power", "sigterm"])
        if p[4] < 0.8:
            self.prepare(["disconnect"])
        if then == "tool":
            tool = self.pick(p[2], ["route", "networksetup", "ifconfig", "awg", "amneziawg-go"])
            ctl("fault", tool, "--hang" if p[3] < 0.5 else "--status", *([] if p[3] < 0.5 else ["1"]))
            self.faulted = True
            self.faults["tool " + ("hangs" if p[3] < 0.5 else "fails") + " in a repair"] += 1
        pids = self.engine_pids()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.faults["engine killed"] += 1 if pids else 0
        self.say("engine killed: %s%s" % (pids or "none running", ", then " + then if then else ""))
        time.sleep(p[0] * 9)
        if then == "wifi":
            self.switch_wifi()
        elif then == "helper":
            self.disrupted = True
            self.faults["helper SIGKILL"] += 1
            self.restart_after_crash("SIGKILL")
        elif then == "power":
            self.power_cut()
        elif then == "sigterm":
            self.disrupted = True
            self.stop_and_start()
        elif then == "tool":
            # Whatever the repair has not met of it yet.
            time.sleep(2)
            self.clear_faults()

    def status_now(self):
        call = self.q("status")
        return (call.answer or {}).get("status")

    def prepare(self, op):
        """Brings the tunnel to where op changes something: down for a
        connect, up for the rest."""
        if op is None:
            return
        state = self.status_now()
        if op[0] == "connect" and state != "disconnected":
            self.run_op(["disconnect"], what="first: disconnect")
        elif op[0] != "connect" and state != "connected":
            self.run_op(["connect"], what="first: connect")

    def step_helper_killed(self, p):
        bg = Background()
        op = self.pick(p[0], self.OPS)
        if p[2] < 0.7:
            self.prepare(op)
        self.disrupted = True
        self.op_in_background(bg, op)
        # Mostly early: a connect takes under a second here.
        delay = p[1] * p[1] * 3.0
        time.sleep(delay)
        self.faults["helper SIGKILL"] += 1
        self.say("helper killed %.2f s into %s" % (delay, " ".join(op) if op else "its own work"))
        self.kill_service()
        self.finish_background(bg, "cut")
        self.start_service()
        self.recoveries["restarts after SIGKILL"] += 1

    def step_crash_point(self, p):
        # The helper killed right after its k-th change to the Mac (routes,
        # interfaces, DNS, the engine and its configuration) in a connect, a
        # teardown, an exception change or the supervisor's repair.
        op = self.pick(p[0], [["connect"], ["connect"], ["disconnect"], ["exclude", "add", "example.com"],
                              ["exclude", "remove", "example.com"], ["repair"]])
        k = 1 + int(p[1] * 9)
        self.prepare(["disconnect"] if op == ["repair"] else op)
        if op == ["exclude", "remove", "example.com"] and "example.com" not in self.exclusion_domains():
            self.run_op(["exclude", "add", "example.com"], what="first: exclude add example.com")
        before = self.crashes()
        ctl("crash-after", str(k))
        self.disrupted = True
        if op == ["repair"]:
            pids = self.engine_pids()
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            self.say("engine killed: %s, the repair crashes after change %d" % (pids or "none running", k))
            deadline = time.monotonic() + 25
            while self.crashes() == before and time.monotonic() < deadline:
                time.sleep(0.2)
        else:
            self.run_op(op, what="%s with a crash after change %d" % (" ".join(op), k))
        ctl("crash-after", "0")
        if self.crashes() == before:
            return
        self.faults["helper SIGKILL at a change"] += 1
        self.kill_service()
        if p[3] < 0.35:
            # Killed again in the recovery that puts the network back.
            k = 1 + int(p[4] * 3)
            before = self.crashes()
            ctl("crash-after", str(k))
            rc = self.start_service(may_crash=True)
            ctl("crash-after", "0")
            if self.crashes() == before:
                if rc != 0:
                    raise Violation("the service did not start after a kill at a change")
                self.say("the recovery made fewer than %d changes" % k)
                self.recoveries["restarts after a kill at a change"] += 1
                return
            self.say("the recovery killed after change %d" % k)
            self.faults["helper SIGKILL in a recovery"] += 1
            self.kill_service()
        self.start_service()
        self.recoveries["restarts after a kill at a change"] += 1

    def step_power_cut(self, p):
        bg = Background()
        op = self.pick(p[0], self.OPS)
        self.disrupted = True
        self.op_in_background(bg, op)
        time.sleep(p[1] * 2.5)
        self.say("power cut during %s" % (" ".join(op) if op else "nothing"))
        self.power_cut(bg)

    def power_cut(self, bg=None):
        self.faults["power cut"] += 1
        self.disrupted = True
        sh("sandbox", "reboot")
        if bg:
            self.finish_background(bg, "cut")
        # The Mac comes back on its usual network; pf's anchors and
        # references do not survive a boot.
        self.network = NETWORKS[0]
        self.cable = False
        self.unfollowed = False
        self.exceptions_fresh = self.endpoint_fresh = False
        self.block_allowed = False
        self.replant()
        self.start_service()
        self.recoveries["restarts after a power cut"] += 1

    # The tools each request runs (with the supervisor's connect and
    # teardown behind a disconnect, its reconcile behind an exception).
    TOOLS_OF = {
        "connect": ["route", "netstat", "networksetup", "ifconfig", "awg", "ping", "amneziawg-go"],
        "disconnect": ["route", "networksetup", "ifconfig", "netstat"],
        "exclude": ["route", "netstat"],
        "status": ["awg", "ifconfig"],
        "diagnose": ["curl", "ping", "awg", "ifconfig"],
        "killswitch": ["ifconfig", "route", "netstat"],
    }

    def step_tool_fault(self, p):
        mode = self.pick(p[1], ["fails", "hangs", "prints garbage"])
        op = self.pick(p[2], [["connect"], ["disconnect"], ["exclude", "add", "example.com"], ["status"],
                              ["diagnose"], ["killswitch", "on"], ["exclude", "remove", "example.net"]])
        tool = self.pick(p[0], self.TOOLS_OF[op[0]])
        if p[3] < 0.7:
            self.prepare(op)
        args = ["fault", tool]
        if mode == "fails":
            args += ["--status", "1", "--stderr", "%s: Operation not permitted" % tool]
        elif mode == "hangs":
            args += ["--hang"]
        else:
            args += ["--status", "0", "--stdout", GARBAGE]
        ctl(*args)
        self.faulted = True
        self.faults["tool " + mode] += 1
        self.run_op(op, what="%s while the next %s %s" % (" ".join(op), tool, mode))
        self.clear_faults()

    def step_dns_timeout(self, p):
        op = self.pick(p[0], [["exclude", "add", "example.com"], ["connect"], None,
                              ["exclude", "add", "пример.рф"]])
        self.set_dns_server(stopped=True)
        self.faults["DNS timeout"] += 1
        try:
            if op is None:
                self.say("DNS server silent for 8 s")
                time.sleep(8)
            else:
                self.run_op(op, what="%s with the DNS server silent" % " ".join(op))
        finally:
            self.set_dns_server(stopped=False)

    def step_wifi_switch(self, p):
        bg = Background()
        op = self.pick(p[0], [None, None, ["connect"], ["disconnect"]])
        kind = self.pick(p[2], ["wifi", "wifi", "wifi same router", "wifi same router", "wifi adapter down", "cable",
                                "wifi off"])
        # A tunnel up before a move with nothing else going on is back on
        # the new network within the goal.
        if op is None and p[3] < 0.6:
            self.prepare(["disconnect"])  # the tunnel up, to see it follow
        follows = op is None and self.status_now() == "connected" and self.server_up
        self.op_in_background(bg, op)
        time.sleep(p[1] * 2.0)
        start = time.monotonic()
        self.switch_wifi(" during " + " ".join(op) if op else "", kind)
        self.last_move = kind
        self.finish_background(bg, "during the switch")
        # A connect that raced the move made its routes through the old
        # network: they too wait for the tunnel to follow.
        self.exceptions_fresh = self.endpoint_fresh = False
        self.unfollowed = True
        if follows:
            self.expect_followed(start)

    def switch_wifi(self, during="", kind="wifi"):
        if kind == "cable":
            if self.cable:
                ctl("cable-unplug")
            else:
                ctl("cable-plug", os.path.join(SCENARIOS, CABLE + ".json"))
            self.cable = not self.cable
            self.faults["cable " + ("plugged" if self.cable else "unplugged")] += 1
            self.say("cable %s%s" % ("plugged in" if self.cable else "unplugged", during))
        elif kind == "wifi off" and self.network != WIFI_OFF:
            ctl("wifi-off")
            self.network = WIFI_OFF
            self.faults["Wi-Fi off"] += 1
            self.say("Wi-Fi off%s" % during)
        else:
            # As macOS's DHCP client leaves a network: the address goes, the
            # host routes stay with it as their source. Now and then the
            # adapter goes down on the way and takes every route with it.
            if kind == "wifi same router":
                target = NETWORKS[2] if self.network != NETWORKS[2] else NETWORKS[0]
            else:
                target = NETWORKS[1] if self.network == NETWORKS[0] else NETWORKS[0]
            args = ["wifi-join", os.path.join(SCENARIOS, target + ".json")]
            down = kind == "wifi adapter down" and self.network != WIFI_OFF
            if down:
                args.append("--interface-down")
            ctl(*args)
            self.network = target
            self.faults["Wi-Fi switch" + (", adapter down" if down else "") +
                        (", same router" if kind == "wifi same router" else "")] += 1
            self.say("Wi-Fi joined %s%s%s" % (target, " (adapter down)" if down else "", during))
        # The server's host route and the bypass routes were made through
        # the old network; until the tunnel follows they are not checked.
        self.exceptions_fresh = self.endpoint_fresh = False
        self.unfollowed = True

    def primary(self):
        """The interface the Mac's traffic leaves through now, if any."""
        if self.cable:
            return "en5"
        return None if self.network == WIFI_OFF else "en0"

    def expect_followed(self, start):
        """The tunnel rides on the network the Mac moved to within the goal:
        connected, the journal on the primary interface and the server's
        packets leaving through it. With no network at all it waits."""
        iface = self.primary()
        if iface is None:
            return
        deadline = start + MOVE_GOAL_S
        while True:
            st = self.q("status", what=None).answer or {}
            journal = read_json(JOURNAL)
            network = journal.get("Network", {}) if isinstance(journal, dict) else {}
            endpoint = st.get("endpoint", "")
            if st.get("status") == "connected" and network.get("PhysicalInterface") == iface and ":" in endpoint:
                host, port = endpoint.rsplit(":", 1)
                out = self.probe(host, "udp", port)
                if out.get("interface") == iface and out.get("delivered"):
                    break
            if time.monotonic() > deadline:
                raise Violation("the tunnel did not follow the move to %s within %.0f s: status %s, journal %s" %
                                (iface, MOVE_GOAL_S, st, network))
            time.sleep(0.2)
        took = time.monotonic() - start
        self.follow_times.append(took)
        self.follow_kinds[getattr(self, "last_move", "wifi")] += 1
        self.say("the tunnel followed to %s in %.1f s" % (iface, took))
        # Its reconcile ran in the same supervisor cycle.
        self.unfollowed = False
        self.endpoint_fresh = True
        self.exceptions_fresh = not self.dns_stopped

    def step_server(self, p):
        if self.server_up:
            # Unreachable for the next 1 to 4 steps.
            self.server_down_steps = 1 + int(p[0] * 4)
            self.faults["server unreachable"] += 1
        self.set_server(not self.server_up)

    def set_server(self, up):
        self.server_up = up
        ctl("set", "/server/answers", "true" if up else "false")
        self.say("server %s" % ("back" if up else "unreachable"))

    def step_sigterm(self, p):
        bg = Background()
        op = self.pick(p[0], self.OPS)
        self.disrupted = True
        self.op_in_background(bg, op)
        time.sleep(p[1] * 2.0)
        self.stop_and_start(bg, " during " + " ".join(op) if op else "")

    def stop_and_start(self, bg=None, during=""):
        self.faults["SIGTERM"] += 1
        start = time.monotonic()
        rc = subprocess.run(["sandbox", "stop-service"], capture_output=True, text=True, timeout=120).returncode
        self.say("SIGTERM%s → exit %d after %.1f s" % (during, rc, time.monotonic() - start))
        if bg:
            self.finish_background(bg, "during the stop")
        if rc != 0:
            raise Violation("the service ended with status %d on SIGTERM" % rc)
        # A normal stop puts the network back and lifts the block.
        if not self.faulted:
            self.block_allowed = False
        self.start_service()

    def step_descriptors(self, p):
        holder = subprocess.Popen(["sandbox", "as-user", "python3", "-", "150", "3"],
                                  stdin=open(os.path.join(os.path.dirname(__file__), "..", "e2e",
                                                          "hold_connections.py")),
                                  stdout=subprocess.PIPE, text=True)
        held = holder.stdout.readline().strip()
        self.disrupted = True
        self.faults["descriptor pressure"] += 1
        bg = Background()
        for i in range(8):
            bg.start(["status"] if i % 2 else ["diagnose"])
        op = self.pick(p[0], [["connect"], None, ["exclude", "add", "example.net"]])
        self.op_in_background(bg, op)
        holder.wait(timeout=60)
        self.finish_background(bg, "under pressure")
        self.say("%s idle connections held for 3 s" % held)
        self.disrupted = False
        deadline = time.monotonic() + 10
        while True:
            call = Call(["status"]).run()
            if call.answer is not None:
                break
            if time.monotonic() > deadline:
                raise Violation("no status answer within 10 s after the idle connections went: %s" % call.stderr)
            time.sleep(0.2)

    # --- the checks --------------------------------------------------------
    def exclusion_domains(self):
        doc = read_json(EXCLUSIONS)
        if doc is None:
            return []
        if not isinstance(doc, dict) or not isinstance(doc.get("domains"), list):
            raise Violation("the exceptions file is damaged: %s" % read_text(EXCLUSIONS))
        return doc["domains"]

    def expect_down(self):
        return self.last_word != "connect" or not self.connected_since_start

    def check(self):
        if not self.service_running():
            raise Violation("the service ended by itself: status %s" % read_text(SERVICE_STATUS))
        self.check_logs()
        # Wait for what the helper is doing: the exception list takes the
        # operation lock. Its answer also says what is bypassed.
        listing = None
        for _ in range(3):
            call = self.q("exclude", "list", what=None)
            if call.answer is not None:
                listing = call.answer
                break
        if listing is None:
            raise Violation("exclude list got no answer three times")
        if self.retry_disconnect and self.last_word == "disconnect":
            # A teardown that failed keeps its journal for this: the next
            # one must finish it.
            call = self.q("disconnect", what="the user tries again: disconnect")
            if not call.ok():
                raise Violation("a disconnect failed, and so did the next one: %s" % call.describe())
            self.retry_disconnect = False
            self.block_allowed = False
        if self.uncertain_connect:
            self.uncertain_connect = False
            st = self.q("status").answer
            if st and st.get("status") == "connected":
                self.connected_since_start = True
        self.check_files_always(listing)
        self.check_engines()
        st = self.q("status").answer or {}
        # With no journal the supervisor leaves the Mac alone, so a status
        # of "disconnected" is a Mac as before, whatever the user said last.
        if self.expect_down() or st.get("status") == "disconnected":
            self.check_down()
        else:
            if st.get("status") == "connected":
                self.check_connected(st, listing)
            pid = (read_json(JOURNAL) or {}).get("PID") if isinstance(read_json(JOURNAL), dict) else None
            if pid and self.journal_pid and pid != self.journal_pid and self.counts_connect_now == 0:
                self.recoveries["supervisor repairs"] += 1
            self.journal_pid = pid
        self.touches_exclusions = False
        self.exclusions_text = read_text(EXCLUSIONS)

    def check_logs(self):
        log = read_text(SERVICE_LOG) or ""
        new = log[self.log_seen:]
        self.log_seen = len(log)
        for pat in ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"):
            if pat in new:
                raise Violation("a sanitizer report in the service log:\n" + new[-3000:])
        self.scan_secret(new, "the service log")
        with open(CALLS, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for line in lines[self.calls_seen:]:
            entry = json.loads(line)
            self.scan_secret(" ".join(entry.get("argv", [])), "the arguments of a tool run (%s)" % entry.get("tool"))
        self.calls_seen = len(lines)

    def check_engines(self):
        """No engine runs that no journal knows."""
        deadline = time.monotonic() + 5
        while True:
            pids = self.engine_pids()
            journal = read_json(JOURNAL)
            known = isinstance(journal, dict) and journal.get("PID") in pids
            if not pids or (len(pids) == 1 and known):
                return
            if time.monotonic() > deadline:
                raise Violation("engines %s run, the journal knows %s" %
                                (pids, journal.get("PID") if isinstance(journal, dict) else journal))
            time.sleep(0.2)

    def pf_lines_allowed(self, lines):
        ok = re.compile(r'^[+-] pf (enabled|disabled|reference token .*|anchor "com\.apple/quorvane".*)$')
        return all(ok.match(l) for l in lines)

    def check_down(self):
        deadline = time.monotonic() + 5
        while True:
            diff = self.mac_diff()
            other = [l for l in diff if not l[2:].startswith("pf ")]
            pf = [l for l in diff if l[2:].startswith("pf ")]
            if not other and (not pf or (self.block_allowed and self.pf_lines_allowed(pf))):
                break
            if time.monotonic() > deadline:
                raise Violation("the Mac differs from the baseline of %s while the tunnel is down "
                                "(last word %s, connect since the start %s, kill switch block allowed %s):\n%s" %
                                (self.network + (" with the cable" if self.cable else ""), self.last_word, self.connected_since_start, self.block_allowed,
                                 "\n".join(diff)))
            time.sleep(0.2)
        st = self.q("status").answer
        if st and st.get("status") not in ("disconnected",):
            raise Violation("status says %s while the Mac is as before" % st.get("status"))
        if pf and st and not st.get("blocked"):
            raise Violation("pf holds the block, status does not say so: %s" % st)
        if not pf and os.path.exists(BLOCK):
            raise Violation("a block record without a block: %s" % read_text(BLOCK))
        for path in (JOURNAL, DNS_RECORD):
            if os.path.exists(path):
                raise Violation("%s is left while the tunnel is down: %s" % (path, read_text(path)))
        if os.path.isdir(ENGINE_SOCKETS) and os.listdir(ENGINE_SOCKETS):
            raise Violation("engine sockets left: %s" % os.listdir(ENGINE_SOCKETS))

    def check_connected(self, st, listing):
        tunnel = st.get("interface", "")
        journal = read_json(JOURNAL)
        if not isinstance(journal, dict):
            raise Violation("status says connected without a journal: %s" % journal)
        if not tunnel or journal.get("Network", {}).get("Tunnel") != tunnel:
            raise Violation("status names %s, the journal %s" % (tunnel, journal.get("Network")))
        out = self.probe("1.1.1.1")
        if out.get("interface") != tunnel or not out.get("delivered"):
            raise Violation("connected through %s, yet traffic to 1.1.1.1 goes %s" % (tunnel, out))
        out = self.probe(self.tunnel_dns, "udp", "53")
        if out.get("interface") != tunnel or not out.get("delivered"):
            raise Violation("connected through %s, yet DNS to %s goes %s" % (tunnel, self.tunnel_dns, out))
        state = json.loads(ctl("state"))
        service = journal.get("Network", {}).get("DNSService")
        for s in state.get("services", []):
            if s.get("name") == service and s.get("dns") != [self.tunnel_dns]:
                raise Violation("connected, yet %s has DNS %s" % (service, s.get("dns")))
        if self.endpoint_fresh:
            # The service macOS asks is the tunnel's, wherever the Mac is.
            resolver = json.loads(ctl("resolver"))
            if resolver.get("service") and resolver.get("servers") != [self.tunnel_dns]:
                raise Violation("connected, yet the primary service %s asks %s" %
                                (resolver.get("service"), resolver.get("servers")))
        physical = journal.get("Network", {}).get("PhysicalInterface")
        endpoint = st.get("endpoint", "")
        if self.endpoint_fresh and ":" in endpoint:
            # The engine's own packets leave around the tunnel (until a Wi-Fi
            # switch takes the host route with the old address).
            host, port = endpoint.rsplit(":", 1)
            out = self.probe(host, "udp", port)
            if out.get("interface") != physical or not out.get("delivered"):
                raise Violation("connected, yet the server's endpoint %s goes %s" % (endpoint, out))
        if self.kill_switch:
            out = self.probe("8.8.8.8", "udp", "53")
            if out.get("leaves"):
                raise Violation("kill switch on and connected, yet DNS to 8.8.8.8 leaves: %s" % out)
        if self.exceptions_fresh:
            for entry in listing.get("exceptions", []) or []:
                if not entry.get("active"):
                    continue
                for address in entry.get("addresses", []):
                    out = self.probe(address)
                    if out.get("interface") != physical or not out.get("delivered"):
                        raise Violation("the exception %s (%s) goes %s, not around the tunnel" %
                                        (entry.get("domain"), address, out))

    def check_files_always(self, listing):
        if open(PROFILE, "rb").read() != self.profile_bytes:
            raise Violation("the profile changed")
        st = os.stat(PROFILE)
        if st.st_uid != 0 or st.st_mode & 0o077:
            raise Violation("the profile's owner or mode changed: %o" % st.st_mode)
        text = read_text(EXCLUSIONS)
        if not self.touches_exclusions and text != self.exclusions_text:
            raise Violation("the exceptions file changed without an exception request:\n%s\n→\n%s" %
                            (self.exclusions_text, text))
        domains = self.exclusion_domains()
        if len(set(domains)) != len(domains):
            raise Violation("the exceptions file lists a domain twice: %s" % domains)
        listed = [e.get("domain") for e in listing.get("exceptions", []) or []]
        if listing.get("ok") and sorted(listed) != sorted(domains):
            raise Violation("exclude list says %s, the file %s" % (listed, domains))
        setting = read_text(KILL_SWITCH)
        if setting is not None and setting.strip() != '{"enabled":true}':
            raise Violation("the kill switch setting is damaged: %r" % setting)
        if (setting is not None) != self.kill_switch:
            raise Violation("the kill switch setting is %s, the user's last word %s" %
                            ("on" if setting is not None else "off", "on" if self.kill_switch else "off"))
        # The tunnel-name file stays from one connect to the next by design.
        allowed_run = {"quorvane.sock", "quorvane-state.json", "quorvane-tun-name", "quorvane-block.json"}
        for name in os.listdir(RUN):
            if name.startswith("quorvane") and name not in allowed_run:
                raise Violation("a stray file in %s: %s" % (RUN, name))
        allowed_install = {"bin", "profile.conf", "exclusions.json", "killswitch.json", "dns-restore.json"}
        for name in os.listdir(INSTALL):
            if name not in allowed_install:
                raise Violation("a stray file in %s: %s" % (INSTALL, name))
        for path in (JOURNAL, DNS_RECORD, BLOCK, EXCLUSIONS):
            text = read_text(path)
            if text is None:
                continue
            self.scan_secret(text, path)
            try:
                json.loads(text)
            except ValueError:
                raise Violation("%s is damaged: %r" % (path, text[:300]))
            if os.stat(path).st_mode & 0o077:
                raise Violation("%s is readable by others: %o" % (path, os.stat(path).st_mode))

    # --- the run -----------------------------------------------------------
    def run(self):
        self.t0 = time.monotonic()
        os.makedirs(WORK, exist_ok=True)
        print("SOAK_SEED=%d (replay: make soak SOAK_SEED=%d)" % (self.seed, self.seed), flush=True)
        self.take_baselines()
        self.replant()
        self.start_service()
        self.check()
        try:
            while time.monotonic() - self.t0 < self.seconds:
                self.step_no += 1
                name, params = self.draw()
                self.disrupted = False
                self.faulted = False
                self.counts_connect_now = 0
                self.step(name, params)
                if not self.server_up and name != "server":
                    self.server_down_steps -= 1
                    if self.server_down_steps <= 0:
                        self.set_server(True)
                self.disrupted = False
                self.check()
            self.step_no += 1
            self.finish()
        except Violation as v:
            self.report(str(v))
            return 1
        except Exception as e:  # a fault of the soak or of a stand-in: the same report
            import traceback
            self.report("the soak itself failed: %s\n%s" % (e, traceback.format_exc()))
            return 1
        finally:
            if self.dns_stopped:
                self.set_dns_server(stopped=False)
        self.table(0)
        return 0

    def finish(self):
        """The user turns everything off and the service stops: the Mac as before."""
        if not self.server_up:
            ctl("set", "/server/answers", "true")
            self.server_up = True
        self.run_op(["disconnect"], what="the end: disconnect")
        self.run_op(["killswitch", "off"], what="the end: killswitch off")
        self.check()
        rc = subprocess.run(["sandbox", "stop-service"], capture_output=True, text=True, timeout=120).returncode
        if rc != 0:
            raise Violation("the service ended with status %d on the final SIGTERM" % rc)
        self.check_logs()
        diff = self.mac_diff()
        if diff:
            raise Violation("after the final stop the Mac differs from its baseline:\n" + "\n".join(diff))

    def report(self, text):
        print("", flush=True)
        print("VIOLATION at step %d of seed %d: %s" % (self.step_no, self.seed, text))
        print("The last steps:")
        for line in self.recent:
            print("  " + line)
        print("Replay: make soak SOAK_SEED=%d" % self.seed)
        if self.keep:
            self.keep_state()
            print("The Mac and the helper's files are kept in %s" % self.keep)
        self.table(1)

    def keep_state(self):
        os.makedirs(self.keep, exist_ok=True)
        for name in ("state.json", "start.json", "calls.jsonl", "service.log", "dns.log"):
            if os.path.exists(os.path.join(SIMMAC, name)):
                shutil.copy(os.path.join(SIMMAC, name), self.keep)
        for name in os.listdir(RUN):
            if name.startswith("quorvane") and os.path.isfile(os.path.join(RUN, name)):
                shutil.copy(os.path.join(RUN, name), self.keep)
        for name in os.listdir(INSTALL):
            path = os.path.join(INSTALL, name)
            if os.path.isfile(path) and name != "profile.conf":
                shutil.copy(path, self.keep)
        for name in os.listdir(WORK):
            shutil.copy(os.path.join(WORK, name), self.keep)
        with open(os.path.join(self.keep, "steps.log"), "w") as f:
            f.write("SOAK_SEED=%d\n" % self.seed + "\n".join(self.log_lines) + "\n")

    def table(self, violations):
        def kinds(counter):
            return ", ".join("%s %d" % kv for kv in sorted(counter.items()) if kv[1]) or "none"
        print("")
        print("| soak | seed %d, %.0f s |" % (self.seed, time.monotonic() - self.t0))
        print("|---|---|")
        print("| steps | %d |" % self.step_no)
        print("| steps by kind | %s |" % kinds(self.counts))
        print("| faults injected | %d: %s |" % (sum(self.faults.values()), kinds(self.faults)))
        print("| recoveries | %d: %s |" % (sum(self.recoveries.values()), kinds(self.recoveries)))
        print("| longest request | %.1f s (%s) |" % self.longest)
        if self.follow_times:
            print("| moves followed | %d, median %.1f s, slowest %.1f s (goal %.0f s) |" %
                  (len(self.follow_times), sorted(self.follow_times)[len(self.follow_times) // 2],
                   max(self.follow_times), MOVE_GOAL_S))
            print("| moves followed by kind | %s |" %
                  ", ".join("%s %d" % (k, n) for k, n in sorted(self.follow_kinds.items())))
        print("| violations | %d |" % violations, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--plant", choices=["restore-skips-dns"])
    ap.add_argument("--keep")
    a = ap.parse_args()
    seed = a.seed if a.seed is not None else random.SystemRandom().randrange(1, 2**31)
    sys.exit(Soak(seed, a.seconds, a.plant, a.keep).run())


if __name__ == "__main__":
    main()
