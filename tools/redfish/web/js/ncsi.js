// The NC-SI section: for each interface whose device is NC-SI in the mode in
// force, the channel in force and the channels the NC-SI tool lists (a
// button selects one; over the member's own device only once the user
// confirms that it is not a trial), the last link test, a link test and a
// new discovery.

import { h, replace, clock } from './dom.js';
import { request, messages } from './api.js';
import { words } from './words.js';
import * as trial from './trial.js';

const TEST = '#TarmelEthernetInterface.TestNCSILink';
const DISCOVER = '#TarmelEthernetInterface.DiscoverNCSI';
// The outcome of the last click, kept across the section's renders.
const out = h('p', { class: 'outcome', role: 'status' });

const named = (c) => `package ${c.Package}, channel ${c.InternalChannel} (ID ${c.Id})`;

function say(kind, ...text) {
    out.className = `outcome ${kind}`;
    replace(out, ...text);
}

function refused(r) {
    return r.status === 0 ? 'The BMC did not answer.'
        : `Refused (HTTP ${r.status}); nothing was changed. ${messages(r.body).map(words).join(' ')}`;
}

// Loaded over the member's own device, the channel carries this page: the
// change cannot be a trial, so the user confirms that first, here.
function ask(e, c, ctx) {
    if (!trial.holdsPageAddress(e)) {
        select(e, c, ctx, false);
        return;
    }
    say('warn', `${named(c)} would carry this page's connection (${trial.pageHost()} is on ${e.Id}), and the change is `
        + 'not a trial: nothing puts the previous channel back if the BMC does not answer over it. ',
    h('button', { type: 'button', class: 'primary', text: 'Select it, not as a trial', onclick: () => select(e, c, ctx, true) }),
    ' ',
    h('button', { type: 'button', text: 'Keep the channel in force', onclick: () => say('muted', 'Nothing was changed.') }));
}

async function select(e, c, ctx, noTrial) {
    say('muted', `Selecting ${named(c)} on ${e.Id}…`);
    const tarmel = { NCSI: { Channel: { Package: c.Package, InternalChannel: c.InternalChannel } } };
    if (noTrial) {
        tarmel.TrialSeconds = 0;
    }
    const r = await request('PATCH', e['@odata.id'], { body: { Oem: { Tarmel: tarmel } } });
    if (r.ok && r.body && r.body.Id) {
        say('ok', `Selected: ${named(c)} is the channel of ${e.Id}.`);
    } else if (r.ok) {
        // Answered first: the channel carries this page's connection.
        say('warn', `Selecting ${named(c)}: it carries this page's connection, and it is not a trial. `,
            messages(r.body).map(words).join(' '));
    } else {
        say('bad', refused(r));
    }
    ctx.refresh();
}

async function act(target, doing, done, ctx) {
    say('muted', doing);
    const r = await request('POST', target, { body: {} });
    const d = r.ok && r.body ? done(r.body) : { kind: 'bad', text: refused(r) };
    say(d.kind, d.text);
    ctx.refresh();
}

function one(e, ctx) {
    const n = e.Oem.Tarmel.NCSI;
    const acts = (e.Actions && e.Actions.Oem) || {};
    const t = n.LastLinkTest;
    const rows = (n.Found || []).map((c) => h('li', { class: c.InForce ? 'mode current' : 'mode' },
        h('strong', { text: named(c) }), ` · ${c.Enabled ? 'enabled' : 'disabled'} · link ${c.LinkUp ? 'up' : 'down'} `,
        c.InForce ? h('span', { class: 'tag', text: 'in force' })
            : h('button', { type: 'button', text: 'Use this channel', onclick: () => ask(e, c, ctx) })));
    const test = acts[TEST] && h('button', {
        type: 'button', text: 'Test the link',
        onclick: () => act(acts[TEST].target, 'Testing the NC-SI link…', (b) => ({
            kind: b.Result === 'Passed' ? 'ok' : 'bad',
            text: `The NC-SI link test ${b.Result === 'Passed' ? 'passed' : 'failed'} at ${clock(new Date(b.Time))}.`,
        }), ctx),
    });
    const again = acts[DISCOVER] && h('button', {
        type: 'button', text: 'Discover again',
        onclick: () => act(acts[DISCOVER].target, 'Discovering…', (b) => ({
            kind: 'ok', text: `The discovery at ${clock(new Date(b.Time))} found ${(b.Found || []).length} channel(s).`,
        }), ctx),
    });
    return h('div', { id: `ncsi-${e.Id}` },
        h('p', {}, `${n.Device}: channel in force `,
            h('strong', { text: n.Channel ? named(n.Channel) : 'not known' }), n.ChannelNote ? ` (${n.ChannelNote})` : ''),
        rows.length ? h('ul', { class: 'plain modes' }, rows) : h('p', { class: 'muted', text: n.FoundNote || 'The NC-SI tool lists no channel.' }),
        h('p', { class: 'muted small', text: t ? `Last link test: ${t.Result === 'Passed' ? 'passed' : 'failed'} at ${clock(new Date(t.Time))} (${t.By}).`
            : 'No link test since the service started.' }),
        h('div', { class: 'actions' }, test, again));
}

// Renders the section from the members' resources; ctx.refresh() reads again.
export function renderNcsi(el, members, ctx) {
    const list = members.filter((e) => e.Oem && e.Oem.Tarmel && e.Oem.Tarmel.NCSI);
    el.hidden = !list.length;
    replace(el, list.length ? h('h3', { text: 'NC-SI' }) : null, list.map((e) => one(e, ctx)), list.length ? out : null);
}
