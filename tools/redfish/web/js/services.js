// The services section: the port and switch of each service the BMC keeps
// (ManagerNetworkProtocol), changed together in one PATCH that the service
// judges whole against every enabled service and forwarding entry.

import { h, replace } from './dom.js';
import { request, messages, severity } from './api.js';
import { words } from './words.js';

export const PROTOCOLS = '/redfish/v1/Managers/bmc/NetworkProtocol';
// What the page offers to change: the port of each, the switch of some.
const EDITABLE = { SSH: true, Telnet: true, KVMIP: false, SNMP: false, HTTP: false };

const form = h('form', { class: 'services', novalidate: true, 'aria-label': 'Services and ports' });
const out = h('div', { class: 'outcome', role: 'status' });
let shown = '';

function row(name, p) {
    const port = h('input', { id: `svc-${name}-port`, inputmode: 'numeric', maxlength: 5, value: p.Port ?? '', dataset: { ptr: `/${name}/Port`, was: String(p.Port ?? '') }, 'aria-describedby': `svc-${name}-msg` });
    const on = EDITABLE[name] ? h('input', { type: 'checkbox', id: `svc-${name}-on`, dataset: { ptr: `/${name}/ProtocolEnabled`, was: String(Boolean(p.ProtocolEnabled)) } }) : null;
    if (on) {
        on.checked = Boolean(p.ProtocolEnabled);
    }
    return h('div', { class: 'field svc', dataset: { name } },
        h('label', { for: `svc-${name}-port`, text: `${name} port` }), port,
        on ? h('span', { class: 'choice' }, on, h('label', { for: `svc-${name}-on`, text: 'on' })) : h('span', { class: 'muted small', text: p.ProtocolEnabled ? 'on' : 'off' }),
        h('p', { class: 'field-msg', id: `svc-${name}-msg` }));
}

// Renders from the resource, unless the user is editing it.
export function renderServices(el, proto, ctx) {
    const text = JSON.stringify(Object.fromEntries(Object.keys(EDITABLE).map((k) => [k, proto[k]])));
    if (!el.contains(form)) {
        replace(el, h('h3', { text: 'Services and ports' }), form, out);
        form.addEventListener('submit', (ev) => { ev.preventDefault(); save(ctx); });
    }
    if (text === shown || form.contains(document.activeElement)) {
        return;
    }
    shown = text;
    replace(form, h('div', { class: 'grid' }, Object.keys(EDITABLE).filter((k) => proto[k]).map((k) => row(k, proto[k]))),
        h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary', text: 'Save services' })));
}

async function save(ctx) {
    const body = {};
    for (const f of form.querySelectorAll('.svc')) {
        f.querySelector('.field-msg').textContent = '';
        const name = f.dataset.name;
        const port = f.querySelector('input[inputmode]');
        const on = f.querySelector('input[type=checkbox]');
        port.removeAttribute('aria-invalid');
        if (port.value.trim() !== port.dataset.was) {
            const n = Number(port.value.trim());
            if (!/^\d{1,5}$/.test(port.value.trim()) || n < 1 || n > 65535) {
                f.querySelector('.field-msg').textContent = 'A port from 1 to 65535.';
                port.setAttribute('aria-invalid', 'true');
                out.className = 'outcome bad';
                out.textContent = 'Not sent: correct the marked fields.';
                return;
            }
            (body[name] = body[name] || {}).Port = n;
        }
        if (on && String(on.checked) !== on.dataset.was) {
            (body[name] = body[name] || {}).ProtocolEnabled = on.checked;
        }
    }
    if (!Object.keys(body).length) {
        out.className = 'outcome muted';
        out.textContent = 'Nothing changed in the form.';
        return;
    }
    out.className = 'outcome muted';
    out.textContent = 'Saving…';
    const r = await request('PATCH', PROTOCOLS, { body });
    if (r.ok) {
        shown = '';
        out.className = 'outcome ok';
        out.textContent = 'Saved: the BMC keeps the new ports.';
        ctx.refresh();
        return;
    }
    const rest = [];
    for (const m of messages(r.body)) {
        const ptr = (m.RelatedProperties || [])[0];
        const name = ptr ? String(ptr).replace(/^#\//, '').split('/')[0] : '';
        const msg = name && form.querySelector(`#svc-${name}-msg`);
        if (msg && severity(m) !== 'OK') {
            msg.textContent = words(m);
            form.querySelector(`#svc-${name}-port`).setAttribute('aria-invalid', 'true');
        } else {
            rest.push(words(m));
        }
    }
    out.className = 'outcome bad';
    out.textContent = `Refused (HTTP ${r.status}); nothing was changed.${rest.length ? ` ${rest.join(' ')}` : ''}`;
}
