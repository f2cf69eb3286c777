#!/usr/bin/python3
"""The network page in a real browser: headless Chromium driven through
chromedriver against a real tarmel-redfish and tarmeld, inside the sandbox
(tests/sandbox/run.sh) on the veth devices eth0, eth1 and usb0.

Usage: browser_test.py BUILD_DIR CASE   (CASE: one of CASES below)
Exit 0 passed, 1 failed, 77 skipped (no sandbox, browser or service).
Each case saves screenshots under BUILD_DIR/tests/web/screenshots/.
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
from chromium import wait_for  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
CONF_DIR = "/etc/sysconfig/network_config"
STORE = "/var/lib/tarmel/store"
# Where the service's user runs the program from (see start).
PROGRAM_DIR = "/tmp/redfish-program"
PORT = 8443
USER, PASSWORD = "webadmin", "Net-page-7"


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(77)


def sh(*argv):
    """Output of a program run from an argument vector."""
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def kernel_v4(dev):
    return re.findall(r"inet (\d+\.\d+\.\d+\.\d+/\d+)", sh("ip", "-4", "addr", "show", "dev", dev))


def kernel_mtu(dev):
    return int(re.search(r" mtu (\d+)", sh("ip", "link", "show", "dev", dev)).group(1))


class Bench:
    """tarmeld, tarmel-redfish, a system account and Chromium, all inside
    the sandbox; stopped in reverse order."""

    def __init__(self, build, case):
        self.build = build
        self.case = case
        self.procs = []
        self.driver = None
        self.shots = os.path.join(build, "tests", "web", "screenshots")
        self.allowed_statuses = set()
        # Network errors a case provokes on purpose (moving addresses).
        self.allowed_errors = set()

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def start(self):
        os.makedirs(self.shots, exist_ok=True)
        for name in ("net_config.ini", "netmode_conf.ini"):
            shutil.copy(os.path.join(FIXTURES, name), os.path.join(CONF_DIR, name))
        ready = os.path.join(STORE, "procsync_proc_tarmel")
        if os.path.exists(ready):
            os.remove(ready)
        # The accounts are the system's own, in the sandbox's /etc overlay:
        # the page's user, and the service's own user in groups shadow and
        # tarmel-control as its systemd unit runs it (the group exists before
        # tarmeld starts, which opens its trial control to it).
        subprocess.run(["groupadd", "-f", "tarmel-admin"], check=True)
        subprocess.run(["groupadd", "-f", "--system", "tarmel-control"], check=True)
        subprocess.run(["useradd", "-M", "-N", "-G", "tarmel-admin", "-s", "/usr/sbin/nologin", USER], check=True)
        subprocess.run(["useradd", "--system", "-M", "tarmel-redfish"], check=True)
        subprocess.run(["chpasswd"], input=f"{USER}:{PASSWORD}\n", text=True, check=True)
        shutil.copy(os.path.join(SOURCE, "tools", "redfish", "pam", "tarmel-redfish"), "/etc/pam.d/tarmel-redfish")
        self.spawn("tarmeld", [os.path.join(self.build, "tools", "tarmeld"), "--foreground"],
                   env=dict(os.environ, **CASE_ENV.get(self.case, {})))
        wait_for("tarmeld ready", lambda: os.path.exists(ready) and open(ready).read().strip() == "10")
        # Chromium drops requests under way when addresses change (its
        # ERR_NETWORK_CHANGED): let duplicate address detection end first.
        wait_for("no tentative address", lambda: not sh("ip", "-6", "addr", "show", "tentative").strip())
        # The page's files and the service's certificate where its user
        # reads them (the checkout may be readable by root only).
        shutil.rmtree("/tmp/redfish", ignore_errors=True)
        shutil.copytree(os.path.join(SOURCE, "tools", "redfish", "web"), "/tmp/redfish/web")
        subprocess.run(["chown", "-R", "tarmel-redfish:", "/tmp/redfish"], check=True)
        os.chmod("/tmp/redfish", 0o700)
        # The program and its libraries too: its user cannot enter a
        # checkout that only root can read.
        shutil.rmtree(PROGRAM_DIR, ignore_errors=True)
        os.makedirs(PROGRAM_DIR, mode=0o755)
        for f in (os.path.join("tools", "tarmel-redfish"), "libtarmel.so.1", "libtarmelsvc.so.1"):
            shutil.copy(os.path.join(self.build, f), PROGRAM_DIR)
        as_user = [
            "/usr/bin/setpriv", "--reuid=tarmel-redfish", "--regid=tarmel-redfish",
            "--groups=" + CASE_GROUPS.get(self.case, "shadow,tarmel-control"),
            "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs"]
        self.spawn("tarmel-redfish", ["/usr/bin/env", "LD_LIBRARY_PATH=" + PROGRAM_DIR] + as_user + [
                                      os.path.join(PROGRAM_DIR, "tarmel-redfish"), "--port", str(PORT),
                                      "--cert", "/tmp/redfish/server.pem", "--key", "/tmp/redfish/server.key",
                                      "--state-dir", "/tmp/redfish", "--web-dir", "/tmp/redfish/web"])
        wait_for("tarmel-redfish listening", self.listening, seconds=15)
        self.start_browser()

    def spawn(self, name, argv, env=None):
        log = open(f"/tmp/{name}.log", "wb")
        self.procs.append((name, subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, env=env)))

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return True
        except OSError:
            return False

    def start_browser(self):
        self.driver = chromium.start(f"/tmp/chromedriver-{self.case}.log")

    def __exit__(self, *exc):
        if self.driver is not None:
            self.driver.quit()
        failed = exc[0] is not None and exc[0] is not SystemExit
        unclean = []
        for name, p in reversed(self.procs):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            # The daemon and the service stop cleanly (under the sanitizers:
            # without a report).
            if name in ("tarmeld", "tarmel-redfish") and p.returncode != 0:
                unclean.append(f"{name} exited {p.returncode}")
            if (failed or unclean) and os.path.exists(f"/tmp/{name}.log"):
                print(f"--- /tmp/{name}.log (tail)")
                print(open(f"/tmp/{name}.log", errors="replace").read()[-3000:])
        if unclean and not failed:
            raise AssertionError("; ".join(unclean))
        return False

    # The page.

    @property
    def url(self):
        return f"https://127.0.0.1:{PORT}/"

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def visible(self, css):
        """The elements of css shown now. The page rebuilds its cards and
        banners on every refresh: an element removed between the lookup and
        its check is not shown, and the lookup is made again."""
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.common.by import By
        for attempt in range(5):
            try:
                return [e for e in self.driver.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()]
            except StaleElementReferenceException:
                if attempt == 4:
                    raise
        return []

    def text(self, css):
        els = self.visible(css)
        return els[0].text if els else ""

    def text_now(self, css):
        """The text of css at this moment, read in the page (the cards are
        rebuilt on every refresh: no element is held across one)."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : ''", css)

    def log_in(self, password=PASSWORD, url=None):
        chromium.log_in(self.driver, url or self.url, USER, password)

    def card(self, dev):
        return wait_for(f"the card of {dev}", lambda: self.visible(f"#card-{dev}"))[0]

    def open_editor(self, dev):
        card = self.card(dev)
        details = card.find_element("css selector", "details.change")
        if details.get_attribute("open") is None:
            card.find_element("css selector", "summary").click()
        return card

    def set_field(self, dev, key, value):
        el = self.find(f"#{dev}-{key}")
        el.clear()
        el.send_keys(value)

    def save(self, dev):
        self.card(dev).find_element("css selector", "button[type=submit]").click()
        return self.outcome(dev)

    def outcome(self, dev):
        """The outcome the card's form shows once saving has ended."""
        card = self.card(dev)
        return wait_for("the outcome of saving", lambda: (lambda t: t if t and t != "Saving…" else None)(
            card.find_element("css selector", ".outcome").text), seconds=30)

    def screenshot(self, name, show=None):
        if show:
            self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", self.find(show))
        path = os.path.join(self.shots, f"{name}.png")
        self.driver.save_screenshot(path)
        print(f"screenshot: {path}")
        return path

    def check_clean(self):
        """No console error and no CSP violation, except the answers the
        case provoked on purpose (a 401 for a wrong password...)."""
        bad = []
        for entry in self.driver.get_log("browser"):
            if entry["level"] not in ("SEVERE", "WARNING"):
                continue
            m = re.search(r"status of (\d{3})", entry["message"])
            if entry.get("source") == "network" and m and int(m.group(1)) in self.allowed_statuses:
                continue
            if entry.get("source") == "network" and any(e in entry["message"] for e in self.allowed_errors):
                continue
            bad.append(f'{entry["level"]} {entry.get("source")}: {entry["message"]}')
        csp = self.driver.execute_script("return window.__csp || []")
        bad += [f"CSP violation: {v}" for v in csp]
        assert not bad, "browser log:\n" + "\n".join(bad)

    # The service, straight.

    def api(self, method, path, token=None, body=None, auth=None):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        conn = http.client.HTTPSConnection("127.0.0.1", PORT, context=ctx, timeout=10)
        headers = {"Content-Type": "application/json"}
        if token:
            headers["X-Auth-Token"] = token
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
        conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, r.headers, data


# The cases.

def case_login(b):
    """A wrong password says so; the right one, typed with the keyboard
    alone, shows a card per interface; eth0's card tells what the kernel
    holds; every input is labelled; the page reads at phone size too."""
    b.allowed_statuses = {401}
    b.log_in(password="not-" + PASSWORD)
    msg = wait_for("the login message", lambda: (lambda t: t if t and "Logging" not in t else None)(b.text("#login-msg")))
    assert msg == "Wrong user name or password.", msg
    b.screenshot("login-wrong-password")
    b.log_in()
    card = b.card("eth0")
    assert b.visible("#card-eth1") and b.visible("#card-usb0"), "a card for each interface of mode 1"
    mac = re.search(r"link/ether ([0-9a-f:]+)", sh("ip", "link", "show", "dev", "eth0")).group(1)
    wait_for("eth0's kernel address on the card", lambda: "192.168.10.41/24" in card.text)
    assert kernel_v4("eth0") == ["192.168.10.41/24"], kernel_v4("eth0")
    text = card.text
    assert mac.lower() in text.lower(), (mac, text)
    carrier = "LOWER_UP" in sh("ip", "link", "show", "dev", "eth0")
    assert ("Link up" in text) == carrier, (carrier, text)
    assert "configured" in text.lower() and "in force (kernel, now)" in text.lower(), text
    # The resolver's servers are shown once, as the BMC's, and on no card.
    resolver = [l.split()[1] for l in open("/etc/resolv.conf") if l.startswith("nameserver ")]
    shown = wait_for("the resolver's servers", lambda: b.text("#resolver-now"))
    assert shown == (", ".join(resolver) if resolver else "none"), (shown, resolver)
    kernel_side = card.find_element("css selector", "section.side").text
    assert "Name servers" not in kernel_side, kernel_side
    unlabelled = b.driver.execute_script("""
        return [...document.querySelectorAll('input, select')].filter(e =>
            !(e.id && document.querySelector(`label[for="${e.id}"]`)) && !e.getAttribute('aria-label')
        ).map(e => e.id || e.name);""")
    assert not unlabelled, unlabelled
    paint = b.driver.execute_script(
        "return performance.getEntriesByType('paint').map(p => [p.name, Math.round(p.startTime)])")
    sizes = b.driver.execute_script(
        "return performance.getEntriesByType('resource').map(r => r.encodedBodySize)"
        ".concat([performance.getEntriesByType('navigation')[0].encodedBodySize])")
    print(f"paint: {paint}; bytes of the page's files and API answers: {sum(sizes)}")
    b.screenshot("login-cards-1280x800")
    chromium.viewport(b.driver, *chromium.PHONE)
    time.sleep(0.3)
    width = b.driver.execute_script("return document.documentElement.scrollWidth")
    assert width <= chromium.PHONE[0], f"the page is {width} px wide at phone size"
    b.screenshot("login-cards-phone")
    b.check_clean()


def case_mtu(b):
    """A new MTU saved on the page, with the keyboard alone (Enter on the
    card's "Change eth0", the MTU typed, Enter), is the kernel's, and the
    card says so."""
    from selenium.webdriver.common.keys import Keys
    b.log_in()
    card = b.card("eth0")
    assert kernel_mtu("eth0") == 1500
    card.find_element("css selector", "summary").send_keys(Keys.ENTER)
    mtu = wait_for("the open form", lambda: [e for e in b.visible("#eth0-mtu")])[0]
    mtu.send_keys(Keys.CONTROL, "a")
    mtu.send_keys("1400", Keys.ENTER)
    outcome = b.outcome("eth0")
    assert outcome.startswith("Applied"), outcome
    wait_for("MTU 1400 in the kernel", lambda: kernel_mtu("eth0") == 1400)
    wait_for("MTU 1400 on the card", lambda: "1400 bytes" in card.find_element("css selector", ".sides").text)
    b.screenshot("mtu-applied", show="#card-eth0 .outcome")
    b.check_clean()


def case_bad_address(b):
    """A malformed address is stopped in the browser; one of the right shape
    that the service refuses (the broadcast address of its /24) comes back
    with the service's message beside the field; the kernel keeps its
    address."""
    b.allowed_statuses = {400}
    b.log_in()
    b.open_editor("eth0")
    b.set_field("eth0", "v4addr", "192.168.10.300")
    outcome = b.save("eth0")
    assert outcome.startswith("Not sent"), outcome
    assert "IPv4" in b.text("#eth0-v4addr-msg"), b.text("#eth0-v4addr-msg")
    b.set_field("eth0", "v4addr", "192.168.10.255")
    outcome = b.save("eth0")
    assert outcome.startswith("Refused"), outcome
    said = wait_for("the service's message beside the address", lambda: b.text("#eth0-v4addr-msg"))
    assert "192.168.10.255" in said or "IPv4StaticAddresses" in said or "Address" in said, said
    assert b.find("#eth0-v4addr").get_attribute("aria-invalid") == "true"
    assert kernel_v4("eth0") == ["192.168.10.41/24"], kernel_v4("eth0")
    b.screenshot("bad-address", show="#eth0-v4addr")
    b.check_clean()


def case_dhcp(b):
    """Switching eth0 to DHCP on the page brings a lease from dnsmasq on the
    peer: the kernel holds it and the card shows it with origin DHCP."""
    subprocess.run(["ip", "addr", "add", "192.168.10.1/24", "dev", "eth0p"], check=True)
    b.procs.append(("dnsmasq-eth0", subprocess.Popen([
        "/usr/sbin/dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "-u", "root",
        "--interface=eth0p", "--bind-interfaces", "--dhcp-range=192.168.10.50,192.168.10.99,255.255.255.0,300",
        "--dhcp-option=3,192.168.10.1", "--dhcp-option=6,192.168.10.2", "--domain=lab.test",
        "--dhcp-leasefile=/tmp/dnsmasq-eth0.leases", "--pid-file=", "--log-facility=/tmp/dnsmasq-eth0.log",
        "--no-ping"])))
    b.allowed_errors = {"net::ERR_NETWORK_CHANGED"}
    b.log_in()
    card = b.open_editor("eth0")
    b.find("#eth0-v4-dhcp").click()
    outcome = b.save("eth0")
    assert outcome.startswith("Applied") or outcome.startswith("Saved"), outcome
    lease = wait_for("a lease in the kernel", lambda: [a for a in kernel_v4("eth0") if re.match(r"192\.168\.10\.(5\d|[6-9]\d)/24", a)],
                     seconds=30)
    wait_for("the lease on the card", lambda: re.search(re.escape(lease[0]) + r"\s*DHCP", card.text), seconds=15)
    b.screenshot("dhcp-lease", show="#card-eth0 .outcome")
    b.check_clean()


def case_logout(b):
    """Log out ends the session on the BMC: its token is refused after."""
    b.allowed_statuses = {401}
    b.log_in()
    b.card("eth0")
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    assert token
    status, _, _ = b.api("GET", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token)
    assert status == 200, status
    b.find("#logout").click()
    msg = wait_for("the logged-out message", lambda: b.text("#login-msg"))
    assert msg.startswith("Logged out: the session is ended"), msg
    assert b.driver.execute_script("return sessionStorage.getItem('tarmel.token')") is None
    status, _, _ = b.api("GET", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token)
    assert status == 401, status
    b.screenshot("logged-out")
    b.check_clean()


def case_trial(b):
    """A change that moves the address the page was loaded from is a trial:
    the page says so and links the new address with the time left; logging
    in there confirms it, and it stays."""
    old, new = f"https://192.168.10.41:{PORT}/", f"https://192.168.10.42:{PORT}/"
    b.allowed_errors = {"net::ERR_NETWORK_CHANGED", "net::ERR_CONNECTION", "net::ERR_ADDRESS_UNREACHABLE"}
    b.log_in(url=old)
    card = b.open_editor("eth0")
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    _, _, body = b.api("GET", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token)
    assert "#TarmelEthernetInterface.Confirm" in json.loads(body).get("Actions", {}).get("Oem", {}), body
    b.set_field("eth0", "v4addr", "192.168.10.42")
    outcome = b.save("eth0")
    assert outcome.startswith("Saved as a trial"), outcome
    assert "Reconnect" not in outcome and "not as a trial" not in outcome, outcome
    link = card.find_element("css selector", ".trial-link a")
    assert link.get_attribute("href") == new, link.get_attribute("href")
    wait_for("the time left", lambda: re.search(r"\d+ s left", card.find_element("css selector", ".countdown").text))
    wait_for("the new address in the kernel", lambda: kernel_v4("eth0") == ["192.168.10.42/24"])
    b.screenshot("trial-started", show="#card-eth0 .trial-link")
    link.click()
    b.log_in(url=new)
    said = wait_for("the confirmation", lambda: b.text("#notices"), seconds=15)
    assert "confirmed the trial change on eth0" in said, said
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    status, _, body = b.api("GET", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token)
    assert status == 200 and "Trial" not in json.loads(body).get("Oem", {}).get("Tarmel", {}), body
    assert kernel_v4("eth0") == ["192.168.10.42/24"], kernel_v4("eth0")
    b.screenshot("trial-confirmed")
    b.check_clean()


def case_trial_cancel(b):
    """A running trial shows on the page with its time left and Confirm and
    Cancel; Cancel puts the settings before it back in the kernel."""
    b.log_in()
    b.card("eth0")
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    status, _, body = b.api("PATCH", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token,
                            {"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 60}}})
    assert status == 200, body
    assert kernel_mtu("eth0") == 1400
    banner = wait_for("the trial banner", lambda: b.visible("#trials .trial"))[0]
    assert "Trial change on eth0" in banner.text, banner.text
    wait_for("the time left", lambda: re.search(r"\d+ s left", banner.text))
    assert b.visible("#trials button.primary"), "no Confirm button"
    b.screenshot("trial-running", show="#trials")
    [cancel] = [e for e in banner.find_elements("css selector", "button") if e.text == "Cancel eth0"]
    cancel.click()
    said = wait_for("the cancellation", lambda: b.text("#notices"), seconds=15)
    assert said.startswith("Cancelled: the previous settings of eth0"), said
    wait_for("the MTU back in the kernel", lambda: kernel_mtu("eth0") == 1500)
    wait_for("the banner gone", lambda: not b.visible("#trials .trial"))
    b.check_clean()


def case_lockout(b):
    """Failed logins up to the service's threshold lock the account: the page
    says so and for how long, and the right password is refused meanwhile."""
    b.allowed_statuses = {401}
    b.log_in()
    b.card("eth0")
    b.find("#logout").click()
    wait_for("the login form", lambda: b.visible("#login-user"))
    token_uri = "/redfish/v1/AccountService"
    status, _, body = b.api("GET", token_uri, auth=(USER, PASSWORD))
    assert status == 200, status
    policy = json.loads(body)
    threshold, duration = policy["AccountLockoutThreshold"], policy["AccountLockoutDuration"]
    for _ in range(threshold - 1):
        b.log_in(password="not-" + PASSWORD)
        wait_for("the wrong-password message", lambda: b.text("#login-msg") == "Wrong user name or password.")
        b.find("#login-msg")
        b.driver.execute_script("document.getElementById('login-msg').textContent = ''")
    b.log_in(password="not-" + PASSWORD)
    said = wait_for("the lockout message", lambda: (lambda t: t if "locked" in t else None)(b.text("#login-msg")))
    left = int(re.search(r"locked for (\d+) s more", said).group(1))
    assert 0 < left <= duration, said
    b.driver.execute_script("document.getElementById('login-msg').textContent = ''")
    b.log_in()
    said = wait_for("the lockout message again", lambda: (lambda t: t if "locked" in t else None)(b.text("#login-msg")))
    assert not b.visible("#card-eth0"), "logged in while locked out"
    b.screenshot("lockout")
    b.check_clean()


def case_rules(b):
    """The page states the service's ranges (eth0 has IPv6 on: its MTU is
    1280..1500) and stops a value outside them; an IPv4 gateway off the
    address's subnet is refused by the service with the reason beside the
    gateway field, in the page's words, and nothing changes."""
    b.allowed_statuses = {400}
    b.log_in()
    b.open_editor("eth0")
    b.set_field("eth0", "mtu", "1279")
    outcome = b.save("eth0")
    assert outcome.startswith("Not sent"), outcome
    said = b.text("#eth0-mtu-msg")
    assert "1280 to 1500" in said, said
    b.set_field("eth0", "mtu", "1500")
    b.set_field("eth0", "v4gw", "192.168.20.1")
    outcome = b.save("eth0")
    assert outcome.startswith("Refused"), outcome
    said = wait_for("the reason beside the gateway", lambda: b.text("#eth0-v4gw-msg"))
    assert "not on the subnet of 192.168.10.41/24" in said, said
    assert "general error" not in b.text_now("#card-eth0").lower(), b.text_now("#card-eth0")
    assert b.find("#eth0-v4gw").get_attribute("aria-invalid") == "true"
    assert "default via 192.168.10.1 dev eth0" in sh("ip", "-4", "route"), sh("ip", "-4", "route")
    b.screenshot("gateway-refused", show="#eth0-v4gw")
    b.check_clean()


def case_daemon_down(b):
    """With tarmeld stopped every card says so, in red, and none says that
    nothing is degraded."""
    b.log_in()
    b.card("eth0")
    [(_, daemon)] = [p for p in b.procs if p[0] == "tarmeld"]
    daemon.send_signal(signal.SIGTERM)
    daemon.wait(timeout=10)
    for dev in ("eth0", "eth1", "usb0"):
        wait_for(f"the warning on {dev}", lambda: "tarmeld is not running" in b.text_now(f"#card-{dev} .state"),
                 seconds=15)
        assert "nothing degraded" not in b.text_now(f"#card-{dev}"), b.text_now(f"#card-{dev}")
        assert "tarmeld is not running" in b.text_now(f"#card-{dev} .state li.bad"), b.text_now(f"#card-{dev}")
    b.screenshot("daemon-down", show="#card-eth0 .state")
    b.check_clean()
    # The daemon is stopped already; a second one would take its place.
    b.procs = [p for p in b.procs if p[0] != "tarmeld"]


def case_lease_wait(b):
    """DHCP on an interface without a server: the card says it waits for a
    lease (and has no IPv4 address), not that everything is applied."""
    b.log_in()
    b.card("eth1")
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    status, _, body = b.api("PATCH", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1", token,
                            {"DHCPv4": {"DHCPEnabled": True}})
    assert status == 200, body
    wait_for("the waiting note", lambda: "Waiting for a DHCP lease since 20" in b.text_now("#card-eth1 .state"),
             seconds=15)
    assert "nothing degraded" not in b.text_now("#card-eth1"), b.text_now("#card-eth1")
    b.screenshot("lease-wait", show="#card-eth1 .state")
    b.check_clean()


def case_rollback(b):
    """A trial left to run out is rolled back: the page shows a notice of
    it, and the open form, where the trial's value still stood, is refilled
    with the settings in force again."""
    b.log_in()
    b.open_editor("eth0")
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    status, _, body = b.api("PATCH", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth0", token,
                            {"MTUSize": 1400, "Oem": {"Tarmel": {"TrialSeconds": 10}}})
    assert status == 200, body
    # The trial's value typed in the form, as a user sends it.
    b.set_field("eth0", "mtu", "1400")
    said = wait_for("the rollback notice", lambda: (lambda t: t if "rolled back" in t else None)(b.text("#notices")),
                    seconds=30)
    assert "from 'tarmel-redfish'" in said and "not confirmed" in said, said
    assert kernel_mtu("eth0") == 1500
    wait_for("the form refilled", lambda: b.find("#eth0-mtu").get_attribute("value") == "1500")
    assert "rolled back" in b.text_now("#card-eth0 .state"), b.text_now("#card-eth0")
    b.screenshot("rolled-back", show="#notices")
    b.check_clean()


def case_mode_refused(b):
    """The service running as its own user outside group tarmel-control:
    the daemon makes no switch for it, the page says why, and the mode
    stays."""
    b.allowed_statuses = {403}
    b.log_in()
    wait_for("the modes", lambda: "the dedicated port" in b.text_now("#modes"))
    [button] = [e for e in b.visible("#modes button") if e.text == "Switch to the dedicated port"]
    button.click()
    said = wait_for("the refusal", lambda: (lambda t: t if "Refused" in t else None)(b.text_now("#modes .outcome")))
    assert "root and group tarmel-control" in said, said
    assert "In force: the shared on-board NC-SI port" in b.text_now("#modes"), b.text_now("#modes")
    b.check_clean()


def case_mode(b):
    """The network modes are listed with what each means; switching to the
    dedicated port from a page loaded over eth0 is a trial the page
    announces; the page at another address shows the running trial, and
    its Cancel puts the shared mode back. The service runs as its own
    user: the daemon makes the switch on its behalf."""
    b.allowed_errors = {"net::ERR_NETWORK_CHANGED", "net::ERR_CONNECTION", "net::ERR_ADDRESS_UNREACHABLE"}
    b.allowed_statuses = {0}
    b.log_in(url=f"https://192.168.10.41:{PORT}/")
    wait_for("the modes", lambda: "the dedicated port" in b.text_now("#modes"))
    section = b.text_now("#modes")
    assert "the shared on-board NC-SI port" in section and "default route on eth0" in section, section
    [button] = [e for e in b.visible("#modes button") if e.text == "Switch to the dedicated port"]
    button.click()
    said = wait_for("the trial announced", lambda: (lambda t: t if "trial" in t else None)(b.text_now("#modes .outcome")),
                    seconds=30)
    assert "Switching as a trial" in said and "from DHCP" in said, said
    b.screenshot("mode-trial-started", show="#modes")
    wait_for("the switch in force", lambda: "eth1" in sh("ip", "-br", "link", "show", "up"), seconds=30)
    b.driver.get("about:blank")
    b.log_in()
    banner = wait_for("the mode trial", lambda: (lambda t: t if "Trial mode switch" in t else None)(b.text_now("#modes")),
                      seconds=15)
    assert "by tarmel-redfish" in banner, banner
    [cancel] = [e for e in b.visible("#modes button") if e.text == "Cancel the switch"]
    cancel.click()
    wait_for("the shared mode back", lambda: "In force: the shared on-board NC-SI port" in b.text_now("#modes"), seconds=30)


def case_route_owner(b):
    """The default route moves to another member of the mode in force from
    the mode section; the kernel's default route follows, and the section
    names the new owner."""
    from selenium.webdriver.support.ui import Select
    b.log_in()
    wait_for("the route form", lambda: b.visible("#route-owner"))
    assert "default route on eth0" in b.text_now("#modes"), b.text_now("#modes")
    Select(b.find("#route-owner")).select_by_visible_text("usb0")
    [button] = [e for e in b.visible("#modes button") if e.text == "Move the route"]
    button.click()
    wait_for("the route moved", lambda: "default route on usb0" in b.text_now("#modes"), seconds=30)
    assert "dev eth0" not in sh("ip", "-4", "route", "show", "default")
    b.screenshot("route-owner-moved", show="#modes")
    b.check_clean()


def case_services(b):
    """A service port another enabled service uses is refused with the
    reason beside its field, nothing kept; a free one is kept in the store
    where the library's checks read it."""
    for key, value in (("pm_int_ssh_port", "22"), ("pm_bool_ssh_enabled", "1"), ("rp_int_vokp_port", "5900")):
        with open(os.path.join(STORE, key), "w") as f:
            f.write(value)
    b.allowed_statuses = {400}
    b.log_in()
    wait_for("the services", lambda: b.visible("#svc-SSH-port"))
    port = b.find("#svc-SSH-port")
    port.clear()
    port.send_keys("5900")
    b.find("#services button[type=submit]").click()
    said = wait_for("the refusal", lambda: b.text_now("#svc-SSH-msg"))
    assert "port 5900 is used by KVMIP" in said, said
    assert open(os.path.join(STORE, "pm_int_ssh_port")).read().strip() == "22"
    b.screenshot("services-refused", show="#services")
    port = b.find("#svc-SSH-port")
    port.clear()
    port.send_keys("2222")
    b.find("#services button[type=submit]").click()
    wait_for("saved", lambda: "Saved" in b.text_now("#services .outcome"))
    assert open(os.path.join(STORE, "pm_int_ssh_port")).read().strip() == "2222"
    b.check_clean()


def case_dns_sources(b):
    """Where the name servers and the host name come from: unticking "Name
    servers from the DHCPv4 lease" and ticking "Host name from the DHCPv4
    lease" on the page is the record's, and the form shows it."""
    b.log_in()
    b.open_editor("eth1")
    box = b.find("#eth1-dns4")
    assert box.is_selected(), "eth1 takes the lease's name servers (fixture)"
    box.click()
    # The host name from the lease, too (the fixture sends its own).
    host = b.find("#eth1-host4")
    assert not host.is_selected(), "eth1 sends the BMC's own host name (fixture)"
    host.click()
    outcome = b.save("eth1")
    assert outcome.startswith("Applied") or outcome.startswith("Saved"), outcome
    token = b.driver.execute_script("return sessionStorage.getItem('tarmel.token')")
    _, _, body = b.api("GET", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1", token)
    dhcp4 = json.loads(body)["DHCPv4"]
    assert dhcp4["UseDNSServers"] is False and dhcp4["UseDomainName"] is True, dhcp4
    tarmel = json.loads(body)["Oem"]["Tarmel"]
    assert tarmel["HostNameFromDHCP"] is True and tarmel["HostNameSource"] == "from the DHCPv4 lease", tarmel
    b.check_clean()


def pfw_section(n):
    text = open(os.path.join(CONF_DIR, "net_config.ini")).read()
    at = text.find(f"[pfw-{n:02d}]")
    return text[at:text.find("\n\n", at)]


def case_pfw(b):
    """Port forwarding: started with its button; an entry whose BMC port
    another service uses is refused with the reason beside the field and
    nothing kept; a free port is stored and installed by the pfw script, and
    the entry says so."""
    for key, value in (("pm_int_ssh_port", "22"), ("pm_bool_ssh_enabled", "1"), ("rp_int_vokp_port", "5900")):
        with open(os.path.join(STORE, key), "w") as f:
            f.write(value)
    b.allowed_statuses = {400}
    b.log_in()
    start = wait_for("the forwarding section", lambda: [e for e in b.visible("#pfw button") if e.text == "Start forwarding"])
    start[0].click()
    wait_for("started", lambda: "Forwarding is started." in b.text_now("#pfw"), seconds=30)
    from selenium.webdriver.support.ui import Select
    b.find("#pfw summary").click()
    Select(b.find("#pfw-entry")).select_by_value("3")
    before = pfw_section(3)
    wait_for("entry 3 in the form", lambda: b.driver.execute_script(
        "const e = document.querySelector('#pfw-ServiceName'); return e ? e.value : ''") == "ssh-host")
    b.find("#pfw-Enabled").click()
    for key, value in (("IngressInterface", "1"), ("IngressPort", "5900"), ("EgressPort", "2022")):
        el = b.find(f"#pfw-{key}")
        el.clear()
        el.send_keys(value)
    b.find("#pfw button[type=submit]").click()
    said = wait_for("the refusal", lambda: b.text_now("#pfw-IngressPort-msg"))
    assert "Port 5900 is used by KVMIP" in said, said
    assert "PropertyValue" not in b.text_now("#pfw"), b.text_now("#pfw")
    assert pfw_section(3) == before, pfw_section(3)
    b.screenshot("pfw-refused", show="#pfw")
    el = b.find("#pfw-IngressPort")
    el.clear()
    el.send_keys("2223")
    b.find("#pfw button[type=submit]").click()
    done = wait_for("stored", lambda: (lambda t: t if t.startswith("Done") else None)(b.text_now("#pfw .outcome")),
                    seconds=30)
    assert "in force: the pfw script installed its rules" in done, done
    assert "ingressport = 2223" in pfw_section(3), pfw_section(3)
    assert "set|03|on|tcp|eth0|2223|169.254.0.2|2022|" in open("/tmp/stub-pfw.log").read()
    b.check_clean()


def case_ncsi(b):
    """The NC-SI section shows eth0's channel in force and the channels the
    NC-SI tool lists; selecting a listed one records it and tells the tool;
    the link test says its result in words; a selection from the page loaded
    over eth0 asks first to confirm that it is not a trial, and then says so."""
    shutil.copy(os.path.join(FIXTURES, "ncsi", "ncsistate_basic"), "/tmp/ncsistate")
    os.chmod("/tmp/ncsistate", 0o644)
    b.log_in()
    wait_for("the NC-SI section", lambda: "package 0, channel 0 (ID 0)" in b.text_now("#ncsi-eth0 p"))
    section = b.text_now("#ncsi")
    assert "package 1, channel 1 (ID 33) · enabled · link up" in section, section
    assert "package 0, channel 10 (ID 10) · disabled · link down" in section, section
    [use] = [li.find_element("css selector", "button") for li in b.visible("#ncsi-eth0 li")
             if "(ID 3)" in li.text]
    use.click()
    said = wait_for("the selection", lambda: (lambda t: t if t.startswith("Selected") else None)(
        b.text_now("#ncsi .outcome")), seconds=30)
    assert "package 0, channel 3 (ID 3) is the channel of eth0" in said, said
    assert "ncsi_channel = 3" in open(os.path.join(CONF_DIR, "netmode_conf.ini")).read()
    assert "-e 0:3" in open("/tmp/stub-dovnicq2.log").read()
    wait_for("the channel in force", lambda: "package 0, channel 3 (ID 3)" in b.text_now("#ncsi-eth0 p"))
    [test] = [e for e in b.visible("#ncsi button") if e.text == "Test the link"]
    test.click()
    said = wait_for("the link test", lambda: (lambda t: t if "link test" in t and "…" not in t else None)(
        b.text_now("#ncsi .outcome")), seconds=40)
    assert "The NC-SI link test passed at" in said, said
    wait_for("the last test shown", lambda: "Last link test: passed" in b.text_now("#ncsi"))
    b.screenshot("ncsi", show="#ncsi")
    b.check_clean()
    # Loaded over eth0, whose channel carries the page: the page asks to
    # confirm that the change is not a trial (keeping the channel changes
    # nothing), then sends it as no trial and says so in the service's words.
    b.driver.get("about:blank")
    b.log_in(url=f"https://192.168.10.41:{PORT}/")
    wait_for("the NC-SI section", lambda: "package 0, channel 3 (ID 3)" in b.text_now("#ncsi-eth0 p"))

    def use_10():
        [use] = [li.find_element("css selector", "button") for li in b.visible("#ncsi-eth0 li")
                 if "(ID 10)" in li.text]
        use.click()
        asked = wait_for("the question", lambda: (lambda t: t if "not a trial" in t else None)(
            b.text_now("#ncsi .outcome")))
        assert "would carry this page's connection" in asked, asked
        assert "nothing puts the previous channel back" in asked, asked

    def outcome_button(text):
        [button] = [e for e in b.visible("#ncsi .outcome button") if e.text == text]
        button.click()

    use_10()
    outcome_button("Keep the channel in force")
    wait_for("nothing changed", lambda: "Nothing was changed." in b.text_now("#ncsi .outcome"))
    assert "ncsi_channel = 3" in open(os.path.join(CONF_DIR, "netmode_conf.ini")).read()
    use_10()
    outcome_button("Select it, not as a trial")
    said = wait_for("the answer", lambda: (lambda t: t if "carries" in t else None)(b.text_now("#ncsi .outcome")),
                    seconds=30)
    assert "it is not a trial" in said and "NOT as a trial" in said, said
    wait_for("the channel recorded", lambda: "ncsi_channel = 10" in open(os.path.join(CONF_DIR, "netmode_conf.ini")).read())
    b.check_clean()


def case_host_interface(b):
    """The host interface section shows both ends of the USB LAN, the BMC's
    in force beside the configured one; its switch turns the USB LAN off
    (the kernel's usb0 goes down) and on again."""
    b.log_in()
    wait_for("the BMC end", lambda: "169.254.0.17" in b.text_now("#host-if-bmc"), seconds=15)
    host = b.text_now("#host-if-host")
    assert "169.254.95.120" in host and "fixed pair" in host, host
    b.find("#host-if-switch").click()
    wait_for("the USB LAN off", lambda: b.text_now("#host-if-state") == "off", seconds=15)
    assert "state DOWN" in sh("ip", "link", "show", "dev", "usb0"), sh("ip", "link", "show", "dev", "usb0")
    assert "in force: none" in b.text_now("#host-if-bmc"), b.text_now("#host-if-bmc")
    b.screenshot("host-interface-off", show="#host-if")
    b.find("#host-if-switch").click()
    wait_for("the USB LAN on", lambda: b.text_now("#host-if-state") == "on", seconds=15)
    wait_for("usb0's address", lambda: any(a.startswith("169.254.0.17/") for a in kernel_v4("usb0")), seconds=15)
    b.check_clean()


# The service's groups for a case (else shadow and tarmel-control, as its
# unit gives them).
CASE_GROUPS = {"mode_refused": "shadow"}
# Settings of tarmeld for a case: a trial second of 100 ms.
CASE_ENV = {"rollback": {"TARMELD_TRIAL_SECOND_MS": "100"}}

CASES = {"login": case_login, "mtu": case_mtu, "bad_address": case_bad_address, "dhcp": case_dhcp,
         "logout": case_logout, "trial": case_trial, "trial_cancel": case_trial_cancel, "lockout": case_lockout,
         "rules": case_rules, "daemon_down": case_daemon_down, "lease_wait": case_lease_wait, "rollback": case_rollback,
         "mode": case_mode, "mode_refused": case_mode_refused, "route_owner": case_route_owner,
         "services": case_services, "dns_sources": case_dns_sources, "host_interface": case_host_interface,
         "ncsi": case_ncsi,
         "pfw": case_pfw}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(f"usage: {sys.argv[0]} BUILD_DIR {{{','.join(CASES)}}}", file=sys.stderr)
        return 2
    build, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.environ.get("TARMEL_SANDBOX") != "1":
        skip("runs inside tests/sandbox/run.sh")
    if chromium.missing():
        skip(chromium.missing())
    if not os.access(os.path.join(build, "tools", "tarmel-redfish"), os.X_OK):
        skip(f"{build}/tools/tarmel-redfish is not built")
    with Bench(build, case) as b:
        CASES[case](b)
    print(f"{case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
