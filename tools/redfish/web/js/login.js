// Logging in and out with a Redfish session, and telling a wrong password
// from an account the service has locked for a while.

import { request, session, messages, messageName } from './api.js';
import { clock } from './dom.js';

const SESSIONS = '/redfish/v1/SessionService/Sessions';
const POLICY = 'tarmel.lockout';
const FAILURES = 'tarmel.failures';
// The service's lockout rule until AccountService has been read once.
const DEFAULT_POLICY = { threshold: 5, duration: 60, window: 60 };

function policy() {
    try {
        return { ...DEFAULT_POLICY, ...JSON.parse(localStorage.getItem(POLICY) || '{}') };
    } catch {
        return DEFAULT_POLICY;
    }
}

// Reads the lockout rule while logged in, for the next failed login.
export async function learnPolicy() {
    const r = await request('GET', '/redfish/v1/AccountService');
    if (r.ok && r.body) {
        const p = {
            threshold: Number(r.body.AccountLockoutThreshold) || DEFAULT_POLICY.threshold,
            duration: Number(r.body.AccountLockoutDuration) || DEFAULT_POLICY.duration,
            window: Number(r.body.AccountLockoutCounterResetAfter) || DEFAULT_POLICY.window,
        };
        localStorage.setItem(POLICY, JSON.stringify(p));
    }
}

function failures(user, add) {
    let all = {};
    try {
        all = JSON.parse(sessionStorage.getItem(FAILURES) || '{}');
    } catch {
        all = {};
    }
    const now = Date.now();
    const p = policy();
    const keep = (all[user] || []).filter((t) => now - t < (p.window + p.duration) * 1000);
    if (add) {
        keep.push(now);
    }
    all[user] = keep.slice(-50);
    sessionStorage.setItem(FAILURES, JSON.stringify(all));
    return keep;
}

// When the failures seen here have locked the account: the end of the
// lockout, or null.
function lockedUntil(times) {
    const p = policy();
    for (let i = 0; i + p.threshold <= times.length; i++) {
        const last = times[i + p.threshold - 1];
        if (last - times[i] <= p.window * 1000) {
            const until = last + p.duration * 1000;
            if (until > Date.now()) {
                return until;
            }
        }
    }
    return null;
}

// Resolves to {ok: true, said: [texts]} or {ok: false, text}.
export async function logIn(user, password) {
    const r = await request('POST', SESSIONS, { body: { UserName: user, Password: password }, auth: false });
    if (r.status === 201 || r.status === 200) {
        const token = r.headers.get('X-Auth-Token');
        const where = r.headers.get('Location') || (r.body && r.body['@odata.id']);
        if (!token || !where) {
            return { ok: false, text: 'The service answered without a session token.' };
        }
        session.keep(token, new URL(where, location.href).pathname, user);
        failures(user, false).length = 0;
        sessionStorage.setItem(FAILURES, '{}');
        // What the login did besides (it confirms a trial that moved the
        // page to the address it arrived at).
        const said = messages(r.body).map((m) => m.Resolution || m.Message).filter(Boolean);
        return { ok: true, said };
    }
    if (r.status === 0) {
        return { ok: false, text: 'The service does not answer at this address.' };
    }
    if (r.status !== 401) {
        const m = messages(r.body)[0];
        return { ok: false, text: `Log in refused (HTTP ${r.status})${m && m.Message ? `: ${m.Message}` : '.'}` };
    }
    const times = failures(user, true);
    const retry = Number(r.headers.get('Retry-After'));
    const said = messages(r.body).find((m) => /Lock/i.test(messageName(m)) || /locked/i.test(m.Message || ''));
    const until = retry > 0 ? Date.now() + retry * 1000 : said ? null : lockedUntil(times);
    if (until) {
        const p = policy();
        const left = Math.max(1, Math.ceil((until - Date.now()) / 1000));
        return {
            ok: false,
            locked: true,
            text: `The account “${user}” is locked for ${left} s more (until ${clock(new Date(until))}): `
                + `after ${p.threshold} failed logins within ${p.window} s the BMC refuses it for ${p.duration} s, even with the right password.`,
        };
    }
    if (said) {
        return { ok: false, locked: true, text: said.Message };
    }
    return { ok: false, text: 'Wrong user name or password.' };
}

// Deletes the session; resolves to a sentence about how it went.
export async function logOut() {
    const uri = session.uri();
    const r = uri ? await request('DELETE', uri) : { status: 204, ok: true };
    session.drop();
    if (r.ok || r.status === 401 || r.status === 404) {
        return 'Logged out: the session is ended on the BMC.';
    }
    return r.status === 0
        ? 'Logged out here; the BMC did not answer, so the session ends there when it times out.'
        : `Logged out here; the BMC answered HTTP ${r.status}, so the session ends there when it times out.`;
}
