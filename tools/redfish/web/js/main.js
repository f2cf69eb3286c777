// The page: log in, one card per interface of the mode in force, refreshed
// every few seconds and after each change, changes saved through PATCH with
// their outcome, trial changes shown with Confirm and Cancel.

import { h, replace, clock } from './dom.js';
import { request, session, messages, severity } from './api.js';
import { logIn, logOut, learnPolicy } from './login.js';
import { renderHead, renderFacts, renderState } from './card.js';
import { Editor } from './editor.js';
import { isHostName } from './check.js';
import * as trial from './trial.js';
import { words } from './words.js';
import { renderModes, MANAGER } from './modes.js';
import { renderServices } from './services.js';
import { renderPfw, PFW } from './pfw.js';
import { renderHost, HOST_IF } from './host.js';
import { renderNcsi } from './ncsi.js';

const COLLECTION = '/redfish/v1/Managers/bmc/EthernetInterfaces';
const PROTOCOL = '/redfish/v1/Managers/bmc/NetworkProtocol';
const REFRESH_MS = 4000;

const $ = (id) => document.getElementById(id);
const cards = new Map(); // Id -> {e, etag, el, parts, editor}
let timer = null;
let loading = null;
let justLoggedIn = false;

function notice(kind, text, ...more) {
    const el = h('p', { class: `banner ${kind}` }, text, ...more,
        h('button', { type: 'button', class: 'link-button', text: 'Dismiss', onclick: () => el.remove() }));
    $('notices').append(el);
    return el;
}

function showLogin(text = '', kind = 'bad') {
    clearInterval(timer);
    timer = null;
    cards.clear();
    replace($('cards'));
    replace($('trials'));
    replace($('notices'));
    replace($('modes'));
    replace($('services'));
    replace($('pfw'));
    replace($('ncsi'));
    $('ncsi').hidden = true;
    $('net').hidden = true;
    $('who').hidden = true;
    $('login').hidden = false;
    $('host-title').textContent = '';
    const msg = $('login-msg');
    msg.textContent = text;
    msg.className = `msg ${kind}`;
    $('login-user').focus();
}

function showNet() {
    $('login').hidden = true;
    $('net').hidden = false;
    $('who').hidden = false;
    $('who-name').textContent = `Logged in as ${session.user() || '?'}`;
    refresh();
    clearInterval(timer);
    timer = setInterval(refresh, REFRESH_MS);
}

// After a 401 on a call made with a token: the session has ended.
function sessionGone() {
    session.drop();
    showLogin('Your session has ended (timed out or logged out elsewhere): log in again.');
}

function reach(ok) {
    const el = $('reach');
    if (ok) {
        el.hidden = true;
        return;
    }
    if (el.hidden) {
        el.textContent = `The BMC does not answer at ${location.host} (since ${clock(new Date())}); the cards show what it last said.`;
        el.hidden = false;
    }
}

// Reads every interface and the host name; one read at a time, and one
// more after it when asked while it ran (a change made meanwhile).
let again = false;
function refresh() {
    if (loading) {
        again = true;
        return loading;
    }
    loading = load().finally(() => {
        loading = null;
        if (again) {
            again = false;
            refresh();
        }
    });
    return loading;
}

async function load() {
    const list = await request('GET', COLLECTION);
    if (!session.token()) {
        return;
    }
    if (list.status === 401) {
        sessionGone();
        return;
    }
    reach(list.status !== 0);
    if (list.status === 0) {
        return;
    }
    if (!list.ok) {
        replace($('cards'), h('p', { class: 'banner bad', text: list.status === 403
            ? 'This account has no role on this BMC (it needs the group tarmel-admin, tarmel-operator or tarmel-readonly).'
            : `The BMC refused the interface list (HTTP ${list.status}).` }));
        return;
    }
    trial.learnClock(list.headers);
    const uris = ((list.body && list.body.Members) || []).map((m) => m['@odata.id']).filter(Boolean);
    const [items, proto, manager, hostIf, pfw] = await Promise.all([Promise.all(uris.map((u) => request('GET', u))), request('GET', PROTOCOL),
        request('GET', MANAGER), request('GET', HOST_IF), request('GET', PFW)]);
    if (pfw.ok && pfw.body) {
        await renderPfw($('pfw'), pfw.body, { refresh });
    }
    if (manager.ok && manager.body) {
        renderModes($('modes'), manager.body, { refresh, members: uris });
    }
    if (hostIf.ok || hostIf.status === 404) {
        renderHost($('host-if'), hostIf.ok ? hostIf.body : null, hostIf.headers.get('ETag'), { refresh });
    }
    const seen = new Set();
    items.forEach((r) => {
        if (r.ok && r.body && r.body.Id) {
            seen.add(r.body.Id);
            place(r.body, r.headers.get('ETag'));
        }
    });
    renderNcsi($('ncsi'), items.filter((r) => r.ok && r.body && r.body.Id).map((r) => r.body), { refresh });
    for (const [id, c] of cards) {
        if (!seen.has(id)) {
            c.el.remove();
            cards.delete(id);
        }
    }
    // The resolver's servers are the BMC's, not an interface's: every
    // member carries the same list, shown once.
    const first = items.find((r) => r.ok && r.body && Array.isArray(r.body.NameServers));
    if (first) {
        const servers = first.body.NameServers.filter((a) => a && a !== '0.0.0.0' && a !== '::');
        $('resolver-now').textContent = servers.length ? servers.join(', ') : 'none';
    }
    if (proto.ok && proto.body) {
        renderServices($('services'), proto.body, { refresh });
        const name = proto.body.HostName || '';
        $('host-now').textContent = proto.body.FQDN || name || 'none';
        $('host-title').textContent = name ? `· ${name}` : '';
        const input = $('host-name');
        if (document.activeElement !== input && input.dataset.shown === input.value) {
            input.value = name;
            input.dataset.shown = name;
        }
    }
    showTrials();
    if (justLoggedIn) {
        justLoggedIn = false;
        await confirmHere();
    }
    $('refreshed').textContent = `Read at ${clock(new Date())}; read again every ${REFRESH_MS / 1000} s.`;
}

function place(e, etag) {
    let c = cards.get(e.Id);
    if (!c) {
        const parts = { head: h('div'), facts: h('div', { class: 'sides' }), state: h('div') };
        const editor = new Editor(e, { save });
        const el = h('article', { class: 'card iface', id: `card-${e.Id}`, 'aria-label': `Interface ${e.Id}` },
            parts.head, parts.state, parts.facts,
            h('details', { class: 'change' }, h('summary', { text: `Change ${e.Id}` }), editor.form));
        c = { el, parts, editor };
        cards.set(e.Id, c);
        $('cards').append(el);
    }
    c.e = e;
    c.etag = etag;
    replace(c.parts.head, renderHead(e));
    replace(c.parts.state, renderState(e));
    replace(c.parts.facts, ...renderFacts(e));
    const back = e.Oem && e.Oem.Tarmel && e.Oem.Tarmel.LastRollback;
    const said = back && typeof back.Notice === 'string' ? back.Notice : '';
    if (said && said !== c.rollback) {
        // The form goes back to what is in force, so that one click cannot
        // send the rolled-back values again.
        c.editor.fill(e);
        notice('warn', `${e.Id}: ${said[0].toUpperCase()}${said.slice(1)}. The settings before it are in force again; the form shows them.`);
    }
    c.rollback = said;
    c.editor.update(e);
}

// Sends one change; resolves to the outcome the editor shows.
async function save(e, body) {
    const c = cards.get(e.Id);
    const moving = trial.movesPage(e, body);
    if (moving) {
        body.Oem = { Tarmel: { ...((body.Oem && body.Oem.Tarmel) || {}), TrialSeconds: trial.TRIAL_SECONDS } };
    }
    const r = await request('PATCH', e['@odata.id'], { body, etag: c && c.etag });
    const msgs = messages(r.body);
    if (r.status === 401) {
        sessionGone();
        return { kind: 'bad', text: 'Not saved: the session has ended.' };
    }
    if (moving && (r.ok || r.status === 0)) {
        const next = trial.newPageUrl(body);
        const t = r.ok ? trial.trialOf(r.body) : null;
        const deadline = t && t.deadline ? t.deadline : new Date(Date.now() + trial.TRIAL_SECONDS * 1000);
        if (r.ok && r.body && r.body.Id) {
            c.editor.fill(r.body);
        }
        refresh();
        return {
            kind: 'warn',
            messages: msgs,
            text: `Saved as a trial change: it moves ${trial.pageHost()}, the address this page was loaded from. `
                + 'Log in at the new address to keep it; unless you do, the BMC puts the previous settings back by itself.',
            detail: h('p', { class: 'trial-link' },
                next ? [h('a', { href: next, text: next }), ' · '] : 'The new address comes from the DHCP server (see its leases) · ',
                trial.countdown(deadline)),
        };
    }
    if (r.ok) {
        if (r.body && r.body.Id) {
            c.etag = r.headers.get('ETag') || c.etag;
        }
        c.editor.fill(r.body && r.body.Id ? r.body : e);
        refresh();
        const warn = msgs.filter((m) => severity(m) === 'Warning' || severity(m) === 'Critical');
        return warn.length
            ? { kind: 'warn', text: 'Saved, but not all of it is in force: the parts below are recorded only.', messages: warn }
            : { kind: 'ok', text: `Applied: the daemon reports the change to ${e.Id} in force.` };
    }
    if (r.status === 0) {
        refresh();
        return { kind: 'bad', text: 'The BMC did not answer: the card shows what is in force once it answers again.' };
    }
    if (r.status === 412) {
        await refresh();
        const now = cards.get(e.Id);
        if (now) {
            now.editor.fill(now.e);
        }
        return { kind: 'bad', text: 'Not saved: someone changed this interface since the form was filled. The form now shows the current settings; check them and save again.' };
    }
    if (r.status === 403) {
        return { kind: 'bad', text: 'Refused: this account may not change the network (that needs the Administrator role, group tarmel-admin).', messages: msgs };
    }
    return { kind: 'bad', text: `Refused (HTTP ${r.status}); nothing was changed.`, messages: msgs };
}

async function act(target, what) {
    const r = await request('POST', target, { body: {} });
    if (r.status === 401) {
        sessionGone();
        return;
    }
    const m = messages(r.body)[0];
    if (r.ok) {
        notice('good', what);
    } else {
        notice('bad', `The BMC refused it (HTTP ${r.status})${m ? `: ${words(m)}` : '.'}`);
    }
    refresh();
}

function showTrials() {
    const out = [];
    for (const [id, c] of cards) {
        const t = trial.trialOf(c.e);
        if (!t) {
            continue;
        }
        const prev = trial.describePrevious(t.previous);
        out.push(h('div', { class: 'banner warn trial', role: 'group', 'aria-label': `Trial change on ${id}` },
            h('p', {}, h('strong', { text: `Trial change on ${id}${t.by ? ` by ${t.by}` : ''}: ` }),
                'unless it is confirmed, the BMC puts the previous settings back', prev ? ` (${prev})` : '', ' · ', trial.countdown(t.deadline)),
            h('div', { class: 'actions' },
                t.confirm ? h('button', { type: 'button', class: 'primary', text: `Confirm ${id}`, onclick: () => act(t.confirm, `Confirmed: the change to ${id} is kept.`) }) : null,
                t.cancel ? h('button', { type: 'button', text: `Cancel ${id}`, onclick: () => act(t.cancel, `Cancelled: the previous settings of ${id} are being put back.`) }) : null)));
    }
    replace($('trials'), ...out);
    trial.tick();
}

// Logging in at the address a trial moved the page to keeps that change:
// the service confirms it on the login (and says so); this is for a trial
// it was not waiting there for (another account's, or made elsewhere).
async function confirmHere() {
    for (const [id, c] of cards) {
        const t = trial.trialOf(c.e);
        if (t && t.confirm && trial.holdsPageAddress(c.e) && !trial.previousHoldsPage(t)) {
            await act(t.confirm, `Logging in at ${trial.pageHost()} confirmed the trial change on ${id}: it is kept.`);
        }
    }
}

async function saveHostName(ev) {
    ev.preventDefault();
    const input = $('host-name');
    const msg = $('host-name-msg');
    const out = ev.target.querySelector('.outcome');
    const name = input.value.trim();
    replace(msg);
    input.removeAttribute('aria-invalid');
    const mark = (text) => {
        msg.textContent = text;
        input.setAttribute('aria-invalid', 'true');
    };
    if (!isHostName(name)) {
        mark('Letters, digits and hyphens, 1 to 63, not starting or ending with a hyphen.');
        out.textContent = 'Not sent.';
        out.className = 'outcome bad';
        return;
    }
    // The host name is one for the BMC; any interface of it carries it.
    const first = cards.values().next().value;
    if (!first) {
        return;
    }
    out.textContent = 'Saving…';
    out.className = 'outcome muted';
    const r = await request('PATCH', first.e['@odata.id'], { body: { HostName: name }, etag: first.etag });
    if (r.status === 401) {
        sessionGone();
        return;
    }
    const msgs = messages(r.body);
    if (r.ok) {
        out.textContent = 'Applied: the host name is in force.';
        out.className = 'outcome ok';
        input.dataset.shown = input.value;
    } else {
        const named = msgs.filter((m) => (m.RelatedProperties || []).some((p) => p.replace(/^#/, '') === '/HostName'));
        if (named.length) {
            mark(named.map(words).join(' '));
        }
        const rest = msgs.filter((m) => !named.includes(m)).map(words);
        out.textContent = `Refused (HTTP ${r.status}); nothing was changed.${rest.length ? ` ${rest.join(' ')}` : ''}`;
        out.className = 'outcome bad';
    }
    refresh();
}

function start() {
    $('login-form').addEventListener('submit', async (ev) => {
        ev.preventDefault();
        const user = $('login-user').value.trim();
        const password = $('login-password').value;
        const msg = $('login-msg');
        if (!user || !password) {
            msg.textContent = 'Enter a user name and a password.';
            msg.className = 'msg bad';
            return;
        }
        $('login-submit').disabled = true;
        msg.textContent = 'Logging in…';
        msg.className = 'msg muted';
        const r = await logIn(user, password);
        $('login-submit').disabled = false;
        if (!r.ok) {
            msg.textContent = r.text;
            msg.className = `msg ${r.locked ? 'warn' : 'bad'}`;
            $('login-password').select();
            return;
        }
        $('login-password').value = '';
        msg.textContent = '';
        justLoggedIn = true;
        for (const text of r.said) {
            notice('good', text);
        }
        learnPolicy();
        showNet();
    });
    $('logout').addEventListener('click', async () => {
        const text = await logOut();
        showLogin(text, 'good');
    });
    $('host-form').addEventListener('submit', saveHostName);
    $('host-name').dataset.shown = '';
    setInterval(trial.tick, 1000);
    if (session.token()) {
        showNet();
    } else {
        showLogin();
    }
}

start();
