// The port-forwarding section: the service started or stopped (with the
// button that switches it), the fifteen entries with where each stands,
// and one form that edits an entry, a refusal told beside its field.

import { h, replace } from './dom.js';
import { request, messages, severity } from './api.js';
import { words } from './words.js';

export const PFW = '/redfish/v1/Managers/bmc/Oem/Tarmel/PortForwarding';
// The entries are read again every this many refreshes, and after a change.
const ENTRY_EVERY = 6;
const FIELDS = [
    ['ServiceName', 'Service name', 'text'], ['Protocol', 'Protocol', ['TCP', 'UDP', 'TCP+UDP']],
    ['IPVersion', 'IP version', ['IPv4', 'IPv6', 'IPv4+IPv6']], ['IngressInterface', 'Arrives on interface', 'int'],
    ['IngressPort', 'BMC port', 'int'], ['EgressAddress', 'Forwarded to', 'text'], ['EgressPort', 'Its port', 'int']];
const STATE = { Started: 'Forwarding is started.', Stopped: 'Forwarding is stopped: no entry is in force.',
    NeverStarted: 'Forwarding was neither started nor stopped since the BMC started: no entry is in force.' };

const out = h('p', { class: 'outcome', role: 'status' });
const form = h('form', { class: 'pfw-edit', novalidate: true, 'aria-label': 'Change an entry' });
let entries = [];
let round = 0;
let shown = '';

function where(e) {
    return e.IngressDevice ? `${e.IngressDevice}:${e.IngressPort}` : `interface ${e.IngressInterface}:${e.IngressPort}`;
}

function row(e) {
    const set = e.Enabled !== null && e.ServiceName !== 'null';
    return h('tr', { class: set ? '' : 'muted' },
        h('td', { text: e.Id }), h('td', { text: e.ServiceName || '—' }),
        h('td', { text: set ? `${e.Enabled ? 'on' : 'off'} · ${e.Protocol || '?'} ${e.IPVersion || '?'}` : 'not set' }),
        h('td', { class: 'addr', text: set ? `${where(e)} → ${e.EgressAddress || '?'}:${e.EgressPort}` : '' }),
        h('td', { class: e.Standing.State === 'ScriptFailed' ? 'bad' : '', text: e.Standing.Text }));
}

function field([key, label, kind], e) {
    const id = `pfw-${key}`;
    const v = e[key] ?? '';
    const input = Array.isArray(kind)
        ? h('select', { id, dataset: { key } }, kind.map((o) => h('option', { value: o, text: o, selected: o === v })))
        : h('input', { id, value: v, maxlength: kind === 'int' ? 5 : 63, inputmode: kind === 'int' ? 'numeric' : null,
            autocomplete: 'off', spellcheck: 'false', dataset: { key }, 'aria-describedby': `${id}-msg` });
    return h('div', { class: 'field' }, h('label', { for: id, text: label }), input, h('p', { class: 'field-msg', id: `${id}-msg` }));
}

function fill(ctx, id) {
    const e = entries.find((x) => x.Id === id) || entries[0];
    if (!e) {
        return;
    }
    const on = h('input', { type: 'checkbox', id: 'pfw-Enabled', dataset: { key: 'Enabled' } });
    on.checked = e.Enabled === true;
    replace(form,
        h('div', { class: 'row' }, h('label', { for: 'pfw-entry', text: 'Entry' }),
            h('select', { id: 'pfw-entry', onchange: (ev) => fill(ctx, ev.target.value) },
                entries.map((x) => h('option', { value: x.Id, text: x.Id, selected: x.Id === e.Id }))),
            h('span', { class: 'choice' }, on, h('label', { for: 'pfw-Enabled', text: 'on' }))),
        h('div', { class: 'grid' }, FIELDS.map((f) => field(f, e))),
        h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save the entry' }),
            h('button', { type: 'button', text: 'Clear the entry', onclick: () => send(ctx, 'POST', `${e['@odata.id']}/Actions/TarmelPortForwardingEntry.Clear`, {}) })));
    form.dataset.uri = e['@odata.id'];
}

// Renders from the service resource s; reads the entries when due.
export async function renderPfw(el, s, ctx) {
    if (!el.contains(form)) {
        form.addEventListener('submit', (ev) => { ev.preventDefault(); save(ctx); });
    }
    if (!entries.length || round++ % ENTRY_EVERY === 0) {
        const got = await Promise.all((s.Members || []).map((m) => request('GET', m['@odata.id'])));
        entries = got.filter((r) => r.ok && r.body).map((r) => r.body);
    }
    const text = JSON.stringify([s, entries]);
    if (text === shown && el.contains(form)) {
        return;
    }
    shown = text;
    const head = [h('h3', { text: 'Port forwarding' }),
        h('p', {}, STATE[s.ServiceState] || 'Forwarding: not known.', ' ',
            h('button', { type: 'button', text: s.ServiceEnabled ? 'Stop forwarding' : 'Start forwarding',
                onclick: () => send(ctx, 'PATCH', PFW, { ServiceEnabled: !s.ServiceEnabled }) })),
        h('table', { class: 'pfw' }, h('thead', {}, h('tr', {}, ['#', 'Name', 'Entry', 'From → to', 'Where it stands'].map((t) => h('th', { text: t })))),
            h('tbody', {}, entries.map(row)))];
    if (form.contains(document.activeElement)) {
        el.replaceChild(head[2], el.querySelector('table.pfw'));
        return;
    }
    const open = el.querySelector('details.change');
    const keep = form.dataset.uri && form.dataset.uri.slice(form.dataset.uri.lastIndexOf('/') + 1);
    fill(ctx, keep);
    replace(el, head, h('details', { class: 'change', open: open && open.open }, h('summary', { text: 'Change an entry' }), form), out);
}

async function save(ctx) {
    const body = { Enabled: form.querySelector('#pfw-Enabled').checked };
    for (const [key, , kind] of FIELDS) {
        const v = form.querySelector(`#pfw-${key}`).value.trim();
        body[key] = kind === 'int' && /^\d{1,5}$/.test(v) ? Number(v) : v;
    }
    await send(ctx, 'PATCH', form.dataset.uri, body);
}

async function send(ctx, method, uri, body) {
    for (const m of form.querySelectorAll('.field-msg')) {
        m.textContent = '';
    }
    for (const i of form.querySelectorAll('[aria-invalid]')) {
        i.removeAttribute('aria-invalid');
    }
    out.className = 'outcome muted';
    out.textContent = 'Saving…';
    const r = await request(method, uri, { body });
    const said = messages(r.body);
    if (r.ok) {
        const b = r.body || {};
        out.className = said.some((m) => severity(m) !== 'OK') ? 'outcome bad' : 'outcome ok';
        out.textContent = `Done: ${(b.Standing && b.Standing.Text) || said.map(words).join(' ') || 'the BMC took it'}.`;
        entries = [];
        ctx.refresh();
        return;
    }
    const rest = [];
    for (const m of said) {
        const key = String((m.RelatedProperties || [])[0] || '').replace(/^#\//, '');
        const msg = key && form.querySelector(`#pfw-${key}-msg`);
        if (msg) {
            msg.textContent = words(m);
            form.querySelector(`#pfw-${key}`).setAttribute('aria-invalid', 'true');
        } else {
            rest.push(words(m));
        }
    }
    out.className = 'outcome bad';
    out.textContent = `Refused (HTTP ${r.status}); nothing was changed.${rest.length ? ` ${rest.join(' ')}` : ''}`;
}
