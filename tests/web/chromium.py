#!/usr/bin/python3
"""Headless Chromium for the network page, shared by the browser tests and
the demo: one way to start it, log in with the keyboard and take a picture.

As a program (the demo uses it):
  chromium.py URL USER PASSWORD OUT.png   logs in and saves the page
"""

import os
import sys
import tempfile
import time

BINARIES = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"]
DRIVER = "/usr/bin/chromedriver"
DESKTOP = (1280, 800)
PHONE = (390, 844)


def missing():
    """Why the browser cannot run here, or None."""
    if not any(os.path.exists(p) for p in BINARIES) or not os.path.exists(DRIVER):
        return "chromium or chromium-driver is not installed (scripts/deps.sh installs them)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed (scripts/deps.sh installs it)"
    return None


def wait_for(what, done, seconds=10.0, step=0.1):
    """Polls done() until it returns a true value, at most seconds."""
    end = time.monotonic() + seconds
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {seconds} s waiting for {what}")
        time.sleep(step)


def start(log_path):
    """A fresh headless Chromium (own profile and home under /tmp) that
    accepts the service's self-signed certificate and records every CSP
    violation in window.__csp."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    home = tempfile.mkdtemp(prefix="chromium-home-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = next(p for p in BINARIES if os.path.exists(p))
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--disable-breakpad", "--ignore-certificate-errors",
                 # Chromium looks names up as it starts; the sandbox's name
                 # servers never answer. The page is reached by address.
                 "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1, EXCLUDE 192.168.10.*",
                 f"--user-data-dir={home}/profile"):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache")
    driver = webdriver.Chrome(service=Service(DRIVER, log_path=log_path, env=env), options=opts)
    driver.set_page_load_timeout(30)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        window.__csp = [];
        document.addEventListener('securitypolicyviolation',
            e => window.__csp.push(e.violatedDirective + ' ' + e.blockedURI));"""})
    viewport(driver, *DESKTOP)
    return driver


def viewport(driver, width, height):
    """The page's own size in CSS pixels (a phone's when narrow)."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})


def log_in(driver, url, user, password):
    """Logs in with the keyboard alone: on a fresh page the focus is on the
    user field, Tab goes on to the password, Enter sends. On a login form
    that is showing already, the user field is clicked first."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    shown = driver.find_elements(By.ID, "login-user") if driver.current_url.startswith(url) else []
    if shown and shown[0].is_displayed():
        driver.find_element(By.ID, "login-password").clear()
        shown[0].clear()
        shown[0].click()
    else:
        # Chromium shows an error page for a load that addresses changing
        # on the host cut off (ERR_NETWORK_CHANGED): load it again.
        for _ in range(3):
            driver.get(url)
            if driver.find_elements(By.ID, "login-user"):
                break
            time.sleep(0.5)
    wait_for("the focus on the user field",
             lambda: driver.switch_to.active_element.get_attribute("id") == "login-user")
    driver.switch_to.active_element.send_keys(user, Keys.TAB)
    driver.switch_to.active_element.send_keys(password, Keys.ENTER)


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    why = missing()
    if why:
        print(f"no screenshot: {why}")
        return 0
    url, user, password, out = argv[1:]
    driver = start("/tmp/chromedriver-shot.log")
    try:
        log_in(driver, url, user, password)
        wait_for("the cards", lambda: driver.execute_script("return document.querySelectorAll('.card.iface').length"),
                 seconds=15)
        time.sleep(0.5)
        driver.save_screenshot(out)
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
